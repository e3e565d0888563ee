#!/usr/bin/env bash
# Takes docs/window.png: the main window on a virtual X display (Xvfb on a display it finds
# free, 1280x1024x24, no window manager), against the virtual module when it is built,
# otherwise without ports.
# With --lang en, the window in English into docs/window-en.png.
# Builds what it needs in build/ (or $BUILD_DIR), keeps the user's settings out of it (a
# temporary XDG_CONFIG_HOME), and stops everything it started by process id.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
lang=()
out=docs/window.png
caption='^TKV40 调试软件 '
warning='^警告$'
if [ "${1:-}" = --lang ] && [ "${2:-}" = en ]; then
    lang=(--lang en)
    out=docs/window-en.png
    caption='^TKV40 [ -~]* http'
    warning='^Warning$'
elif [ $# -gt 0 ]; then
    echo "usage: $0 [--lang en]" >&2
    exit 2
fi

if [ ! -x "$build/app/tkv40" ] || [ ! -x "$build/sim/tkv40-sim" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTKV_BUILD_TESTS=OFF \
          -DTKV_BUILD_BENCHMARKS=OFF >/dev/null
fi
targets=(tkv40)
[ -f sim/CMakeLists.txt ] && targets+=(tkv40-sim)
cmake --build "$build" --target "${targets[@]}"

work=$(mktemp -d)
xvfb_pid=""
sim_pid=""
tool_pid=""
stop_all() {
    for pid in "$tool_pid" "$sim_pid" "$xvfb_pid"; do
        [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    done
    for pid in "$tool_pid" "$sim_pid" "$xvfb_pid"; do
        [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap stop_all EXIT

# Xvfb picks a free display itself and writes its number once it accepts clients, so two runs
# at once (or another X server on :99) do not collide.
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
display=":$(head -n1 "$work/display")"
DISPLAY=$display xdotool getdisplaygeometry >/dev/null

export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work"
# The C locale, in which the window speaks its own Chinese: the machine's locale never decides.
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
mkdir -p "$XDG_CONFIG_HOME/tkv40"
if [ -x "$build/sim/tkv40-sim" ]; then
    "$build/sim/tkv40-sim" --link "$work/module" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 50); do [ -e "$work/module" ] && break; sleep 0.1; done
    [ -e "$work/module" ] || { echo "the virtual module did not start" >&2; exit 1; }
    echo "1=$work/module" >"$XDG_CONFIG_HOME/tkv40/ports.conf"
    # Port COM1 at 9600 baud, as a user would have left it.
    printf '[Config]\nComPort=0\nBaudrate=5\n' >"$XDG_CONFIG_HOME/tkv40/tkv40.ini"
fi

DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/app/tkv40" "${lang[@]}" >"$work/tool.log" 2>&1 &
tool_pid=$!

# The main window carries the caption; without ports the load first asks to close its warning.
found=""
for _ in $(seq 100); do
    if DISPLAY=$display xdotool search --name "$caption" >/dev/null 2>&1; then
        found=yes
        break
    fi
    if DISPLAY=$display xdotool search --name "$warning" >/dev/null 2>&1; then
        DISPLAY=$display xdotool search --name "$warning" windowfocus --sync key Return || true
    fi
    kill -0 "$tool_pid" 2>/dev/null || { cat "$work/tool.log" >&2; exit 1; }
    sleep 0.1
done
[ -n "$found" ] || { echo "the main window did not appear" >&2; cat "$work/tool.log" >&2; exit 1; }
# The splash closes half a second after the hand-over; give the window time to paint.
sleep 1.5

mkdir -p docs
DISPLAY=$display import -window root "$out"
echo "wrote $out"
