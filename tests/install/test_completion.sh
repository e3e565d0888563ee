#!/usr/bin/env bash
# The installed bash completion of tkv40ctl and tkv40-sim, as bash calls it: each case sets
# COMP_WORDS and COMP_CWORD as bash would for a command line (a word "=" where bash breaks the
# line at '='), calls the completion function and compares COMPREPLY, as a set, with what it
# should be (=), or checks that it holds those words (>=). The installed programs answer the
# port lookups, with a port table of this test's own. Every option that --help must name is
# offered, with some command or before one, and no other.
# Usage: test_completion.sh PREFIX
#   CTL_OPTIONS and SIM_OPTIONS: the options of tkv40ctl and tkv40-sim, separated by spaces.
set -uo pipefail

prefix=$1
completions=$prefix/share/bash-completion/completions
ctl=$prefix/bin/tkv40ctl
sim=$prefix/bin/tkv40-sim

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
mkdir -p "$work/config/tkv40" "$work/runtime" "$work/files"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime ASAN_OPTIONS=detect_leaks=0
unset DISPLAY WAYLAND_DISPLAY
# Two ports of the table's own, at numbers the system's devices do not reach first.
printf '97=/dev/null\n98=/dev/zero\n' >"$work/config/tkv40/ports.conf"
touch "$work/files/snap.json" "$work/files/snapshot-old.json" "$work/files/other"

status=0
for file in tkv40ctl tkv40-sim; do
    [ -f "$completions/$file" ] || { echo "no completion $completions/$file" >&2; exit 1; }
    # shellcheck source=/dev/null
    source "$completions/$file" || { echo "$file does not source" >&2; exit 1; }
done
complete -p tkv40ctl | grep -q -- '-F _tkv40ctl tkv40ctl$' || { echo "tkv40ctl not completed"; status=1; }
complete -p tkv40-sim | grep -q -- '-F _tkv40_sim tkv40-sim$' || { echo "tkv40-sim not completed"; status=1; }

sorted() { tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort -u | paste -sd' '; }

# COMPREPLY for the words, the last one being completed ('' for an empty one).
complete_words() {
    local program=$1
    shift
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    case $(basename "$program") in
    tkv40ctl) _tkv40ctl ;;
    tkv40-sim) _tkv40_sim ;;
    esac
    echo "${COMPREPLY[*]}" | sorted
}

# check NAME =|>= "WORDS" PROGRAM WORD...
check() {
    local name=$1 how=$2 want
    want=$(echo "$3" | sorted)
    shift 3
    local got
    got=$(complete_words "$@")
    case $how in
    =) [ "$got" = "$want" ] || { echo "$name: '$got', expected '$want'" >&2; status=1; } ;;
    '>=')
        local missing
        missing=$(LC_ALL=C comm -23 <(echo "$want" | tr ' ' '\n') <(echo "$got" | tr ' ' '\n'))
        [ -z "$missing" ] || { echo "$name: '$got' lacks '$missing'" >&2; status=1; }
        ;;
    esac
}

f=$work/files
writable="station= update_time= baud= offset= led= led_mode= auto_send= send_interval= protocol= stop_bits= parity="
readable="temperature station update_time baud offset led led_mode auto_send send_interval protocol id stop_bits parity"

# Commands, and what is no command.
check Commands = "ports get set restart raw dump apply doctor watch scan history commission calibrate" "$ctl" ''
check CommandsByPrefix = "scan set" "$ctl" s
check AfterAPortAndItsValue = "ports get set restart raw dump apply doctor watch scan history commission calibrate" "$ctl" -p COM97 ''
check AfterAPortGivenWithEquals = "restart raw" "$ctl" --port = COM97 r
check AfterAPortGivenWhole = "restart raw" "$ctl" --port=COM97 r
check AfterAFlag = "get" "$ctl" --json g

# Keys: get and watch every readable key, get also all; set the writable ones with '='.
check GetKeys = "all $readable" "$ctl" -p COM97 get ''
check GetKeyByPrefix = "temperature" "$ctl" get te
check GetKeyGivenOnce = "led_mode" "$ctl" get led le
check WatchKeys = "$readable" "$ctl" -p COM97 watch ''
check SetWritableKeys = "$writable" "$ctl" -p COM97 set ''
check SetKeyByPrefix = "led= led_mode=" "$ctl" set le
check SetKeyGivenOnce = "led_mode=" "$ctl" set led = on le
check RawNothing = "" "$ctl" raw ''

