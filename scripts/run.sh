#!/usr/bin/env bash
# Sets up, builds and starts the tool; arguments are passed on to it. When no USB or ACM serial
# adapter is plugged in, the virtual module is started first on a pseudo-terminal and given to
# the window as a port for this run only (--port N=PATH), so the window lists it as a COM port;
# the user's ports.conf is only read, never written. The virtual module is stopped when the
# tool exits.
# BUILD_DIR (default build) is the build folder; with SKIP_BUILD=1 the programs already built
# there are started as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
if [ "${SKIP_BUILD:-0}" != 1 ]; then
    bash scripts/setup.sh run
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTKV_BUILD_TESTS=OFF \
          -DTKV_BUILD_BENCHMARKS=OFF
    cmake --build "$build" --parallel
fi

sim_pid=""
stop_sim() {
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    [ -z "$sim_pid" ] || wait "$sim_pid" 2>/dev/null || true
}
trap stop_sim EXIT

port_args=()
if ! compgen -G '/dev/ttyUSB*' >/dev/null && ! compgen -G '/dev/ttyACM*' >/dev/null; then
    runtime_dir=${XDG_RUNTIME_DIR:-/tmp}
    [ -w "$runtime_dir" ] || runtime_dir=/tmp
    link="$runtime_dir/tkv40-sim-$(id -u)"
    "$build/sim/tkv40-sim" --link "$link" >/dev/null &
    sim_pid=$!
    for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
    [ -e "$link" ] || { echo "the virtual module did not start" >&2; exit 1; }

    # The lowest port number that the user's port table does not name yet.
    ports="${XDG_CONFIG_HOME:-$HOME/.config}/tkv40/ports.conf"
    n=1
    if [ -r "$ports" ]; then
        while grep -Eq "^[[:space:]]*0*$n[[:space:]]*=" "$ports"; do n=$((n + 1)); done
    fi
    port_args=(--port "$n=$link")
    echo "No serial adapter found: the virtual module (station 1, 9600 baud, 8N1) is on" \
         "COM$n ($link) for this run."
fi

"$build/app/tkv40" "${port_args[@]}" "$@"
