#!/usr/bin/env bash
# scripts/run.sh with the programs already built: it starts the virtual module, gives it to the
# window as --port N=LINK at the lowest number that ports.conf does not name, and leaves
# ports.conf byte for byte as it was (a missing one stays missing). The window runs on Qt's
# offscreen platform; the test stops it by its process id, and run.sh then stops the module.
# Usage: test_run_script.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source_dir=$1
build_dir=$2

work=$(mktemp -d)
run_pid=""
cleanup() {
    [ -z "$run_pid" ] || kill "$run_pid" 2>/dev/null || true
    [ -z "$run_pid" ] || wait "$run_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The window started by run.sh: the child of run_pid that runs the window program.
window_pid() {
    local pid
    for pid in $(pgrep -P "$run_pid" 2>/dev/null || true); do
        if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$build_dir/app/tkv40" ]; then
            echo "$pid"
            return
        fi
    done
}

# One run: CONF_TEXT ('-' for no ports.conf) and the port number the module should get.
check_run() {
    local conf_text=$1 expected_port=$2
    local home="$work/home-$expected_port"
    local conf="$home/.config/tkv40/ports.conf"
    mkdir -p "$home/.config/tkv40" "$home/run"
    chmod 700 "$home/run"
    [ "$conf_text" = - ] || printf '%s' "$conf_text" >"$conf"
    [ "$conf_text" = - ] || cp "$conf" "$work/before"

    HOME=$home XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" \
        QT_QPA_PLATFORM=offscreen BUILD_DIR="$build_dir" SKIP_BUILD=1 \
        bash "$source_dir/scripts/run.sh" >"$work/run.log" 2>&1 &
    run_pid=$!
    local pid=""
    for _ in $(seq 100); do
        pid=$(window_pid)
        [ -n "$pid" ] && break
        kill -0 "$run_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$pid" ] || { echo "run.sh did not start the window:" >&2; cat "$work/run.log" >&2; return 1; }

    local args
    args=$(tr '\0' ' ' <"/proc/$pid/cmdline")
    local link="$home/run/tkv40-sim-$(id -u)"
    case "$args" in
    *"--port $expected_port=$link "*) ;;
    *) echo "window started as '$args', expected --port $expected_port=$link" >&2; return 1 ;;
    esac
    [ -e "$link" ] || { echo "the virtual module's link $link is missing" >&2; return 1; }

    kill "$pid"
    wait "$run_pid" || true
    run_pid=""
    [ ! -e "$link" ] || { echo "run.sh left the virtual module running ($link)" >&2; return 1; }
    if [ "$conf_text" = - ]; then
        [ ! -e "$conf" ] || { echo "run.sh made a ports.conf" >&2; return 1; }
    else
        cmp "$work/before" "$conf" || { echo "run.sh changed ports.conf" >&2; return 1; }
    fi
}

check_run - 1
check_run $'# mine\n1=/dev/ttyS0\n 2 = ttyS1\n\n4=/dev/ttyS3' 3
