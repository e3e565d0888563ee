#!/usr/bin/env bash
# A whole `tkv40ctl get temperature` process against a slave that answers at once, beside its
# peers and its floor, all in one run: the virtual module on a pseudo-terminal at 115200 baud,
# named as a device path, as a path relative to the working folder and as a COM number of the
# port table; mbpoll and a C client with libmodbus (modbus_get.c, compiled here) reading the
# same register; a program that links Qt Core alone and makes a QCoreApplication (bare_qt.cpp);
# tkv40ctl --version. hyperfine runs them in one run (no shell, 21 runs each after 3 warm-ups)
# and the medians are printed with the target: get <= the bare Qt start + the link's round trip
# in one process (bench_ctl's median at 115200, measured in the same run) + 1 ms. Then the
# shared libraries that tkv40ctl --version loads (LD_DEBUG), and the system calls of a get by
# each name of the port (strace -c, where strace is installed).
# Usage: bench/ctl/bench_get.sh [build dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$PWD
build=$(realpath -m "${1:-build-release}")
runs=${2:-21}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tkv40ctl tkv_serial_network tkv40-sim bench_ctl >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The peers, built as a user would build them.
cc -O2 -o "$work/modbus_get" bench/ctl/modbus_get.c $(pkg-config --cflags --libs libmodbus)
c++ -O2 -fPIC -o "$work/bare_qt" bench/ctl/bare_qt.cpp $(pkg-config --cflags --libs Qt6Core)

# The program's own folders, empty but for the port table that gives COM7 the module.
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
mkdir -p "$XDG_CONFIG_HOME/tkv40" "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

"$build/sim/tkv40-sim" --link "$work/sim" --baud 115200 --seed 1 --temperature 25.0 \
    >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 500); do [ -e "$work/sim" ] && break; sleep 0.01; done
device=$(readlink -f "$work/sim")
echo "7=$device" >"$XDG_CONFIG_HOME/tkv40/ports.conf"

ctl="$build/ctl/tkv40ctl"
get="-b 115200 -a 1 get temperature"
commands=(
    "$ctl -p $device $get"
    "$ctl -p sim $get"
    "$ctl -p COM7 $get"
    "mbpoll -m rtu -b 115200 -P none -a 1 -t 4 -0 -r 0 -c 1 -1 $device"
    "$work/modbus_get $device 115200"
    "$work/bare_qt"
    "$ctl --version"
)
names=("get, device path" "get, relative path" "get, COM number" "mbpoll" "C libmodbus client"
       "bare Qt Core start" "tkv40ctl --version")
cd "$work"
for c in "${commands[@]}"; do $c >/dev/null || { echo "failed: $c" >&2; exit 1; }; done

"$build/bench/ctl/bench_ctl" --benchmark_filter='BM_ReadTemperature/115200' \
    --benchmark_format=json >"$work/inprocess.json" 2>/dev/null
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/get.json" "${commands[@]}" \
    >/dev/null 2>&1

python3 - "$work/get.json" "$work/inprocess.json" "${names[@]}" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
inprocess = json.load(open(sys.argv[2]))["benchmarks"][0]["median_ms"]
names = sys.argv[3:]
medians = {}
for name, r in zip(names, results):
    medians[name] = r["median"] * 1000
    print(f"{name:22} median {medians[name]:6.2f} ms ({len(r['times'])} runs)")
print(f"{'in-process round trip':22} median {inprocess:6.2f} ms (bench_ctl, 200 reads)")
target = medians["bare Qt Core start"] + inprocess + 1
for name in names[:3]:
    verdict = "within" if medians[name] <= target else "over"
    print(f"{name}: {medians[name]:.2f} ms, {verdict} the target of {target:.2f} ms "
          "(bare Qt start + in-process round trip + 1 ms)")
PY

count_libraries() {
    LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -c 'calling init:' || true
}
echo "shared libraries initialised by tkv40ctl --version: $(count_libraries "$ctl" --version)," \
     "by bare_qt: $(count_libraries "$work/bare_qt")"
if command -v strace >/dev/null; then
    for port in "$device" sim COM7; do
        calls=$(strace -f -c -o "$work/strace.txt" $ctl -p "$port" $get >/dev/null 2>&1;
                awk '/total/ {print $4}' "$work/strace.txt")
        echo "system calls of a get by $port: $calls"
    done
fi
