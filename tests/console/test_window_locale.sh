#!/usr/bin/env bash
# The window's language from the desktop's locale on a virtual X display (run under
# with_virtual_display.sh): with no language saved, zh_CN.UTF-8 and C give the Chinese window and
# en_US.UTF-8 and de_DE.UTF-8 the English one (the main window's caption and the warning box's); a
# saved choice wins over each locale. The program's locale comes from LANG alone (LANGUAGE, LC_ALL
# and LC_MESSAGES unset).
# Usage: test_window_locale.sh <path of tkv40>
set -euo pipefail

tool=$1
chinese_main="TKV40 调试软件 http://www.example.com/tkv40"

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

# The language the window showed: zh, en, or what it showed instead.
shown_language() {
    local caption box
    caption=$(main_caption)
    box=$(cat "$work/box")
    if [ "$caption" = "$chinese_main" ] && [ "$box" = 警告 ]; then
        echo zh
    elif [ "$box" = Warning ] && printf '%s' "$caption" | grep -q '^TKV40 [ -~]* http' \
        && ! printf '%s' "$caption" | LC_ALL=C grep -q '[^ -~]'; then
        echo en
    else
        echo "caption '$caption', warning '$box'"
    fi
}

for row in zh_CN.UTF-8:zh C:zh en_US.UTF-8:en de_DE.UTF-8:en; do
    locale=${row%:*}
    expected=${row#*:}
    tool_lang=$locale

    rm -f "$ini"
    shown=$(shown_language)
    [ "$shown" = "$expected" ] || fail "LANG=$locale, nothing saved: $shown, expected $expected"
    [ ! -f "$ini" ] || ! grep -q '^Language=' "$ini" ||
        fail "LANG=$locale: the locale's language was saved: $(cat "$ini")"

    saved=zh
    [ "$expected" = zh ] && saved=en
    printf '[Config]\nLanguage=%s\n' "$saved" >"$ini"
    shown=$(shown_language)
    [ "$shown" = "$saved" ] || fail "LANG=$locale, Language=$saved saved: $shown"
done
exit $status
