#!/usr/bin/env bash
# tkv40ctl apply of a full snapshot (--all: every writable value written, everything read
# before and after) to 1, 4 and 16 virtual modules at 9600 baud at once, one module on each
# port: the median of each (hyperfine, no shell, the three commands in the same run) beside the
# median for one module.
# Usage: bench/ctl/bench_apply.sh [build dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
runs=${2:-15}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tkv40ctl tkv40-sim >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ports=()
for i in $(seq 16); do
    "$build/sim/tkv40-sim" --link "$work/m$i" --seed "$i" --temperature 25.0 >/dev/null 2>&1 &
    pids+=($!)
    ports+=("$work/m$i")
done
for p in "${ports[@]}"; do
    for _ in $(seq 500); do [ -e "$p" ] && break; sleep 0.01; done
done

ctl="$build/ctl/tkv40ctl"
"$ctl" -p "${ports[0]}" dump -o "$work/golden.json"

# The command line of apply to the first n ports.
apply() {
    local n=$1 args=""
    for p in "${ports[@]:0:n}"; do args+=" -p $p"; done
    echo "$ctl$args -q apply --all $work/golden.json"
}
for n in 1 4 16; do $(apply "$n") || { echo "apply to $n modules failed" >&2; exit 1; }; done

hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/apply.json" \
    "$(apply 1)" "$(apply 4)" "$(apply 16)" >/dev/null 2>&1
python3 - "$work/apply.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
one = results[0]["median"] * 1000
for n, r in zip((1, 4, 16), results):
    median = r["median"] * 1000
    print(f"apply --all of a full snapshot to {n:2} module(s) at 9600: median {median:.0f} ms "
          f"({len(r['times'])} runs), {median / one:.2f} x the time of one ({one:.0f} ms)")
PY
