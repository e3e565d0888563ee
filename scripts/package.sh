#!/usr/bin/env bash
# Builds the Debian package tkv40_<version>_amd64.deb from a Release build with Debian's build
# flags (dpkg-buildflags: hardening, fortified functions, relro) in build-package/ (or
# $BUILD_DIR, kept between runs so that a second run only builds what changed), and prints the
# package's path on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-package}
[ "${SKIP_SETUP:-0}" = 1 ] || bash scripts/setup.sh package

source scripts/debian_build_flags.sh
# Installed under /usr as the package places it, so that the manual pages name the documents
# where the package puts them.
cmake -S . -B "$build" -G Ninja "${debian_build_flags[@]}" -DCMAKE_INSTALL_PREFIX=/usr \
      -DTKV_BUILD_TESTS=OFF -DTKV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}"
rm -f "$build"/tkv40_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tkv40_*_amd64.deb
