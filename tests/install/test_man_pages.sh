#!/usr/bin/env bash
# Every installed manual page renders with nothing on standard error, and carries the version.
# Usage: test_man_pages.sh MAN1_DIR VERSION PROGRAM...
set -euo pipefail

dir=$1
version=$2
shift 2
status=0
for program in "$@"; do
    page="$dir/$program.1.gz"
    if [ ! -f "$page" ]; then
        echo "no manual page $page" >&2
        status=1
        continue
    fi
    err=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || {
        echo "$page: man failed" >&2
        status=1
    }
    if [ -n "$err" ]; then
        echo "$page:" >&2
        echo "$err" >&2
        status=1
    fi
    zcat "$page" | grep -q "^\.TH .*\"$program $version\"" || {
        echo "$page does not carry '$program $version'" >&2
        status=1
    }
done
exit $status
