#!/usr/bin/env bash
# Sets up, then builds and runs every test in two builds, one after the other
# (scripts/test_builds.sh): the sanitizer build in build-test and the build as the package is
# built, tests included, in build-release-test. Stops at the first build whose tests fail.
#   TKV_TEST_BUILDS: the builds to run, of "sanitize release" (default both, in that order)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test
source scripts/test_builds.sh
for build in ${TKV_TEST_BUILDS:-sanitize release}; do
    echo "== the $build build"
    test_build "$build"
    ctest --test-dir "$test_build_dir" --output-on-failure --parallel "$(nproc)" --timeout 600
done
