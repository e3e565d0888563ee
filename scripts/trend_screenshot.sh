#!/usr/bin/env bash
# Takes docs/trend.png: the temperature trend window after a minute and a half of readings from
# the virtual module, on a virtual X display (Xvfb on a display it finds free, 1280x1024x24, no
# window manager). The main window opens COM1 at 9600 baud, the trend is opened from the
# temperature field's context menu as a user would (right click, "温度曲线…"), and its view is set
# to "全部" (all since it opened) so that the line spans the chart.
# With --lang en, the windows in English into docs/trend-en.png.
# Builds what it needs in build/ (or $BUILD_DIR), keeps the user's settings out of it (a
# temporary XDG_CONFIG_HOME), and stops everything it started by process id.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
lang=zh
out=docs/trend.png
caption='^TKV40 调试软件 '
trend_caption='^温度曲线 - '
if [ "${1:-}" = --lang ] && [ "${2:-}" = en ]; then
    lang=en
    out=docs/trend-en.png
    caption='^TKV40 [ -~]* http'
    trend_caption='^Temperature trend - '
elif [ $# -gt 0 ]; then
    echo "usage: $0 [--lang en]" >&2
    exit 2
fi
# How long the trend reads before the picture is taken, in seconds.
reading_time=${READING_TIME:-90}

if [ ! -x "$build/app/tkv40" ] || [ ! -x "$build/sim/tkv40-sim" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTKV_BUILD_TESTS=OFF \
          -DTKV_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" --parallel 4 --target tkv40 tkv40-sim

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

Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
xdotool getdisplaygeometry >/dev/null

export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work"
# The numbers in the C locale's form whatever the machine's locale; the language is saved below.
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
mkdir -p "$XDG_CONFIG_HOME/tkv40"
"$build/sim/tkv40-sim" --link "$work/module" --seed 31 >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/module" ] && break; sleep 0.1; done
[ -e "$work/module" ] || { echo "the virtual module did not start" >&2; exit 1; }
echo "1=$work/module" >"$XDG_CONFIG_HOME/tkv40/ports.conf"
# Port COM1 at 9600 baud and the language, as a user would have left them.
printf '[Config]\nComPort=0\nBaudrate=5\nLanguage=%s\n' "$lang" >"$XDG_CONFIG_HOME/tkv40/tkv40.ini"

QT_QPA_PLATFORM=xcb "$build/app/tkv40" >"$work/tool.log" 2>&1 &
tool_pid=$!

# The window whose caption matches $1, once it shows; its id on standard output.
await_window() {
    local id=""
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        kill -0 "$tool_pid" 2>/dev/null || { cat "$work/tool.log" >&2; return 1; }
        sleep 0.1
    done
    echo "no window '$1' appeared" >&2
    cat "$work/tool.log" >&2
    return 1
}

# Twips of the layout to pixels at the display's 96 dpi.
px() { echo $(($1 / 15)); }

main=$(await_window "$caption")
# The splash closes half a second after the hand-over.
sleep 1
# "打开" (cmdOpenPort) in the port frame, then a right click on the temperature field (CH1) and
# the last entry of its menu, "温度曲线…".
xdotool mousemove --window "$main" "$(px $((240 + 1440 + 292)))" "$(px $((840 + 585 + 172)))" click 1
sleep 0.5
xdotool mousemove --window "$main" "$(px $((240 + 105 + 847)))" "$(px $((2160 + 315 + 187)))" click 3
sleep 0.5
xdotool key Up key Return
trend=$(await_window "$trend_caption")
xdotool windowmove "$trend" 40 40
sleep 0.5
# The view list has the input focus when the window opens; End selects its last entry, all since
# the trend opened.
xdotool windowfocus --sync "$trend" key End
sleep "$reading_time"

mkdir -p docs
import -window "$trend" "$out"
echo "wrote $out"
