#!/usr/bin/env bash
# The program on a virtual X display (run under with_virtual_display.sh): the warning box of the
# load and the main window show their captions exactly as the windows set them, with nothing added
# by the toolkit. Usage: test_window_captions.sh <path of tkv40>
set -euo pipefail

tool=$1
expected_main="TKV40 调试软件 http://www.example.com/tkv40"
expected_box="警告"

work=$(mktemp -d)
source "$(dirname "$0")/window_test_lib.sh"
trap 'stop_tool; rm -rf "$work"' EXIT

export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work"
export QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_CONFIG_HOME/tkv40"
absent_ports >"$XDG_CONFIG_HOME/tkv40/ports.conf"

"$tool" >"$work/tool.log" 2>&1 &
tool_pid=$!

box_name=""
main_name=""
on_window() {
    case "$1" in
    "$expected_box"*)
        [ -n "$box_name" ] || box_name=$1
        answer_box "$2"
        ;;
    "TKV40 调试软件 "*) main_name=$1 ;;
    esac
}
seen_both() { [ -n "$box_name" ] && [ -n "$main_name" ]; }
# The splash's hand-over, the warning and the main window, in whichever order they come.
watch_windows on_window seen_both || cat "$work/tool.log" >&2

status=0
if [ "$box_name" != "$expected_box" ]; then
    echo "warning box caption: '$box_name', expected '$expected_box'" >&2
    status=1
fi
if [ "$main_name" != "$expected_main" ]; then
    echo "main window caption: '$main_name', expected '$expected_main'" >&2
    status=1
fi
exit $status
