#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test (unit tests, the VST 3 host test), the format check, every
# test once more under ThreadSanitizer, the fuzz targets built with clang and
# run briefly from their corpora, and a short benchmark run. Warnings in our own
# sources are errors in every build here (CADELLE_WERROR). Tests run on a
# virtual display with an XSETTINGS provider (scripts/run-on-test-display.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --tests

build=build/sanitize
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCADELLE_BUILD_TESTS=ON -DCADELLE_SANITIZE=ON -DCADELLE_WERROR=ON
cmake --build "$build" --parallel "$(scripts/build-jobs.sh)"

echo "== format check"
git ls-files -- 'engine/*.cpp' 'engine/*.h' 'assistant/*.cpp' 'assistant/*.h' 'editor/*.cpp' 'editor/*.h' \
                'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' 'tools/*.h' \
    | xargs -r clang-format --dry-run --Werror

echo "== tests"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
tests_start=$SECONDS
scripts/run-on-test-display.sh \
    ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900
echo "Tests: $((SECONDS - tests_start)) s"

# ThreadSanitizer. Rule: every test runs twice, above and here, in a
# ThreadSanitizer build (build/tsan) of the unit tests and of the host test with
# its bundle, on the same kind of display. Nothing picks tests by name or label,
# so a new test that starts a thread (an audio thread, the assistant's pool, a
# window's message loop) is race-checked without anything here changing, and
# none can slip past; a test binary that is not built here shows up as a
# failing "..._NOT_BUILT" test. The real 60-second session is no exception (it
# takes about a minute and a half here). A report fails its test
# (halt_on_error). tests/tsan.supp is where a report inside JUCE itself that is
# not ours would be suppressed, narrowly and with its reason.
echo "== every test again under ThreadSanitizer"
tsan_build=build/tsan
tsan_start=$SECONDS
cmake -S . -B "$tsan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCADELLE_BUILD_TESTS=ON -DCADELLE_SANITIZE_THREAD=ON -DCADELLE_WERROR=ON
cmake --build "$tsan_build" --target cadelle_tests cadelle_host_test --parallel "$(scripts/build-jobs.sh)"
tsan_built=$SECONDS
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    scripts/run-on-test-display.sh \
    ctest --test-dir "$tsan_build" --output-on-failure --parallel "$(nproc)" --timeout 900
echo "ThreadSanitizer: build $((tsan_built - tsan_start)) s, run $((SECONDS - tsan_built)) s"

# clang: the plug-in's library and the fuzz targets (scripts/fuzz.sh), with our
# warnings as errors, then each target for 20 s from its checked-in corpus. The
# corpora are only read here (--no-merge); a finding fails the run.
echo "== clang: fuzz targets, 20 s each from their corpora"
clang_start=$SECONDS
for target in state_fuzzer wrapper_state_fuzzer reference_fuzzer; do
    scripts/fuzz.sh --no-merge "$target" 20
done
echo "clang stage: $((SECONDS - clang_start)) s"

echo "== benchmark smoke run"
"$build/bench/cadelle_bench" --benchmark_min_time=0.01
