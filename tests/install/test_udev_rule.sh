#!/usr/bin/env bash
# The installed example udev rule: udevadm verify passes it where this udev has that command
# (systemd 253 and later); and in any case each rule is of udev's form (comma-separated KEY op
# "value", matches with == or !=, assignments with = or +=, at least one assignment), the modem
# manager's tag is set on the adapter's tty device on every event but removal, and the latency
# timer on its usb-serial device, both for the FTDI driver alone.
# Usage: test_udev_rule.sh RULES_FILE
set -euo pipefail

rules=$1
status=0
fail() {
    echo "$rules: $*" >&2
    status=1
}
[ -f "$rules" ] || { echo "no $rules" >&2; exit 1; }

if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
    udevadm verify "$rules" >&2 || fail "udevadm verify failed"
fi

match='(ACTION|SUBSYSTEM|SUBSYSTEMS|KERNEL|KERNELS|DRIVER|DRIVERS|ATTR\{[a-z_]+\}|ATTRS\{[A-Za-z_]+\}|ENV\{[A-Z_]+\})(==|!=)"[^"]*"'
assign='(ENV\{[A-Z_]+\}|ATTR\{[a-z_]+\}|RUN|SYMLINK|TAG)(=|\+=)"[^"]*"'
mm=0
latency=0
number=0
while IFS= read -r line; do
    number=$((number + 1))
    case $line in '' | '#'*) continue ;; esac
    assignments=0
    IFS=, read -ra tokens <<<"$line"
    for token in "${tokens[@]}"; do
        token=${token# }
        if [[ $token =~ ^$match$ ]]; then
            :
        elif [[ $token =~ ^$assign$ ]]; then
            assignments=$((assignments + 1))
        else
            fail "line $number: '$token' is not a udev match or assignment"
        fi
    done
    [ "$assignments" -gt 0 ] || fail "line $number assigns nothing"
    [[ $line == *'DRIVERS=="ftdi_sio"'* ]] || fail "line $number does not name the FTDI driver"
    if [[ $line == *'ENV{ID_MM_DEVICE_IGNORE}="1"'* ]]; then
        mm=$((mm + 1))
        [[ $line == *'SUBSYSTEM=="tty"'* ]] || fail "line $number: the modem manager's tag is not on the tty device"
        [[ $line != *'ACTION=="add"'* ]] || fail "line $number: the tag would go at the next change event"
    fi
    if [[ $line == *'ATTR{latency_timer}="1"'* ]]; then
        latency=$((latency + 1))
        [[ $line == *'SUBSYSTEM=="usb-serial"'* ]] || fail "line $number: the latency timer is not set on the usb-serial device"
    fi
done <"$rules"
[ "$mm" -eq 1 ] || fail "$mm rules tag the port ID_MM_DEVICE_IGNORE, not one"
[ "$latency" -eq 1 ] || fail "$latency rules set the latency timer, not one"
exit $status
