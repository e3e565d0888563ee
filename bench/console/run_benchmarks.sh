#!/usr/bin/env bash
# Builds Release and runs the console benchmarks under /usr/bin/time -v, which adds the peak
# resident set of the whole run. Usage: bench/console/run_benchmarks.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_console >/dev/null
export QT_QPA_PLATFORM=offscreen
/usr/bin/time -v "$build/bench/console/bench_console" --benchmark_counters_tabular=true 2>&1 |
    grep -E "^(ReadToField|IdleWindowCpu|MonitorAppend|Benchmark|-)|Maximum resident|Elapsed|Percent of CPU"
