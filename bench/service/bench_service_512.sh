#!/usr/bin/env bash
# tkv40d over 512 modules: 16 virtual buses (tkv40-sim, --address 1 to 32 on each) at 115200
# 8N1, one service polling every module each second. After a warm-up it measures over a window:
# the poll interval that each port achieved (tkv40_poll_interval_seconds of /metrics), the
# service's CPU share of one core and its resident set (/proc/PID/stat and status), the time of
# one /metrics scrape (hyperfine, median of 30), and the history's write rate (rows a second,
# counted in the database), beside the wire floor (32 requests and replies on one line at the
# rate) and the targets. Not part of CI: a figure of this machine at the time of the run.
# Usage: bench_service_512.sh [BUILD_DIR]   (default build-release; WARMUP and WINDOW seconds)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-release}
sim=$build/sim/tkv40-sim
daemon=$build/daemon/tkv40d
warmup=${WARMUP:-20}
window=${WINDOW:-60}
buses=16
per_bus=32
baud=115200
for program in "$sim" "$daemon"; do
    [ -x "$program" ] || { echo "no $program: build $build first" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/setup.sh bench)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

config=$work/tkv40d.conf
printf '[http]\nlisten = 127.0.0.1:0\n[history]\npath = %s\n' "$work/history.sqlite" >"$config"
addresses=()
for station in $(seq 1 $per_bus); do addresses+=(--address "$station"); done
for bus in $(seq 1 $buses); do
    "$sim" --link "$work/bus$bus" --baud $baud --seed "$bus" "${addresses[@]}" \
        >"$work/sim$bus.out" 2>"$work/sim$bus.err" &
    pids+=($!)
    printf '[port.bus%d]\npath = %s\nbaud = %d\nstations = 1-%d\ninterval = 1\n' \
        "$bus" "$work/bus$bus" $baud $per_bus >>"$config"
done
for bus in $(seq 1 $buses); do
    for _ in $(seq 100); do [ -s "$work/sim$bus.out" ] && break; sleep 0.1; done
    [ -e "$work/bus$bus" ] || { echo "bus $bus did not start: $(cat "$work/sim$bus.err")" >&2; exit 1; }
done

"$daemon" --config "$config" 2>"$work/tkv40d.log" &
daemon_pid=$!
pids+=($daemon_pid)
port=
for _ in $(seq 300); do
    port=$(sed -n 's/.*HTTP on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/tkv40d.log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "tkv40d did not start: $(cat "$work/tkv40d.log")" >&2; exit 1; }
metrics=http://127.0.0.1:$port/metrics

rows() {
    python3 -c 'import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True, timeout=10)
print(db.execute("select count(*) from samples").fetchone()[0])' "$work/history.sqlite"
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$daemon_pid/stat"; }

sleep "$warmup"
ticks0=$(cpu_ticks)
rows0=$(rows)
start=$(date +%s.%N)
sleep "$window"
ticks1=$(cpu_ticks)
rows1=$(rows)
end=$(date +%s.%N)
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$daemon_pid/status")
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$daemon_pid/status")
curl -s "$metrics" >"$work/metrics"
hyperfine --warmup 3 --runs 30 --export-json "$work/scrape.json" \
    "curl -s -o /dev/null $metrics" >/dev/null 2>&1

python3 - "$work" "$ticks0" "$ticks1" "$rows0" "$rows1" "$start" "$end" "$rss" "$hwm" \
    "$(getconf CLK_TCK)" $buses $per_bus $baud <<'PY'
import json, re, statistics, sys
(work, t0, t1, r0, r1, start, end, rss, hwm, tck, buses, per_bus, baud) = sys.argv[1:]
wall = float(end) - float(start)
cpu = (int(t1) - int(t0)) / int(tck) / wall * 100
rate = (int(r1) - int(r0)) / wall
intervals, up = [], 0
for line in open(work + "/metrics"):
    m = re.match(r'tkv40_poll_interval_seconds\{[^}]*\} (\S+)', line)
    if m:
        intervals.append(float(m.group(1)))
    m = re.match(r'tkv40_up\{[^}]*\} (\S+)', line)
    if m:
        up += float(m.group(1)) == 1
scrape = statistics.median(json.load(open(work + "/scrape.json"))["results"][0]["times"]) * 1000
# The wire: a read of one register is 8 bytes out and 7 back, 10 bits a character at 8N1, and
# each frame ends with the line's silence (1.75 ms above 19200 baud).
char_ms = 10 / int(baud) * 1000
bytes_ms = int(per_bus) * (8 + 7) * char_ms
floor_ms = bytes_ms + int(per_bus) * 2 * 1.75
modules = int(buses) * int(per_bus)
print(f"{modules} modules on {buses} buses of {per_bus} at {baud} 8N1, window {wall:.0f} s")
print(f"modules up:               {up} of {modules}")
print(f"achieved poll interval:   median {statistics.median(intervals):.3f} s, "
      f"max {max(intervals):.3f} s over {len(intervals)} ports (target 1 s)")
print(f"wire floor of one round:  {floor_ms:.1f} ms for {per_bus} requests and replies "
      f"on one line ({bytes_ms:.1f} ms of bytes, the rest frame silences; the modules' "
      f"turnaround beside it)")
print(f"CPU:                      {cpu:.2f} % of one core (target < 5 %)")
print(f"resident set:             {int(rss) / 1024:.1f} MiB, peak {int(hwm) / 1024:.1f} MiB "
      f"(target < 80 MiB)")
print(f"/metrics scrape:          median {scrape:.1f} ms of 30 (target < 50 ms)")
print(f"history write rate:       {rate:.0f} rows a second ({modules} modules a second "
      f"polled)")
PY
