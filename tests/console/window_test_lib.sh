# Shared by the tests that run the window program on a virtual X display. Sourced once the
# script's scratch folder is in $work; the script starts the program and puts its pid in
# $tool_pid.

tool_pid=""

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
