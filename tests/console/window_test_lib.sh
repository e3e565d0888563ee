# Shared by the tests that run the window program on a virtual X display. Sourced once the
# script's scratch folder is in $work (and the program's path in $tool for main_caption); the
# script starts the program and puts its pid in $tool_pid.

tool_pid=""

# The locale the program under test sees: LANG alone, so that the machine's locale never decides
# the window's language. Usage: use_locale NAME
use_locale() {
    unset LANGUAGE LC_ALL LC_MESSAGES
    export LANG=$1
}
# The C locale, in which the window speaks its own Chinese, unless the script says otherwise.
use_locale C.UTF-8
# When set, the LANG of the program that main_caption starts, while the script's own tools keep
# the C locale (whose regular expressions and messages need no installed locale).
tool_lang=""

# Stops the program under test, if it runs, and waits for it.
stop_tool() {
    if [ -n "$tool_pid" ]; then
        kill "$tool_pid" 2>/dev/null || true
        wait "$tool_pid" 2>/dev/null || true
        tool_pid=""
    fi
}

# The captions of the visible windows, one a line.
visible_names() {
    local id
    for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null || true); do
        xdotool getwindowname "$id" 2>/dev/null || true
    done
}

# A port table whose every number names a device that does not exist: the load finds no port
# and warns.
absent_ports() {
    local n
    for n in $(seq 100); do echo "$n=$work/absent$n"; done
}

# Starts the program with the given words, answers its warning (its caption goes into
# $work/box), prints the main window's caption and stops the program.
main_caption() {
    : >"$work/box"
    local run=("$tool")
    [ -z "$tool_lang" ] || run=(env LANG="$tool_lang" "$tool")
    "${run[@]}" "$@" >"$work/tool.log" 2>&1 &
    tool_pid=$!
    local caption="" id name
    for _ in $(seq 150); do
        # By window id: a program in a locale that is not UTF-8 sets its captions in another
        # encoding, which xdotool reads back by id but cannot match by name.
        for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null || true); do
            name=$(xdotool getwindowname "$id" 2>/dev/null || true)
            case "$name" in
            "TKV40 "*" http://"*) caption=$name ;;
            "警告" | "Warning")
                printf '%s\n' "$name" >"$work/box"
                xdotool windowfocus --sync "$id" key Return 2>/dev/null || true
                ;;
            esac
        done
        [ -n "$caption" ] && break
        kill -0 "$tool_pid" 2>/dev/null || { cat "$work/tool.log" >&2; return 1; }
        sleep 0.1
    done
    stop_tool
    printf '%s\n' "$caption"
}
