#!/usr/bin/env bash
# scripts/run.sh with the programs already built: it starts the virtual module and names it in
# the runtime port table at the lowest number that ports.conf does not name, so that tkv40ctl,
# run beside the window, reaches the module at the same COM number (ports, -p COMn, a plain
# scan). When the window ends, or run.sh is ended by SIGTERM or SIGINT, the window, the module
# and the table are gone, and ports.conf is byte for byte as it was (a missing one stays
# missing). A runtime folder that is not the user's alone is refused. The window runs on Qt's
# offscreen platform; every process is stopped by its process id.
# Usage: test_run_script.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source_dir=$1
build_dir=$2
ctl="$build_dir/ctl/tkv40ctl"

work=$(mktemp -d)
run_pid=""
cleanup() {
    [ -z "$run_pid" ] || kill "$run_pid" 2>/dev/null || true
    [ -z "$run_pid" ] || wait "$run_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# Job control: run.sh runs in a process group of its own and takes SIGINT as from a terminal
# (a background job of a script would ignore it).
set -m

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

# Runs tkv40ctl with ARGS in the run's session until it exits 0, for up to 90 s (a sanitizer
# build's start on a loaded machine): the window opens each port for a moment while it lists
# them at its start, which may come late. Its output is in $work/ctl.
ctl_until_ok() {
    local deadline=$((SECONDS + 90))
    while [ "$SECONDS" -lt "$deadline" ]; do
        "${session[@]}" "$ctl" "$@" >"$work/ctl" 2>&1 && return 0
        sleep 0.2
    done
    echo "tkv40ctl $* did not succeed:" >&2
    cat "$work/ctl" >&2
    return 1
}

# One run: CONF_TEXT ('-' for no ports.conf), the port number the module should get, and how
# the run is ended: "window" (the window is closed), or a signal to run.sh (TERM, INT).
check_run() {
    local conf_text=$1 expected_port=$2 end=$3
    local home="$work/home-$expected_port-$end"
    local conf="$home/.config/tkv40/ports.conf"
    mkdir -p "$home/.config/tkv40" "$home/run"
    chmod 700 "$home/run"
    [ "$conf_text" = - ] || printf '%s' "$conf_text" >"$conf"
    [ "$conf_text" = - ] || cp "$conf" "$work/before"
    # The C locale whatever the machine's, so that the window speaks its own language.
    session=(env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 HOME="$home"
             XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run")

    "${session[@]}" QT_QPA_PLATFORM=offscreen BUILD_DIR="$build_dir" SKIP_BUILD=1 \
        bash "$source_dir/scripts/run.sh" >"$work/run.log" 2>&1 &
    run_pid=$!
    local pid=""
    # The module's start and the window's, on a loaded machine: up to 90 s.
    local deadline=$((SECONDS + 90))
    while [ "$SECONDS" -lt "$deadline" ]; do
        pid=$(window_pid)
        [ -n "$pid" ] && break
        kill -0 "$run_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$pid" ] || { echo "run.sh did not start the window:" >&2; cat "$work/run.log" >&2; return 1; }

    local table="$home/run/tkv40/ports.conf"
    local link="$home/run/tkv40/sim-$run_pid"
    grep -qxF "$expected_port=$link" "$table" ||
        { echo "the runtime table does not give COM$expected_port to $link:" >&2; cat "$table" >&2; return 1; }
    [ -e "$link" ] || { echo "the virtual module's link $link is missing" >&2; return 1; }

    # The window's port table and tkv40ctl's are one.
    "${session[@]}" "$ctl" ports >"$work/ports" 2>&1 || true
    grep -qE "^COM$expected_port +$link( |\$)" "$work/ports" ||
        { echo "tkv40ctl ports does not list COM$expected_port as $link:" >&2; cat "$work/ports" >&2; return 1; }
    ctl_until_ok -p "COM$expected_port" get temperature
    grep -q "^temperature: " "$work/ctl" || { echo "get printed:" >&2; cat "$work/ctl" >&2; return 1; }
    ctl_until_ok scan
    grep -q "^COM$expected_port\b" "$work/ctl" ||
        { echo "scan did not find the module on COM$expected_port:" >&2; cat "$work/ctl" >&2; return 1; }
    kill -0 "$pid" 2>/dev/null || { echo "the window ended meanwhile:" >&2; cat "$work/run.log" >&2; return 1; }

    local expected_status
    case "$end" in
    window) kill "$pid"; expected_status=143 ;; # the window's own status, passed on
    TERM) kill -TERM "$run_pid"; expected_status=143 ;;
    INT) kill -INT "$run_pid"; expected_status=130 ;;
    esac
    local status=0
    wait "$run_pid" || status=$?
    run_pid=""
    [ "$status" -eq "$expected_status" ] ||
        { echo "run.sh ($end) exited $status, expected $expected_status:" >&2; cat "$work/run.log" >&2; return 1; }
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" != "$build_dir/app/tkv40" ] ||
        { echo "run.sh ($end) left the window running" >&2; kill "$pid"; return 1; }
    [ ! -e "$link" ] || { echo "run.sh ($end) left the virtual module running ($link)" >&2; return 1; }
    [ ! -e "$table" ] || { echo "run.sh ($end) left its runtime table" >&2; return 1; }
    if [ "$conf_text" = - ]; then
        [ ! -e "$conf" ] || { echo "run.sh made a ports.conf" >&2; return 1; }
    else
        cmp "$work/before" "$conf" || { echo "run.sh changed ports.conf" >&2; return 1; }
    fi
}

check_run - 1 window
check_run $'# mine\n1=/dev/ttyS0\n 2 = ttyS1\n\n4=/dev/ttyS3' 3 TERM
check_run - 1 INT

# A runtime folder that is a link (as another user could plant under /tmp) is refused before
# anything is started or written.
home="$work/home-planted"
mkdir -p "$home/run" "$work/elsewhere"
chmod 700 "$home/run"
ln -s "$work/elsewhere" "$home/run/tkv40"
status=0
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" \
    QT_QPA_PLATFORM=offscreen BUILD_DIR="$build_dir" SKIP_BUILD=1 \
    bash "$source_dir/scripts/run.sh" >"$work/run.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || { echo "run.sh on a planted folder exited $status:" >&2; cat "$work/run.log" >&2; exit 1; }
grep -q "is not a folder of this user's alone" "$work/run.log" || { cat "$work/run.log" >&2; exit 1; }
[ -z "$(ls -A "$work/elsewhere")" ] || { echo "run.sh wrote into the planted folder" >&2; exit 1; }
