#!/usr/bin/env bash
# Sets up, builds and starts the tool. When no USB or ACM serial adapter is plugged in, the
# virtual module is started first on a pseudo-terminal and entered in the port table, so the
# window lists it as a COM port; it is stopped when the tool exits.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTKV_BUILD_TESTS=OFF \
      -DTKV_BUILD_BENCHMARKS=OFF
cmake --build build --parallel

sim_pid=""
stop_sim() { [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true; }
trap stop_sim EXIT

if ! compgen -G '/dev/ttyUSB*' >/dev/null && ! compgen -G '/dev/ttyACM*' >/dev/null; then
    runtime_dir=${XDG_RUNTIME_DIR:-/tmp}
    [ -w "$runtime_dir" ] || runtime_dir=/tmp
    link="$runtime_dir/tkv40-sim-$(id -u)"
    build/sim/tkv40-sim --link "$link" >/dev/null &
    sim_pid=$!
    for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
    [ -e "$link" ] || { echo "the virtual module did not start" >&2; exit 1; }

    # Give the virtual module the lowest port number that the port table does not use yet.
    ports="${XDG_CONFIG_HOME:-$HOME/.config}/tkv40/ports.conf"
    mkdir -p "$(dirname "$ports")"
    touch "$ports"
    if ! grep -qx "[0-9]*=$link" "$ports"; then
        n=1
        while grep -q "^$n=" "$ports"; do n=$((n + 1)); done
        echo "$n=$link" >>"$ports"
    fi
    echo "No serial adapter found: the virtual module (station 1, 9600 baud, 8N1) is on" \
         "COM$(grep -x "[0-9]*=$link" "$ports" | head -n 1 | cut -d= -f1) ($link)."
fi

build/app/tkv40
