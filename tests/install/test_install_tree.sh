#!/usr/bin/env bash
# Installs the build folder into a fresh prefix (cmake --install) and compares the installed
# tree with the expected listing. Leaves the tree in PREFIX for the checks of its files.
# Usage: test_install_tree.sh BUILD_DIR PREFIX EXPECTED_LISTING
set -euo pipefail

build=$1
prefix=$2
expected=$3

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
actual=$(cd "$prefix" && find . -mindepth 1 | LC_ALL=C sort)
if ! diff -u "$expected" <(echo "$actual"); then
    echo "the installed tree differs from $expected (- expected, + installed)" >&2
    exit 1
fi
# Nothing installed finds its way back into the source or build folder: no data file names
# them, no program has a run path into them (their debug information may name the sources).
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "$build" && pwd)
status=0
while IFS= read -r -d '' file; do
    if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then
        if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -qF -e "$source_dir" -e "$build_dir"; then
            echo "$file has a run path into the source or build folder" >&2
            status=1
        fi
    elif zcat -f "$file" | grep -qF -e "$source_dir" -e "$build_dir"; then
        echo "$file names the source or build folder" >&2
        status=1
    fi
done < <(find "$prefix" -type f -print0)
exit $status
