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

# The state container as the processor writes it: magic, text length, text, a zero byte.
state_blob() {
    local n=${#1}
    printf 'VC2!'
    printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $(((n >> 8) & 255)))\\x$(printf %02x $(((n >> 16) & 255)))\\x00"
    printf '%s\0' "$1"
}

# Inputs reach past the largest state taken (1 MiB).
run_fuzzer() {
    local fuzzer=$1; shift
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=1" \
    LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp" \
        "build-fuzz/tests/fuzz/$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -max_len=1200000 -rss_limit_mb=4096 \
            -print_final_stats=1 -artifact_prefix="$root/build-fuzz/$fuzzer-" "$@"
}

check_fuzz() {
    target=(--target quelm_state_fuzzer quelm_settings_fuzzer)
    CC=clang CXX=clang++ configure_and_build build-fuzz -DQUELM_SANITIZE=fuzzer -DQUELM_FUZZ=ON

    # Seeds: a plain state, a deeply nested one and one with a long attribute list. (The
    # framework's tree takes time quadratic in the depth to build, so a few hundred levels keep
    # the fuzzer at a useful pace.)
    local corpus
    corpus=$(mktemp -d)
    trap 'rm -rf "$corpus"' RETURN
    state_blob '<STATE noiseSeed="42"><PARAM id="squeeze" value="40.0"/></STATE>' > "$corpus/plain"
    state_blob "<STATE>$(printf '<a>%.0s' $(seq 300))$(printf '</a>%.0s' $(seq 300))</STATE>" > "$corpus/nested"
    state_blob "<STATE $(printf 'a%d="1" ' $(seq 300))noiseSeed=\"1\"/>" > "$corpus/attributes"
    local seeds=("$corpus")
    [ -d tests/fuzz/corpus ] && seeds+=(tests/fuzz/corpus)

    run_fuzzer quelm_state_fuzzer -dict=tests/fuzz/state.dict "${seeds[@]}"

    # The fuzzer adds what it finds to the first folder: a temporary one, never the repository's.
    local settings
    settings=$(mktemp -d)
    trap 'rm -rf "$corpus" "$settings"' RETURN
    run_fuzzer quelm_settings_fuzzer -dict=tests/fuzz/state.dict "$settings" tests/fuzz/settings-corpus
}

for check in "${checks[@]}"; do
    case $check in
        address|thread|fuzz) echo "== deep check: $check"; SECONDS=0; "check_$check"; echo "== $check clean in ${SECONDS} s" ;;
        *) echo "unknown check: $check (address, thread or fuzz)"; exit 2 ;;
    esac
done
