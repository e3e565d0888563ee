#!/usr/bin/env bash
# One program's command line, as a user without a display meets it: --help exits 0 and names
# every option given here, --version prints "<program> <version>" and nothing else, and an
# unknown option exits 2 with one line on standard error and nothing on standard output.
# Usage: test_cli.sh PROGRAM_PATH NAME VERSION OPTION...
set -euo pipefail

program=$1
name=$2
version=$3
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
# No display, no session: only what a login shell without a desktop has.
clean=(env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work" LANG=C.UTF-8)
status=0
fail() {
    echo "$name: $*" >&2
    status=1
}

rc=0
"${clean[@]}" "$program" --help >"$work/help" 2>"$work/help.err" || rc=$?
[ "$rc" -eq 0 ] || fail "--help exited $rc: $(cat "$work/help.err")"
[ ! -s "$work/help.err" ] || fail "--help wrote to standard error: $(cat "$work/help.err")"
for option in "$@"; do
    grep -Eq -- "(^|[ ,])$option([ =<,]|\$)" "$work/help" || fail "--help does not name $option"
done
grep -q "^Usage: $name " "$work/help" || fail "--help has no 'Usage: $name' line"

rc=0
"${clean[@]}" "$program" --version >"$work/version" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "--version exited $rc"
[ "$(cat "$work/version")" = "$name $version" ] ||
    fail "--version printed '$(cat "$work/version")', expected '$name $version'"

# Without a display, and with one (the window then has a platform to start).
for platform in "" QT_QPA_PLATFORM=offscreen; do
    rc=0
    "${clean[@]}" $platform "$program" --no-such-option >"$work/bad" 2>"$work/bad.err" || rc=$?
    where=${platform:-no display}
    [ "$rc" -eq 2 ] || fail "an unknown option exited $rc ($where), expected 2"
    [ "$(wc -l <"$work/bad.err")" -eq 1 ] ||
        fail "an unknown option gave $(wc -l <"$work/bad.err") lines of error ($where):" \
            "$(cat "$work/bad.err")"
    grep -q -- "--help" "$work/bad.err" || fail "the error line does not point to --help ($where)"
    [ ! -s "$work/bad" ] || fail "an unknown option wrote to standard output ($where)"
done
exit $status
