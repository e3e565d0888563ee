#!/usr/bin/env bash
# Runs a command on a virtual X display of its own and ends with the command's status. Xvfb
# picks the display number itself (it takes the number's lock file, or the next one's when that
# is taken), so suites that run at the same time, in other checkouts or as other users, never
# share a display or race for one; the server is stopped by its process id afterwards.
# Usage: with_virtual_display.sh COMMAND [ARGUMENT...]
#   VIRTUAL_SCREEN: the screen, WIDTHxHEIGHTxDEPTH (default 1280x1024x24)
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: with_virtual_display.sh COMMAND [ARGUMENT...]" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tkv40-display-XXXXXX")
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Xvfb writes the number on descriptor 3 once it accepts clients. A loaded machine may take its
# time to start a server: up to 60 s. Without -noreset the server resets whenever its last
# client leaves, and refuses a program that connects during the reset (a few in a hundred
# connections made one after the other).
Xvfb -displayfd 3 -screen 0 "${VIRTUAL_SCREEN:-1280x1024x24}" -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
deadline=$((SECONDS + 60))
until grep -qx '[0-9][0-9]*' "$work/display" 2>/dev/null; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
        echo "with_virtual_display.sh: Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    sleep 0.05
done
export DISPLAY=":$(cat "$work/display")"
unset XAUTHORITY

status=0
"$@" || status=$?
exit "$status"
