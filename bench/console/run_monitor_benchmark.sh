#!/usr/bin/env bash
# Builds Release and runs the monitor-box memory benchmark with the window shown on a 1280x1024
# virtual screen of its own (tests/support/with_virtual_display.sh).
# Usage: bench/console/run_monitor_benchmark.sh [build dir [benchmark options]]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
[ $# -gt 0 ] && shift
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_monitor >/dev/null
QT_QPA_PLATFORM=xcb bash tests/support/with_virtual_display.sh \
    "$build/bench/console/bench_monitor" --benchmark_counters_tabular=true "$@"
