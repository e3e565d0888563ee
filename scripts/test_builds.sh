# Sourced by scripts/test.sh and scripts/stress-test.sh: the two builds that the tests run in,
# both with warnings as errors and the tests in them.
#   sanitize  build-test: Debug with AddressSanitizer and UndefinedBehaviorSanitizer
#   release   build-release-test: as the package is built (scripts/package.sh's Release build
#             type and Debian's hardening flags), where the optimiser's timing and the absence of
#             the sanitizers' checks show other faults; without the benchmarks, which have
#             build-release with the plain Release flags they were measured with
# test_build NAME configures and builds NAME and sets test_build_dir to its folder.
test_build() {
    local flags
    case $1 in
    sanitize)
        test_build_dir=build-test
        flags=(-DCMAKE_BUILD_TYPE=Debug -DTKV_SANITIZE=ON)
        ;;
    release)
        test_build_dir=build-release-test
        source scripts/debian_build_flags.sh
        flags=("${debian_build_flags[@]}" -DTKV_SANITIZE=OFF -DTKV_BUILD_BENCHMARKS=OFF)
        ;;
    *)
        echo "unknown test build '$1' (sanitize, release)" >&2
        return 2
        ;;
    esac
    cmake -S . -B "$test_build_dir" -G Ninja "${flags[@]}" -DTKV_BUILD_TESTS=ON
    cmake --build "$test_build_dir" --parallel "${JOBS:-$(nproc)}"
}

# The sanitizers' settings for the tests: leaks are failures, and so is undefined behaviour.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
