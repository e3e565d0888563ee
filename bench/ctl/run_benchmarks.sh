#!/usr/bin/env bash
# tkv40ctl's speed, each figure beside its floor or its peer measured in the same run:
# - bench_ctl: 200 reads of the temperature in one process against the virtual module, median
#   beside the wire floor;
# - whole processes: `tkv40ctl -p PORT -b RATE -a 1 get temperature` against mbpoll reading the
#   same register, in alternating rounds of one run each (hyperfine, no shell), the median of
#   each: against the virtual module at 9600 and 115200 baud, and against a libmodbus RTU slave
#   on a socat pair at 9600.
# Usage: bench/ctl/run_benchmarks.sh [build dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
rounds=${2:-31}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_ctl tkv40ctl tkv40-sim tkv40-modbus-peer >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/ctl/bench_ctl" --benchmark_counters_tabular=true 2>/dev/null |
    grep -E "^(BM_|Benchmark|-)"

wait_for() {
    for _ in $(seq 500); do [ -e "$1" ] && return 0; sleep 0.01; done
    echo "$1 did not appear" >&2
    return 1
}

# One run of the command, in milliseconds, as hyperfine measures it.
once() {
    hyperfine -N --runs 1 --export-json "$work/run.json" "$1" >/dev/null 2>&1
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"]*1000)' \
        "$work/run.json"
}

# Alternating rounds of tkv40ctl and mbpoll on port at rate; prints both medians.
compare() {
    local label=$1 port=$2 rate=$3
    local ctl="$build/ctl/tkv40ctl -p $port -b $rate -a 1 get temperature"
    local mbpoll="mbpoll -m rtu -b $rate -P none -a 1 -t 4 -0 -r 0 -c 1 -1 $port"
    $ctl >/dev/null || { echo "$label: tkv40ctl failed" >&2; return 1; }
    mbpoll -m rtu -b "$rate" -P none -a 1 -t 4 -0 -r 0 -c 1 -1 "$port" >/dev/null ||
        { echo "$label: mbpoll failed" >&2; return 1; }
    : >"$work/ctl.txt"
    : >"$work/mbpoll.txt"
    for _ in $(seq "$rounds"); do
        once "$ctl" >>"$work/ctl.txt"
        once "$mbpoll" >>"$work/mbpoll.txt"
    done
    python3 - "$label" "$work/ctl.txt" "$work/mbpoll.txt" <<'PY'
import statistics, sys
label, ctl, mb = sys.argv[1], *(list(map(float, open(p))) for p in sys.argv[2:])
print(f"{label}: tkv40ctl median {statistics.median(ctl):.1f} ms, "
      f"mbpoll median {statistics.median(mb):.1f} ms ({len(ctl)} rounds each)")
PY
}

for rate in 9600 115200; do
    "$build/sim/tkv40-sim" --link "$work/sim$rate" --baud "$rate" --seed 1 --temperature 25.0 \
        >/dev/null 2>&1 &
    pids+=($!)
    wait_for "$work/sim$rate"
    compare "virtual module at $rate" "$work/sim$rate" "$rate"
done

socat pty,raw,echo=0,link="$work/pc" pty,raw,echo=0,link="$work/slave" 2>/dev/null &
pids+=($!)
wait_for "$work/pc"
wait_for "$work/slave"
"$build/tests/console_e2e/tkv40-modbus-peer" "$work/slave" >"$work/peer.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 500); do grep -q ready "$work/peer.out" && break; sleep 0.01; done
compare "libmodbus slave at 9600" "$work/pc" 9600
