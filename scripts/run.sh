#!/usr/bin/env bash
# Sets up, builds and starts the tool; arguments are passed on to it. When no USB or ACM serial
# adapter is plugged in, the virtual module is started first on a pseudo-terminal and named in
# the runtime port table: ports.conf in the user's runtime folder ($XDG_RUNTIME_DIR/tkv40, or
# /tmp/tkv40-UID where that variable is unset), which the window and tkv40ctl both read over
# the user's ports.conf, so the module has the same COM number in both while this script runs.
# The user's ports.conf is only read, never written. When the tool exits, or this script is
# ended by SIGINT, SIGTERM or SIGHUP, the tool and the virtual module are stopped and the runtime
# table is removed.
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

tool_pid=""
sim_pid=""
table=""
entry=""
stop_all() {
    [ -z "$tool_pid" ] || kill "$tool_pid" 2>/dev/null || true
    [ -z "$tool_pid" ] || wait "$tool_pid" 2>/dev/null || true
    # Only this run's table goes: a run started meanwhile may have written its own.
    if [ -n "$table" ] && grep -qxF -- "$entry" "$table" 2>/dev/null; then
        rm -f "$table"
    fi
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    [ -z "$sim_pid" ] || wait "$sim_pid" 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The runtime folder, as the programs find it (runtimeDirectory in platform/core/Settings.h).
runtime_folder() {
    case "${XDG_RUNTIME_DIR:-}" in
    /*) echo "$XDG_RUNTIME_DIR/tkv40" ;;
    *) echo "/tmp/tkv40-$(id -u)" ;;
    esac
}

# The folder made if missing, and used only when it is this user's alone, as the programs check
# before they read the table: no link, this user's, writable by no other user. Under the shared
# /tmp another user could have put a folder or a link of theirs in its place.
private_folder() {
    local folder=$1
    mkdir -m 700 "$folder" 2>/dev/null || true
    if [ -L "$folder" ] || [ ! -d "$folder" ] || [ ! -O "$folder" ] ||
        [ -n "$(find "$folder" -maxdepth 0 -perm /022)" ]; then
        echo "$folder is not a folder of this user's alone: remove it or set XDG_RUNTIME_DIR" >&2
        return 1
    fi
}

if ! compgen -G '/dev/ttyUSB*' >/dev/null && ! compgen -G '/dev/ttyACM*' >/dev/null; then
    folder=$(runtime_folder)
    private_folder "$folder"
    link="$folder/sim-$$"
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
    # Written whole under another name and then renamed: a program never reads half a table.
    table="$folder/ports.conf"
    entry="$n=$link"
    written=$(mktemp "$folder/.ports.conf.XXXXXX")
    printf '# The virtual module of scripts/run.sh (PID %s), for as long as it runs.\n%s\n' \
        "$$" "$entry" >"$written"
    mv -f "$written" "$table"
    echo "No serial adapter found: the virtual module (station 1, 9600 baud, 8N1) is on" \
         "COM$n ($link) for this run, in the window and in tkv40ctl."
fi

# In the background, so that a signal to this script is handled at once; the tool then ignores
# SIGINT (no job control here) and is stopped by stop_all.
"$build/app/tkv40" "$@" &
tool_pid=$!
status=0
wait "$tool_pid" || status=$?
tool_pid=""
exit "$status"
