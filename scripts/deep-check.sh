#!/usr/bin/env bash
# The deep checks, each in a build directory of its own: every test under AddressSanitizer with
# UndefinedBehaviourSanitizer set to halt, every test under ThreadSanitizer, and the state and
# settings-file fuzzers, whose corpora are then timed in a Release build. A report that comes from
# the framework or from a library we load is suppressed in scripts/sanitizers/, one line of reason
# per entry; anything else fails the run, as does a fuzzer input over its cost goal.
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

# What one input may cost in the Release build (tests/fuzz/CorpusTimes.cpp), in ms: a state's
# load, and a settings file's read with the text a save writes.
state_goal_ms=50
settings_goal_ms=200
slow_inputs=0

# The fuzz build reads XML with expat built from Debian's source package with the fuzzers'
# instrumentation (tests/fuzz/InstrumentedExpat.cmake), so that inputs reaching new XML syntax
# count as new coverage. Sets expat_source to the unpacked source's expat folder, fetched once into
# build-fuzz/expat-source/; leaves it empty when the source cannot be had. Fetching needs source
# entries for the system's Debian archive: they are added beside its own when missing.
expat_source=
fetch_expat_source() {
    local dir=$root/build-fuzz/expat-source
    local found suite
    found=$(find "$dir" -path '*/lib/xmlparse.c' 2> /dev/null | head -n 1)
    if [ -z "$found" ]; then
        suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
        [ -n "$suite" ] || return 1
        if ! apt-get source --print-uris "expat/$suite" > /dev/null 2>&1; then
            local sudo=()
            [ "$(id -u)" -eq 0 ] || sudo=(sudo)
            local entries=/etc/apt/sources.list.d/debian-src
            if [ -f /etc/apt/sources.list.d/debian.sources ]; then
                [ -e "$entries.sources" ] || sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
                    | "${sudo[@]}" tee "$entries.sources" > /dev/null
            elif [ -f /etc/apt/sources.list ]; then
                [ -e "$entries.list" ] || sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | "${sudo[@]}" tee "$entries.list" > /dev/null
            fi
            # One archive without source files (the security one, at times) fails the update; the
            # others' lists still load, and the release's own version is asked for below.
            "${sudo[@]}" apt-get update -qq || true
        fi
        rm -rf "$dir"
        mkdir -p "$dir"
        (cd "$dir" && apt-get source "expat/$suite") > "$dir.log" 2>&1 || return 1
        found=$(find "$dir" -path '*/lib/xmlparse.c' | head -n 1)
        [ -n "$found" ] || return 1
    fi
    expat_source=$(dirname "$(dirname "$found")")
}

