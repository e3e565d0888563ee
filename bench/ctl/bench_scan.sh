#!/usr/bin/env bash
# tkv40ctl scan on 16 ports given as paths, whole processes timed by hyperfine (no shell), each
# beside the sum of the reply waits the busiest port used (tkv40ctl -v tells them), and the
# window's scan engine on the same 16 ports (bench_scan in bench/autodetect) for comparison:
# - 15 pseudo-terminals with nothing on the far end and the virtual module at 9600 8N1 on its
#   own pseudo-terminal, last in the list: the default scan;
# - the 16 silent ports: the default scan (the window's 11 rates at 8N1), and every rate at
#   every format (--rates all --formats all).
# Usage: bench/ctl/bench_scan.sh [build dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
runs=${2:-5}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tkv40ctl tkv40-sim bench_scan >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Sixteen silent pseudo-terminals held open by one process; their devices, comma-separated.
python3 -c '
import os, pty, sys, time
pairs = [pty.openpty() for _ in range(16)]
print(",".join(os.ttyname(s) for _, s in pairs), flush=True)
time.sleep(3600)' >"$work/ptys" &
pids+=($!)
for _ in $(seq 500); do [ -s "$work/ptys" ] && break; sleep 0.01; done
silent=$(cat "$work/ptys")
fifteen=$(echo "$silent" | cut -d, -f1-15)

"$build/sim/tkv40-sim" --link "$work/sim" --seed 1 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 500); do [ -e "$work/sim" ] && break; sleep 0.01; done

ctl="$build/ctl/tkv40ctl"
measure() {
    local label=$1 options=$2
    "$ctl" -v scan $options >/dev/null 2>"$work/waits" || true
    local waits
    waits=$(grep -o '[0-9]* ms of reply waits' "$work/waits" | sort -n | tail -1 | cut -d' ' -f1)
    hyperfine -N -i --warmup 1 --runs "$runs" --export-json "$work/run.json" \
        "$ctl scan $options" >/dev/null 2>&1
    python3 - "$label" "$work/run.json" "$waits" <<'PY'
import json, sys
label, path, waits = sys.argv[1], sys.argv[2], sys.argv[3]
r = json.load(open(path))["results"][0]
print(f"{label}: mean {r['mean']*1000:.0f} ms, min {r['min']*1000:.0f} ms, "
      f"max {r['max']*1000:.0f} ms ({len(r['times'])} runs); reply waits {waits} ms")
PY
}

measure "module at 9600 on the 16th of 16 ports" "--ports $fifteen,$work/sim"
measure "16 silent ports, default scan" "--ports $silent"
measure "16 silent ports, every rate and format" "--ports $silent --rates all --formats all"

"$build/bench/autodetect/bench_scan" --benchmark_filter=Sixteen --benchmark_counters_tabular=true \
    2>/dev/null | grep -E "^(BM_|Benchmark|-)"
