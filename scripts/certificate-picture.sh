#!/usr/bin/env bash
# Takes docs/certificate.png: the first page of the certificate that the certificate test draws
# from its fixture record (tests/certificate/fixtures/two-points.json), at 100 dpi with
# pdftoppm. Builds the test in build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTKV_BUILD_BENCHMARKS=OFF \
          >/dev/null
fi
cmake --build "$build" --target test_certificate >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
TKV_KEEP_CERTIFICATE="$work/certificate.pdf" XDG_RUNTIME_DIR="$work" \
    "$build/tests/certificate/test_certificate" \
    --gtest_filter=Certificate.HoldsEveryFactOfTheRecordOnOneA4Page >"$work/test.log" || {
    cat "$work/test.log" >&2
    exit 1
}
pdftoppm -png -r 100 -f 1 -l 1 -singlefile "$work/certificate.pdf" docs/certificate
echo docs/certificate.png