# Each fuzzer runs with libFuzzer's length control off: with it, inputs grow by a few bytes at a
# time and stay a few KB long after many minutes. Inputs reach a little past the largest seed, which
# lies just past the reader's largest input. What the run finds goes to a folder of its own, given
# first, apart from the seeds: build-fuzz/FUZZER-found/, kept until the next run. After the run it
# says how many inputs ran, the coverage reached, the longest input the run added, and the slowest
# input of the whole corpus as the Release build loads it. An input over its goal is copied into
# build-fuzz/ and fails the check once both fuzzers have run.
run_fuzzer() {
    local fuzzer=$1 kind=$2 goal_ms=$3; shift 3
    local log=$root/build-fuzz/$fuzzer.log
    local found=build-fuzz/$fuzzer-found
    rm -rf "$found" "build-fuzz/$fuzzer-slow-"*
    mkdir "$found"
    local folders=() arg
    for arg in "$@"; do [ -d "$arg" ] && folders+=("$arg"); done
    local largest
    largest=$(largest_file "${folders[@]}")
    "build-fuzz/tests/fuzz/$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -len_control=0 \
        -max_len=$((${largest%% *} + 1024)) -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$root/build-fuzz/$fuzzer-" "$found" "$@" 2>&1 | tee "$log"

    local timing status=0
    timing=$(build-fuzz/release/tests/fuzz/quelm_fuzz_times "$kind" "$goal_ms" "$found" "${folders[@]}") || status=$?
    [ "$status" -le 1 ] || { echo "$timing"; return "$status"; }
    local ms path
    while IFS=$'\t' read -r ms path; do
        cp "$path" "build-fuzz/$fuzzer-slow-$(basename "$path")"
        echo "== $fuzzer: input over its goal of $goal_ms ms: $ms ms, kept as build-fuzz/$fuzzer-slow-$(basename "$path")"
        slow_inputs=$((slow_inputs + 1))
    done < <(sed -n 's/^over the goal of [0-9]* ms: \([0-9.]*\) ms /\1\t/p' <<< "$timing")

    local added slowest
    added=$(largest_file "$found" | sed 's/ \(.*\)/ bytes (\1)/')
    slowest=$(sed -n 's/^[0-9]* inputs, slowest //p' <<< "$timing")
    echo "== $fuzzer: $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") runs," \
         "$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)," \
         "longest input it added ${added:-none}, slowest input ${slowest%%:*} (${slowest##*/}; goal $goal_ms ms)"
}

check_fuzz() {
    if fetch_expat_source; then
        echo "== expat $(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' "$expat_source/../debian/changelog") from Debian's source," \
             "built with the fuzzers' instrumentation"
    else
        echo "== expat's source could not be had (build-fuzz/expat-source.log): the fuzzers use the system's" \
             "expat, and XML syntax gives them no coverage"
    fi
    target=(--target quelm_state_fuzzer quelm_settings_fuzzer quelm_fuzz_seeds)
    CC=clang CXX=clang++ configure_and_build build-fuzz -DQUELM_SANITIZE=fuzzer -DQUELM_FUZZ=ON \
        -DQUELM_FUZZ_EXPAT_SOURCE="$expat_source"
    # The corpus timer, in a Release build of the default compiler: the build users run.
    cmake -S . -B build-fuzz/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DQUELM_FUZZ=ON > /dev/null
    cmake --build build-fuzz/release -j "$jobs" --target quelm_fuzz_times

    local -x ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
    local -x LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    local -x UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"

    # Each fuzzer adds what it finds to the first folder given, never the repository's. The seeds
    # at the readers' bounds (the largest state and settings file, the most attributes on an
    # element, the deepest nesting, the most distinct names, the most content a save carries, the
    # most settings, the largest audio set-up, and one past each) and the costly shapes are
    # written to temporary folders; the hand-made ones in the repository follow. Each fuzzer's
    # output stays in build-fuzz/.
    seeds=$(mktemp -d)
    trap 'rm -rf "$seeds"' EXIT
    mkdir "$seeds/state" "$seeds/settings"
    build-fuzz/tests/fuzz/quelm_fuzz_seeds "$seeds/state" "$seeds/settings"

    run_fuzzer quelm_state_fuzzer state "$state_goal_ms" -dict=tests/fuzz/state.dict "$seeds/state" tests/fuzz/corpus
    run_fuzzer quelm_settings_fuzzer settings "$settings_goal_ms" -dict=tests/fuzz/state.dict "$seeds/settings" \
        tests/fuzz/settings-corpus
    if [ "$slow_inputs" -gt 0 ]; then
        echo "== fuzz: $slow_inputs input(s) over their goal, kept in build-fuzz/ (replay one with" \
             "build-fuzz/release/tests/fuzz/quelm_fuzz_times and a folder holding it)"
        return 1
    fi
}

for check in "${checks[@]}"; do
    case $check in
        address|thread|fuzz) echo "== deep check: $check"; SECONDS=0; "check_$check"; echo "== $check clean in ${SECONDS} s" ;;
        *) echo "unknown check: $check (address, thread or fuzz)"; exit 2 ;;
    esac
done
