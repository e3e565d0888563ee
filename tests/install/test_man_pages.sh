#!/usr/bin/env bash
# Every installed manual page (any section, so that a new program's page is checked as soon as
# it is installed) renders with nothing on standard error, carries the version, and has the
# sections a reader looks for, each once and in the usual order; its DESCRIPTION is the page's
# own text, without the summary line of --help that help2man would put before it. Every
# program has its page.
# Usage: test_man_pages.sh PREFIX VERSION PROGRAM...
set -euo pipefail

prefix=$1
version=$2
shift 2
status=0
fail() {
    echo "$*" >&2
    status=1
}
# Other sections may stand between these.
required=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"

for program in "$@"; do
    ls "$prefix"/share/man/man[1-8]/"$program".[1-8].gz >/dev/null 2>&1 ||
        fail "no manual page for $program"
done

pages=("$prefix"/share/man/man[1-8]/*.[1-8].gz)
[ -e "${pages[0]}" ] || fail "no manual pages under $prefix/share/man"
for page in "${pages[@]}"; do
    [ -e "$page" ] || continue
    name=$(basename "$page" | sed 's/\.[1-8]\.gz$//')
    err=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "$page: man failed"
    [ -z "$err" ] || fail "$page:"$'\n'"$err"
    zcat "$page" | grep -q "^\.TH .*\"$name $version\"" ||
        fail "$page does not carry '$name $version'"

    # The sections as they stand, one a line, without their quotes.
    zcat "$page" | sed -n 's/^\.SH  *//p' | tr -d '"' >"$work/sections"
    at=0
    for section in "${required[@]}"; do
        count=$(grep -cxF "$section" "$work/sections" || true)
        if [ "$count" -ne 1 ]; then
            fail "$page has $count sections $section, not one: $(paste -sd, "$work/sections")"
            continue
        fi
        line=$(grep -nxF "$section" "$work/sections" | cut -d: -f1)
        [ "$line" -gt "$at" ] ||
            fail "$page: $section out of order: $(paste -sd, "$work/sections")"
        at=$line
    done

    # The program's summary line (the one after its usage line) stays out of the page: the
    # page's DESCRIPTION says it in its own words.
    for bin in "$prefix/bin/$name" "$prefix/sbin/$name"; do
        [ -x "$bin" ] || continue
        summary=$(env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work" \
            ASAN_OPTIONS=detect_leaks=0 "$bin" --help | sed -n 2p)
        [ -n "$summary" ] || fail "$bin --help has no summary line"
        if zcat "$page" | tr -d '\\' | grep -qF -- "$summary"; then
            fail "$page repeats --help's summary in its DESCRIPTION: $summary"
        fi
    done
done
exit $status
