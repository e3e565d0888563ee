#!/usr/bin/env bash
# Draws the splash picture and the window icon again into app/resources/, and the desktop icons
# into packaging/icons/ (all are committed).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-images}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTKV_BUILD_TESTS=OFF \
      -DTKV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target tkv40-images
mkdir -p packaging/icons
"$build/app/resources/tkv40-images" app/resources packaging/icons
