#!/usr/bin/env bash
# The service's systemd unit passes systemd-analyze verify with nothing to say, run as this
# user and, when this is root, as nobody too; a unit with a misspelt key beside it does not,
# so that a verify that finds nothing is seen to look. The unit names the installed
# /usr/bin/tkv40d, which a scratch copy points at a stand-in program (verify checks that the
# program is there); --man=no, since a container has no manual pages.
# Exit status 77 (skipped) without systemd-analyze.
# Usage: test_service_unit.sh UNIT
set -euo pipefail

unit=$1
analyze=$(command -v systemd-analyze || true)
if [ -z "$analyze" ]; then
    echo "systemd-analyze is missing: nothing to verify the unit with" >&2
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Readable by nobody as well.
chmod 755 "$work"
printf '#!/bin/sh\nexit 0\n' >"$work/tkv40d"
chmod 755 "$work/tkv40d"
mkdir -m 755 "$work/good" "$work/bad"
sed "s#/usr/bin/tkv40d#$work/tkv40d#g" "$unit" >"$work/good/tkv40d.service"
grep -q "$work/tkv40d --config" "$work/good/tkv40d.service" || {
    echo "$unit does not start /usr/bin/tkv40d --config" >&2
    exit 1
}
sed 's/^NoNewPrivileges=/NoNewPrivilege=/' "$work/good/tkv40d.service" >"$work/bad/tkv40d.service"
chmod 644 "$work"/*/tkv40d.service

status=0
# verify's findings go to standard error, and some of them leave its exit status at 0.
check() {
    local who=$1
    shift
    if ! (cd "$work" && "$@" env HOME="$work" "$analyze" verify --man=no good/tkv40d.service) \
        >"$work/said" 2>&1 || [ -s "$work/said" ]; then
        echo "systemd-analyze verify $unit as $who:" >&2
        cat "$work/said" >&2
        status=1
    fi
    (cd "$work" && "$@" env HOME="$work" "$analyze" verify --man=no bad/tkv40d.service) \
        >"$work/said" 2>&1 || true
    grep -q "NoNewPrivilege" "$work/said" || {
        echo "as $who, systemd-analyze verify said nothing of a misspelt key: $(cat "$work/said")" >&2
        status=1
    }
}
check "$(id -un)"
if [ "$(id -u)" -eq 0 ]; then
    check nobody setpriv --reuid=nobody --regid=nogroup --clear-groups
fi
exit $status
