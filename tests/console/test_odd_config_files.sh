#!/usr/bin/env bash
# The program on a virtual X display (run under with_virtual_display.sh) with something odd in place
# of one of its configuration files: the main window appears as usual, and standard error has one
# line that names the file and says why it was ignored; the odd thing is left as it was.
# Usage: test_odd_config_files.sh <path of tkv40> <ports.conf|tkv40.ini> <kind>
# kind: fifo, device, folder, nul, utf8, oversized, or unreadable (as root, the program runs as
# an unprivileged user through setpriv, since root may read any file). A device node needs root
# to be made: as another user that kind is skipped (exit 77) with the reason.
set -euo pipefail

tool=$1
name=$2
kind=$3

work=$(mktemp -d)
source "$(dirname "$0")/window_test_lib.sh"
trap 'stop_tool; rm -rf "$work"' EXIT
chmod 755 "$work"

config="$work/config/tkv40"
mkdir -p "$config" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=xcb
# No real port (unless ports.conf is the odd one).
absent_ports >"$config/ports.conf"

file="$config/$name"
rm -f "$file"
run=()
case "$kind" in
fifo) mkfifo "$file" ;;
device)
    if [ "$(id -u)" -ne 0 ]; then
        echo "skipped: making a device node needs root" >&2
        exit 77
    fi
    mknod "$file" c 1 5 # an endless device, like /dev/zero
    ;;
folder) mkdir "$file" ;;
nul) printf '1=/dev/ttyUSB0\n\0\n' >"$file" ;;
utf8) printf '1=/dev/tty\xff\xfe\n' >"$file" ;;
oversized) printf '#%070000d\n' 0 >"$file" ;; # a comment line past 64 KiB
unreadable)
    echo "1=$work/absent" >"$file"
    chmod 000 "$file"
    if [ "$(id -u)" -eq 0 ]; then
        nobody=65534
        chown -R "$nobody:$nobody" "$work/runtime"
        chmod o+rx "$work/config" "$config"
        if [ -n "${XAUTHORITY:-}" ]; then
            cp "$XAUTHORITY" "$work/xauthority"
            chown "$nobody" "$work/xauthority"
            export XAUTHORITY="$work/xauthority"
        fi
        run=(setpriv --reuid="$nobody" --regid="$nobody" --clear-groups --)
    fi
    ;;
*)
    echo "unknown kind $kind" >&2
    exit 2
    ;;
esac
before=$(stat -c '%F %s %i' "$file")

"${run[@]}" "$tool" >"$work/tool.out" 2>"$work/tool.err" &
tool_pid=$!

main_name=""
on_window() {
    case "$1" in
    "警告"*) answer_box "$2" ;;
    "TKV40 调试软件 "*) main_name=$1 ;;
    esac
}
seen_main() { [ -n "$main_name" ]; }
# The splash's hand-over, a warning about missing ports, and the main window.
watch_windows on_window seen_main || true

status=0
if [ -z "$main_name" ]; then
    echo "the main window did not appear" >&2
    status=1
fi
lines=$(grep -c -F "$file" "$work/tool.err" || true)
if [ "$lines" != 1 ] || ! grep -q -F "ignored $file: " "$work/tool.err"; then
    echo "expected one line naming $file on standard error, got:" >&2
    status=1
fi
after=$(stat -c '%F %s %i' "$file")
if [ "$before" != "$after" ]; then
    echo "$file changed: '$before' became '$after'" >&2
    status=1
fi
[ $status -eq 0 ] || cat "$work/tool.err" >&2
exit $status
