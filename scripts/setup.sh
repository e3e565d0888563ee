#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running (run), making the Debian package
# (package) or testing (test) needs,
# only those that are missing. Uses sudo when not run as root.
set -euo pipefail

purpose=${1:-run}
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev libgl-dev
          qt6-tools-dev qt6-l10n-tools
          qt6-qpa-plugins fonts-wqy-zenhei qt6-translations-l10n)
# The service's history: Qt SQL's SQLite driver, loaded at run time.
packages+=(libqt6sql6-sqlite)
# The service's HTTP server (LGPL-2.1, linked as a shared library).
packages+=(libmicrohttpd-dev)
# Making the manual pages, and the Debian package (package, and the tests that check it).
packages+=(help2man)
# The service's MQTT side: libmosquitto (EPL-2.0 or EDL-1.0), linked as a shared library.
packages+=(libmosquitto-dev)
if [ "$purpose" = package ] || [ "$purpose" = test ]; then
    packages+=(dpkg-dev fakeroot file)
fi
if [ "$purpose" = test ]; then
    packages+=(libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pymodbus mbpoll
               python3-serial python3-serial-asyncio
               libmodbus-dev socat ser2net xvfb xauth imagemagick xdotool hyperfine time
               desktop-file-utils appstream lintian man-db poppler-utils jq
               clang-14 libclang-rt-14-dev llvm-14 stress-ng
               mosquitto mosquitto-clients)
    # The service's HTTP side: promtool (prometheus) checks /metrics, headless Chromium runs
    # the dashboard.
    packages+=(prometheus chromium)
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
