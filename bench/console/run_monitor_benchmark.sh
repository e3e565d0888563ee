#!/usr/bin/env bash
# Builds Release and runs the monitor-box memory benchmark with the window shown on a 1280x1024
# virtual screen (Xvfb), stopped by its process id afterwards.
# Usage: bench/console/run_monitor_benchmark.sh [build dir [benchmark options]]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
[ $# -gt 0 ] && shift
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_monitor >/dev/null
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/bench/console/bench_monitor" \
    --benchmark_counters_tabular=true "$@"
