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

# Usage: watch_windows HANDLER CHECK. Calls HANDLER with the caption and the id of each visible
# window, round after round, until CHECK (a command that checks what HANDLER has seen) succeeds. Fails when the program ends
# first or when WINDOW_DEADLINE seconds (default 90: the splash's hand-over and the first
# windows of a sanitizer build on a loaded machine) pass. A script waits this way for every
# window it checks, not for whichever shows first.
watch_windows() {
    local handler=$1 seen_all=$2 id name
    local deadline=$((SECONDS + ${WINDOW_DEADLINE:-90}))
    while :; do
        # By window id: a program in a locale that is not UTF-8 sets its captions in another
        # encoding, which xdotool reads back by id but cannot match by name.
        for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null || true); do
            name=$(xdotool getwindowname "$id" 2>/dev/null || true)
            "$handler" "$name" "$id"
        done
        "$seen_all" && return 0
        kill -0 "$tool_pid" 2>/dev/null || return 1
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# Presses Return in the window with the id given (a message box's OK); harmless when the window
# has gone or has not taken the focus yet: the next round presses again.
answer_box() {
    timeout 10 xdotool windowfocus --sync "$1" key Return 2>/dev/null || true
}

# Starts the program with the given words, waits until both its warning box (whose caption goes
# into $work/box, and which is answered) and its main window have shown, in whichever order they
# come, prints the main window's caption and stops the program.
main_caption() {
    : >"$work/box"
    main_seen=""
    local run=("$tool")
    [ -z "$tool_lang" ] || run=(env LANG="$tool_lang" "$tool")
    "${run[@]}" "$@" >"$work/tool.log" 2>&1 &
    tool_pid=$!
    if ! watch_windows on_main_caption_window seen_box_and_main; then
        echo "windows seen: main '$main_seen', box '$(cat "$work/box")'" >&2
        cat "$work/tool.log" >&2
    fi
    stop_tool
    printf '%s\n' "$main_seen"
}
on_main_caption_window() {
    case "$1" in
    "TKV40 "*" http://"*) main_seen=$1 ;;
    "警告" | "Warning")
        printf '%s\n' "$1" >"$work/box"
        answer_box "$2"
        ;;
    esac
}
seen_box_and_main() { [ -n "$main_seen" ] && [ -s "$work/box" ]; }
