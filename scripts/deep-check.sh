#!/usr/bin/env bash
# The deep checks, each in a build directory of its own: every test under AddressSanitizer with
# UndefinedBehaviourSanitizer set to halt, every test under ThreadSanitizer, and the state and
# settings-file fuzzers. A report that comes from the framework or from a library we load is
# suppressed in scripts/sanitizers/, one line of reason per entry; anything else fails the run.
# Usage: scripts/deep-check.sh [address] [thread] [fuzz [SECONDS]]   (all three when none is named;
# each fuzzer runs SECONDS, a minute unless told)
# JOBS=n sets the parallel build and test jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
fuzz_seconds=60
checks=()
for arg in "$@"; do
    if [[ $arg =~ ^[0-9]+$ ]]; then fuzz_seconds=$arg; else checks+=("$arg"); fi
done
[ ${#checks[@]} -gt 0 ] || checks=(address thread fuzz)

scripts/deps.sh deep
supp=$root/scripts/sanitizers

# Programs nobody here built (Debian's qtractor scanner) cannot load a thread-sanitized library;
# under AddressSanitizer their tests preload the runtime (tests/clap/CMakeLists.txt).
unsanitized_hosts='ClapQtractorScan'

configure_and_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "$@" > /dev/null
    cmake --build "$dir" -j "$jobs" "${target[@]}"
}

check_address() {
    target=()
    configure_and_build build-asan -DQUELM_SANITIZE=address
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1" \
    LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp" \
        ctest --test-dir build-asan -j "$jobs" --output-on-failure
}

check_thread() {
    target=()
    configure_and_build build-tsan -DQUELM_SANITIZE=thread
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
        ctest --test-dir build-tsan -j "$jobs" --output-on-failure -E "$unsanitized_hosts"
}

# The largest file in the folders given, as "bytes name".
largest_file() {
    find "$@" -type f -printf '%s %f\n' | sort -n | tail -n 1
}

# Each fuzzer runs with libFuzzer's length control off: with it, inputs grow by a few bytes at a
# time and stay a few KB long after many minutes. Inputs reach a little past the largest seed, which
# lies just past the reader's largest input. After the run it says how many inputs ran and the
# longest one: every seed runs, and what the run added to the first folder.
run_fuzzer() {
    local fuzzer=$1; shift
    local log=$root/build-fuzz/$fuzzer.log
    local folders=() arg
    for arg in "$@"; do [ -d "$arg" ] && folders+=("$arg"); done
    local largest
    largest=$(largest_file "${folders[@]}")
    "build-fuzz/tests/fuzz/$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -len_control=0 \
        -max_len=$((${largest%% *} + 1024)) -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$root/build-fuzz/$fuzzer-" "$@" 2>&1 | tee "$log"
    echo "== $fuzzer: $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") runs," \
         "longest input $(largest_file "${folders[@]}" | sed 's/ \(.*\)/ bytes (\1)/')"
}

check_fuzz() {
    target=(--target quelm_state_fuzzer quelm_settings_fuzzer quelm_fuzz_seeds)
    CC=clang CXX=clang++ configure_and_build build-fuzz -DQUELM_SANITIZE=fuzzer -DQUELM_FUZZ=ON
    local -x ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
    local -x LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    local -x UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"

    # The fuzzers add what they find to the first folder given: a temporary one, never the
    # repository's. The seeds at the readers' bounds (the largest state and settings file, the
    # most attributes on an element, the deepest nesting, the most distinct names, the most
    # content a save carries, the most settings, the largest audio set-up, and one past each)
    # and the costly shapes are written there; the hand-made ones in the repository follow. Each
    # fuzzer's output stays in build-fuzz/.
    local states settings
    states=$(mktemp -d)
    settings=$(mktemp -d)
    trap 'rm -rf "$states" "$settings"' RETURN
    build-fuzz/tests/fuzz/quelm_fuzz_seeds "$states" "$settings"

    run_fuzzer quelm_state_fuzzer -dict=tests/fuzz/state.dict "$states" tests/fuzz/corpus
    run_fuzzer quelm_settings_fuzzer -dict=tests/fuzz/state.dict "$settings" tests/fuzz/settings-corpus
}

for check in "${checks[@]}"; do
    case $check in
        address|thread|fuzz) echo "== deep check: $check"; SECONDS=0; "check_$check"; echo "== $check clean in ${SECONDS} s" ;;
        *) echo "unknown check: $check (address, thread or fuzz)"; exit 2 ;;
    esac
done
