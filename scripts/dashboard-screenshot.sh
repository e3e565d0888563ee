#!/usr/bin/env bash
# Takes docs/dashboard.png: the service's dashboard in headless Chromium (1280 wide, the whole
# page) over the fake bus of tests/service_web/fake_web_server, through the dashboard's test,
# which checks the page on the way. Builds what it needs in build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTKV_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" --target fake_web_server
python3 tests/service_web/test_dashboard.py "$build/tests/service_web/fake_web_server" \
    --screenshot docs/dashboard.png
