#!/usr/bin/env bash
# Runs the whole suite of one build several times on a small, loaded machine: the tests on two
# cores (taskset) while stress-ng keeps every core of the machine busy, and prints each run's
# tests, failures and duration and the failed tests' names. Not part of CI: it shows that the
# suite passes however the machine is loaded, which one run on an idle machine cannot.
#   scripts/stress-test.sh [--runs N] [--build sanitize|release] [--user nobody] [--cores LIST]
#                          [--no-load | --load-on-cores] [-- CTEST-ARGUMENT...]
#   --runs N       runs of the suite (default 3)
#   --build B      the build (scripts/test_builds.sh), built first when needed (default sanitize)
#   --user nobody  as the unprivileged user nobody (needs root): copies of the build tree and
#                  of build-package owned by nobody, mounted over the originals in a mount
#                  namespace of its own (so that every path the tests know stays right and
#                  nothing else sees them), a lock folder of its own over /var/lock (so that a
#                  lock file another user's suite left there keeps no device from nobody), a
#                  scratch HOME, and no supplementary groups
#   --cores LIST   the cores the tests run on (default 0,1)
#   --no-load      no stress-ng
#   --load-on-cores  stress-ng on the tests' cores alone, one worker a core: the same load for
#                  the tests, where the machine is shared with other work
#   -- ...         passed on to ctest, for example -R NAME to run some tests many times
# Each run's log goes to STRESS_LOGS (default a scratch folder, named at the end). Exit 1 when
# any run had a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3
build=sanitize
user=""
cores=0,1
load=1
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --user) user=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --no-load) load=0; shift ;;
    --load-on-cores) load=cores; shift ;;
    --) shift; break ;;
    *) sed -n '2,24p' "$0" >&2; exit 2 ;;
    esac
done
case $runs in '' | *[!0-9]* | 0) echo "--runs: a number of at least 1" >&2; exit 2 ;; esac
case $user in
"" | nobody) ;;
*) echo "--user: only nobody" >&2; exit 2 ;;
esac
if [ -n "$user" ] && [ "$(id -u)" -ne 0 ]; then
    echo "--user nobody needs root (run as an unprivileged user, the suite already is)" >&2
    exit 2
fi
command -v stress-ng >/dev/null || [ "$load" = 0 ] || {
    echo "stress-ng is missing: bash scripts/setup.sh test" >&2
    exit 2
}

source scripts/test_builds.sh
test_build "$build" >/dev/null
build_dir=$(cd "$test_build_dir" && pwd)
logs=${STRESS_LOGS:-$(mktemp -d "${TMPDIR:-/tmp}/tkv40-stress-XXXXXX")}
mkdir -p "$logs"
parallel=$(taskset -c "$cores" nproc)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tkv40-stress-tree-XXXXXX")
load_pid=""
cleanup() {
    if [ -n "$load_pid" ]; then
        kill "$load_pid" 2>/dev/null || true
        wait "$load_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

runner=()
if [ -n "$user" ]; then
    # Copies of the build tree and of the package's build (which the test builds share) over
    # the originals, so that every path the tests and CTest's files name stays right; the
    # source tree is only read.
    package_dir=$PWD/build-package
    mkdir -p "$package_dir"
    cp -a "$build_dir" "$scratch/build"
    cp -a "$package_dir" "$scratch/package"
    mkdir "$scratch/home"
    chown -R nobody:nogroup "$scratch/build" "$scratch/package" "$scratch/home"
    chmod 755 "$scratch"
    runner=(unshare --mount --propagation private --
            sh -c 'mount --bind "$1" "$2" && mount --bind "$3" "$4" &&
                   mount -t tmpfs -o mode=1777 tkv40-locks /var/lock && shift 4 && exec "$@"' sh
            "$scratch/build" "$build_dir" "$scratch/package" "$package_dir"
            setpriv --reuid=nobody --regid=nogroup --clear-groups --
            env -u XDG_RUNTIME_DIR HOME="$scratch/home" USER=nobody LOGNAME=nobody)
fi

# Ended with the script, also when the script itself is killed: the parent's death signals it.
if [ "$load" = 1 ]; then
    setpriv --pdeathsig TERM -- stress-ng --cpu 0 --timeout 0 --quiet &
    load_pid=$!
elif [ "$load" = cores ]; then
    setpriv --pdeathsig TERM -- taskset -c "$cores" stress-ng --cpu "$parallel" --timeout 0 \
        --quiet &
    load_pid=$!
fi
load_text=none
[ "$load" = 1 ] && load_text="stress-ng --cpu 0"
[ "$load" = cores ] && load_text="stress-ng --cpu $parallel on cores $cores"

echo "suite of $build_dir, ${runs} run(s) on cores $cores (ctest --parallel $parallel)," \
     "as ${user:-$(id -un)}, load: $load_text"
echo "machine: $(nproc --all) cores, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-4s %6s %8s %9s  %s\n' run tests failures seconds failed
failed_runs=0
for run in $(seq "$runs"); do
    log="$logs/run-$run.log"
    start=$SECONDS
    status=0
    "${runner[@]}" taskset -c "$cores" ctest --test-dir "$build_dir" --output-on-failure \
        --parallel "$parallel" --timeout 600 "$@" >"$log" 2>&1 || status=$?
    seconds=$((SECONDS - start))
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" || true)
    tests=$(sed -n 's/.* out of \([0-9]*\).*/\1/p' <<<"$summary")
    failures=$(sed -n 's/.*, \([0-9]*\) tests\{0,1\} failed.*/\1/p' <<<"$summary")
    names=$(sed -n '/^The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - \([^ ]*\).*/\1/p' \
                "$log" | tr '\n' ' ')
    if [ -z "$summary" ]; then
        failures="?"
        names="no summary (ctest exit $status), see $log"
    fi
    [ "$failures" = 0 ] && [ "$status" = 0 ] || failed_runs=$((failed_runs + 1))
    printf '%-4s %6s %8s %9s  %s\n' "$run" "${tests:-?}" "$failures" "$seconds" "$names"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg); logs in $logs"
[ "$failed_runs" -eq 0 ]
