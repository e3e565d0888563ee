#!/usr/bin/env bash
# The window program where there is no display (over ssh, in a container): one line on standard
# error and an exit status, never Qt's abort. A good command line gives exit 1 with the line
# that points to tkv40ctl, also with Qt's own options and their values; an unusable one gives
# exit 2 as with a display. A display that is named but not there is said in the same line.
# Nothing is written to standard output, and no settings file is made.
# Usage: test_window_without_display.sh <path of tkv40>
set -euo pipefail

tool=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
# Only what a login shell without a desktop has: no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM.
clean=(env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/config"
       LANG=C.UTF-8)
status=0
fail() {
    echo "$*" >&2
    status=1
}

# expect NAME EXIT LINE [VARIABLE=VALUE...] PROGRAM [ARGUMENT...]: LINE is a pattern for grep -x.
expect() {
    local name=$1 code=$2 line=$3
    shift 3
    local rc=0
    "${clean[@]}" "$@" >"$work/out" 2>"$work/err" || rc=$?
    [ "$rc" -eq "$code" ] || fail "$name: exit $rc, expected $code: $(cat "$work/err")"
    [ "$(wc -l <"$work/err")" -eq 1 ] ||
        fail "$name: $(wc -l <"$work/err") lines on standard error: $(cat "$work/err")"
    grep -qx -- "$line" "$work/err" || fail "$name: said '$(cat "$work/err")', expected '$line'"
    [ ! -s "$work/out" ] || fail "$name: wrote to standard output: $(cat "$work/out")"
    [ ! -e "$work/config" ] || fail "$name: made $(find "$work/config")"
}

no_display='tkv40: no display to show the window on (DISPLAY is not set); tkv40ctl works without one'
expect plain 1 "$no_display" "$tool"
expect qt_options 1 "$no_display" "$tool" -style fusion -reverse --lang en --port 1=/tmp/module
expect xcb_asked_for 1 "$no_display" "$tool" -platform xcb
expect unknown_option 2 "tkv40: Unknown option 'bogus' (see --help)" "$tool" --bogus
expect unknown_option_beside_qt 2 "tkv40: Unknown option 'bogus' (see --help)" \
    "$tool" -platform xcb --bogus
expect bad_lang 2 "tkv40: --lang takes zh or en, not 'xx' (see --help)" "$tool" --lang xx

# A display number that no X server has here.
n=$((5000 + $$ % 1000))
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
expect unreachable_display 1 \
    "tkv40: no display to show the window on (.*:$n.*); tkv40ctl works without one" \
    DISPLAY=":$n" "$tool"
exit $status
