#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every one of them at once, each in its own process for SECONDS (default 60), starting
# from the committed corpus and kept findings. Leaves each target's log, the inputs it found new
# and its findings (crash-*, leak-*, timeout-*, oom-*) in the folder it names at the end, prints
# each target's executions and coverage, and fails when any target has a finding.
#   scripts/fuzz.sh [SECONDS]     FUZZ_OUT: where the results go; FUZZ_BUILD: the build folder
#                                 FUZZ_SEED: a fixed seed, the same mutations at every run
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case $seconds in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;; esac

bash scripts/setup.sh test
build=${FUZZ_BUILD:-build-fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTKV_FUZZ=ON -DTKV_BUILD_TESTS=OFF -DTKV_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$build" --parallel --target fuzz_targets

out=${FUZZ_OUT:-$build/findings/$(date -u +%Y%m%dT%H%M%SZ)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
targets=()
for binary in "$build"/fuzz/fuzz_*; do
    targets+=("$(basename "$binary" | sed 's/^fuzz_//')")
done

# Leaks are findings too; a smaller quarantine keeps all the targets at once within memory.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64:malloc_context_size=20}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
[ -x /usr/bin/llvm-symbolizer-14 ] && export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-14}
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$out/$t/corpus" "$out/$t/findings"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix="$out/$t/findings/")
    [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="fuzz/dict/$t.dict")
    [ -n "${FUZZ_SEED:-}" ] && args+=(-seed="$FUZZ_SEED")
    seeds=("fuzz/corpus/$t")
    [ -d "fuzz/regressions/$t" ] && seeds+=("fuzz/regressions/$t")
    "$build/fuzz/fuzz_$t" "${args[@]}" "$out/$t/corpus" "${seeds[@]}" > "$out/$t/log" 2>&1 &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid" || true
done

found=0
printf '%-14s %12s %8s %8s %s\n' target executions cov ft findings
for t in "${targets[@]}"; do
    log="$out/$t/log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$last")
    findings=$(find "$out/$t/findings" -type f \( -name 'crash-*' -o -name 'leak-*' \
                   -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    # A target that died without leaving an input (a crash in its start-up) is a finding too.
    if [ "$findings" -eq 0 ] && ! grep -q '^stat::number_of_executed_units' "$log"; then
        findings=1
    fi
    [ "$findings" -eq 0 ] || found=1
    printf '%-14s %12s %8s %8s %s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$findings"
done
echo "results in $out"
if [ "$found" -ne 0 ]; then
    echo "findings: see the logs above; each input replays with $build/fuzz/fuzz_TARGET FILE" >&2
    exit 1
fi