# List values after KEY=, as bash breaks the word and whole.
check ValueAfterEquals = "off mode1 mode2" "$ctl" set led_mode =
check ValueByPrefix = "mode1 mode2" "$ctl" set led_mode = mo
check ValueWhole = "led_mode=mode1 led_mode=mode2" "$ctl" set led_mode=mo
check BaudValues = "1200 19200 115200" "$ctl" set baud = 1
check StopBitsValues = "1 1.5 2" "$ctl" -p COM97 set stop_bits = ''
check NumberHasNoList = "" "$ctl" set offset = ''
check NegativeNumberIsNoOption = "" "$ctl" set offset = -1
check GetTakesNoValue = "" "$ctl" get led =

# Options: the command's own after it, the shared ones everywhere.
check SharedOption = "--json" "$ctl" get --js
check DumpOwn = "--force" "$ctl" -p COM97 dump --f
check DumpOutput = "--output" "$ctl" dump --ou
check GetHasNoDumpOptions = "" "$ctl" get --fo
check BeforeACommandTheSharedOnly = "" "$ctl" --fo
check ScanOwn = "--rates --retries --rs485" "$ctl" scan --r
check WatchOwn = "--interval" "$ctl" watch temperature --int
check RawOwn = "--no-crc" "$ctl" raw --no
check ApplyOwn = "--all" "$ctl" apply "$f/snap.json" --al
check HistoryOwn = "--since" "$ctl" history --si

# Option values.
check ParityValues = "even none odd" "$ctl" --parity ''
check ParityWithEquals = "even" "$ctl" --parity = e
check ParityWhole = "--parity=even" "$ctl" --parity=e
check Rates = "1200 19200 115200" "$ctl" -b 1
check EchoModes = "off on" "$ctl" --echo o
check NumberOptionHasNoList = "" "$ctl" -a ''
check ScanRatesList = "9600,1200 9600,19200 9600,115200" "$ctl" scan --rates 9600,1
check ScanRatesAll = "all" "$ctl" scan --rates a
check ScanFormats = "8E1 8E2" "$ctl" scan --formats 8E
check ScanFormatsList = "8N1,8O1 8N1,8O2" "$ctl" scan --formats 8N1,8O

# Ports from the port table, files for paths.
check PortNames '>=' "COM97 COM98" "$ctl" -p CO
check PortDevices '>=' "COM97 /dev/null COM98 /dev/zero" "$ctl" -p ''
check PortWithEquals '>=' "COM97 COM98" "$ctl" --port = CO
check PortPath = "$f/snap.json $f/snapshot-old.json" "$ctl" -p "$f/sn"
check DoctorPorts '>=' "COM97 COM98" "$ctl" doctor CO
check ScanPortsList '>=' "COM97,COM97 COM97,COM98" "$ctl" scan --ports COM97,CO
check DumpOutputFile = "$f/snap.json $f/snapshot-old.json" "$ctl" dump -o "$f/sn"
check ApplyFile = "$f/snap.json $f/snapshot-old.json" "$ctl" apply "$f/sn"
check ApplyOneFile = "" "$ctl" apply "$f/snap.json" "$f/o"
check HistoryDatabaseFile = "$f/snap.json $f/snapshot-old.json" "$ctl" history --database "$f/sn"

# tkv40-sim.
check SimOptions = "--baud" "$sim" --ba
check SimRates = "9600" "$sim" --baud 96
check SimParity = "even none odd" "$sim" --parity ''
check SimStopBits = "1 1.5 2" "$sim" --stop-bits ''
check SimFaults = "delay= drop" "$sim" --fault d
check SimFaultAfterTheList = "nokeep" "$sim" --fault n
check SimStateFile = "$f/snap.json $f/snapshot-old.json" "$sim" --state "$f/sn"
check SimLinkWhole = "--link=$f/other" "$sim" --link="$f/ot"
check SimNumberHasNoList = "" "$sim" --address ''
check SimNoPositional = "" "$sim" x

# Every option --help must name is offered somewhere, and nothing else.
offered=$(complete_words "$ctl" -)
for command in $(complete_words "$ctl" ''); do
    offered+=" $(complete_words "$ctl" "$command" -)"
done
offered=$(echo "$offered" | sorted)
want=$(echo "${CTL_OPTIONS:?}" | sorted)
[ "$offered" = "$want" ] || { echo "tkv40ctl offers '$offered', --help names '$want'" >&2; status=1; }
offered=$(complete_words "$sim" -)
want=$(echo "${SIM_OPTIONS:?}" | sorted)
[ "$offered" = "$want" ] || { echo "tkv40-sim offers '$offered', --help names '$want'" >&2; status=1; }

exit $status
