#!/usr/bin/env bash
# The program's language on a virtual X display (run under with_virtual_display.sh): --lang en shows
# the main window's caption in English, a run without --lang after it opens in English again, --lang
# zh brings Chinese back, and --lang xx is refused with exit code 2 and one line on standard error
# before any window shows, leaving the saved choice as it was.
# Usage: test_window_language.sh <path of tkv40>
set -euo pipefail

tool=$1
url="http://www.example.com/tkv40"
chinese_main="TKV40 调试软件 $url"

work=$(mktemp -d)
source "$(dirname "$0")/window_test_lib.sh"
trap 'stop_tool; rm -rf "$work"' EXIT

export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work"
export QT_QPA_PLATFORM=xcb
ini="$XDG_CONFIG_HOME/tkv40/tkv40.ini"
mkdir -p "$XDG_CONFIG_HOME/tkv40"
absent_ports >"$XDG_CONFIG_HOME/tkv40/ports.conf"

status=0
fail() {
    echo "$*" >&2
    status=1
}
english_caption() {
    local caption=$1 what=$2
    # English: printable ASCII only, so no Chinese character.
    if [ -z "$caption" ] || printf '%s' "$caption" | LC_ALL=C grep -q '[^ -~]' \
        || ! printf '%s' "$caption" | grep -q '^TKV40 [^ ].*[^ ] http'; then
        fail "$what: main window caption '$caption' is not TKV40 <English name> <address>"
    fi
}

english_caption "$(main_caption --lang en)" "--lang en"
[ "$(cat "$work/box")" = Warning ] || fail "--lang en: warning box caption '$(cat "$work/box")'"
grep -qx 'Language=en' "$ini" || fail "--lang en was not kept: $(cat "$ini")"
english_caption "$(main_caption)" "the run after --lang en"

before=$(cat "$ini")
set +e
"$tool" --lang xx >"$work/out.log" 2>"$work/err.log"
code=$?
set -e
[ "$code" -eq 2 ] || fail "--lang xx: exit code $code, expected 2"
[ "$(wc -l <"$work/err.log")" -eq 1 ] || fail "--lang xx: standard error is not one line: $(cat "$work/err.log")"
grep -q -- "--lang" "$work/err.log" || fail "--lang xx: the line does not name the option"
[ ! -s "$work/out.log" ] || fail "--lang xx wrote to standard output"
[ "$(cat "$ini")" = "$before" ] || fail "--lang xx changed the settings: $(cat "$ini")"

caption=$(main_caption --lang zh)
[ "$caption" = "$chinese_main" ] || fail "--lang zh: main window caption '$caption'"
[ "$(cat "$work/box")" = 警告 ] || fail "--lang zh: warning box caption '$(cat "$work/box")'"
caption=$(main_caption)
[ "$caption" = "$chinese_main" ] || fail "the run after --lang zh: main window caption '$caption'"
exit $status
