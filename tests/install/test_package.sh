#!/usr/bin/env bash
# The Debian package as a user gets it: made by scripts/package.sh from a Release build of its
# own (kept in PACKAGE_BUILD between runs), it passes a plain lintian with no error and no
# warning (its own override file, packaging/lintian-overrides, taking those accepted), apt
# resolves its dependencies (simulated), and unpacked into a scratch root it runs every
# program's --version and --help with no display and starts the window under Xvfb. Installed into and purged from a scratch dpkg root, it leaves nothing
# behind. Nothing is installed into this machine.
# Usage: test_package.sh SOURCE_DIR PACKAGE_BUILD VERSION PROGRAM...
set -euo pipefail

source_dir=$1
package_build=$2
version=$3
shift 3
programs=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "$*" >&2
    status=1
}

# Both test builds of a checkout share the package's build (a second run only builds what
# changed): one test at a time holds it, from the build to the last look at the package.
mkdir -p "$package_build"
exec 9>"$package_build/.test-lock"
flock 9

JOBS=${JOBS:-$(($(nproc) < 6 ? $(nproc) : 6))} BUILD_DIR=$package_build SKIP_SETUP=1 bash "$source_dir/scripts/package.sh" >"$work/build.log" 2>&1 || {
    cat "$work/build.log" >&2
    exit 1
}
deb=$(tail -n 1 "$work/build.log")
deb_version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "tkv40_${deb_version}_amd64.deb" ] || fail "package file $deb"
case "$deb_version" in
"$version"-*) ;;
*) fail "package version $deb_version is not of version $version" ;;
esac
[ "$(dpkg-deb -f "$deb" Section)" = electronics ] || fail "section $(dpkg-deb -f "$deb" Section)"

# Lintian as a user runs it, on the .deb alone: no error and no warning, the package's own
# override file taking those the project accepts. Without the overrides, nothing beyond the
# tags that file names, and each of them still found, so that no override outlives its cause.
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>/dev/null || true
while IFS= read -r line; do
    case "$line" in
    E:* | W:*) fail "lintian: $line" ;;
    esac
done <"$work/lintian"
overrides=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/lintian/overrides/tkv40 |
    sed -n 's/^tkv40: \([a-z0-9-]*\).*/\1/p')
[ -n "$overrides" ] || fail "the package has no lintian overrides in usr/share/lintian/overrides/tkv40"
lintian --no-override --tag-display-limit 0 "$deb" >"$work/lintian-all" 2>/dev/null || true
while IFS= read -r line; do
    case "$line" in
    E:* | W:*)
        tag=$(echo "$line" | awk '{print $3}')
        grep -qxF "$tag" <<<"$overrides" || fail "lintian --no-override, not overridden: $line"
        ;;
    esac
done <"$work/lintian-all"
for tag in $overrides; do
    grep -q "^[EWI]: tkv40: $tag\( \|$\)" "$work/lintian-all" ||
        fail "lintian no longer finds $tag: its override can go"
done

# The dependencies resolve on this system (simulated, nothing is installed).
(cd "$(dirname "$deb")" && apt-get install -s -q "./$(basename "$deb")") >"$work/apt" 2>&1 ||
    fail "apt-get install -s: $(cat "$work/apt")"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6serialport6 qt6-qpa-plugins fonts-wqy-zenhei \
    qt6-translations-l10n libqt6sql6-sqlite libmosquitto1 libmicrohttpd12; do
    grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

# Unpacked into a scratch root: each program from there, with no display and no session.
root="$work/root"
dpkg-deb -x "$deb" "$root"
for program in "${programs[@]}"; do
    bin="$root/usr/bin/$program"
    file "$bin" | grep -q 'stripped' && ! file "$bin" | grep -q 'not stripped' ||
        fail "$program is not stripped"
    out=$(env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work" "$bin" --version 2>&1) ||
        fail "$program --version failed: $out"
    [ "$out" = "$program $version" ] || fail "$program --version: '$out'"
    env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work" "$bin" --help >"$work/help" 2>&1 ||
        fail "$program --help failed: $(cat "$work/help")"
    grep -q "^Usage: $program " "$work/help" || fail "$program --help: $(head -n 3 "$work/help")"
    ls "$root"/usr/share/man/man[1-8]/"$program".[1-8].gz >/dev/null 2>&1 ||
        fail "no manual page for $program"
done
# The certificate program, which tkv40ctl runs from its own folder, draws a record with no
# display from the unpacked root.
helper="$root/usr/libexec/tkv40/tkv40-certificate"
if [ ! -x "$helper" ]; then
    fail "no $helper"
else
    file "$helper" | grep -q 'not stripped' && fail "tkv40-certificate is not stripped"
    env -i PATH=/usr/bin:/bin HOME="$work" "$helper" \
        "$source_dir/tests/certificate/fixtures/two-points.json" "$work/certificate.pdf" \
        >"$work/certificate.log" 2>&1 || fail "tkv40-certificate: $(cat "$work/certificate.log")"
    [ -s "$work/certificate.pdf" ] || fail "tkv40-certificate wrote no PDF"
fi
# tkv40ctl from the unpacked root starts without Qt Network, and loads the network ports' module
# beside it at the first network port (a refused connection here: nothing listens on port 1).
ctl="$root/usr/bin/tkv40ctl"
loaded=$(env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work" LD_DEBUG=files \
    "$ctl" --version 2>&1 >/dev/null | grep -c 'file=.*libQt6Network' || true)
[ "$loaded" = 0 ] || fail "tkv40ctl --version loads Qt Network"
env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work" LD_DEBUG=files \
    "$ctl" -p tcp://127.0.0.1:1 get temperature >"$work/network.log" 2>&1 || true
grep -q "file=$root/usr/libexec/tkv40/libtkv40-network.so " "$work/network.log" ||
    fail "tkv40ctl did not load the network ports from $root/usr/libexec/tkv40: $(grep -m 3 -e 'tkv40ctl:' -e network "$work/network.log")"
# The window from the unpacked root starts on an X display and shows its windows.
bash "$source_dir/tests/support/with_virtual_display.sh" \
    bash "$source_dir/tests/console/test_window_captions.sh" "$root/usr/bin/tkv40" ||
    fail "the unpacked window did not start under Xvfb"

# Installed into a scratch dpkg root and purged again, it leaves no file behind.
dpkg_root="$work/dpkg-root"
mkdir -p "$dpkg_root/var/lib/dpkg/updates" "$dpkg_root/var/lib/dpkg/info" \
         "$dpkg_root/var/lib/dpkg/triggers"
touch "$dpkg_root/var/lib/dpkg/status" "$dpkg_root/var/lib/dpkg/available"
dpkg_args=(--root="$dpkg_root" --log=/dev/null --force-depends --force-script-chrootless)
[ "$(id -u)" -eq 0 ] || dpkg_args+=(--force-not-root)
dpkg "${dpkg_args[@]}" -i "$deb" >"$work/dpkg" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg")"
[ -x "$dpkg_root/usr/bin/tkv40" ] || fail "dpkg -i into the scratch root installed no tkv40"
dpkg "${dpkg_args[@]}" --purge tkv40 >"$work/dpkg" 2>&1 || fail "dpkg --purge: $(cat "$work/dpkg")"
left=$(cd "$dpkg_root" && find . -mindepth 1 -path ./var -prune -o -print)
[ -z "$left" ] || fail "left after the purge: $left"

exit $status
