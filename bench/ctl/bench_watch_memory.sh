#!/usr/bin/env bash
# tkv40ctl watch --interval 0 against the virtual module at 115200 for a while (default 10
# minutes), its resident set (VmRSS of /proc/PID/status) sampled every 10 s; then SIGTERM by its
# process id (a job started in the background of a script ignores SIGINT, and watch keeps an
# ignored signal ignored), and the closing summary's request count. The round trips are kept in
# a histogram of bounded size, so the resident set stays flat however long the run.
# Usage: bench/ctl/bench_watch_memory.sh [build dir] [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
seconds=${2:-600}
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

"$build/sim/tkv40-sim" --link "$work/sim" --baud 115200 --seed 1 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 500); do [ -e "$work/sim" ] && break; sleep 0.01; done

export XDG_CONFIG_HOME="$work/config"
"$build/ctl/tkv40ctl" -p "$work/sim" -b 115200 -q watch temperature --interval 0 \
    >/dev/null 2>"$work/summary" &
watch=$!
pids+=($watch)

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$watch/status"; }
echo "seconds  VmRSS kB"
first="" peak=0
for ((t = 0; t <= seconds; t += 10)); do
    [ "$t" -gt 0 ] && sleep 10
    now=$(rss)
    [ -z "$first" ] && [ "$t" -ge 10 ] && first=$now
    [ "$now" -gt "$peak" ] && peak=$now
    printf '%7d  %8d\n' "$t" "$now"
done
last=$(rss)
kill -TERM "$watch"
wait "$watch" || true
requests=$(awk '/^requests/ {print $2}' "$work/summary")
echo "requests: $requests; from 10 s to the end: $first kB to $last kB, peak $peak kB," \
     "$(( (last - first) * 1024 / (requests > 0 ? requests : 1) )) bytes a request"
grep '^round_trip_ms' "$work/summary"
