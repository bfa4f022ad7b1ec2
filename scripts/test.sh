#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test (unit tests, the VST 3 host test), the format check, the
# threading tests once more under ThreadSanitizer and a short benchmark run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --tests

build=build/sanitize
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCADELLE_BUILD_TESTS=ON -DCADELLE_SANITIZE=ON
cmake --build "$build" --parallel "$(scripts/build-jobs.sh)"

echo "== format check"
git ls-files -- 'engine/*.cpp' 'engine/*.h' 'assistant/*.cpp' 'assistant/*.h' 'editor/*.cpp' 'editor/*.h' \
                'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
    | xargs -r clang-format --dry-run --Werror

echo "== tests"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900

# ThreadSanitizer. Convention: every GoogleTest suite whose name ends in
# "Threads" (TEST (ModuleChainThreads, ...), or a TEST_P fixture named so) is a
# threading test: it runs above with the others and once more here, in a
# ThreadSanitizer build of the unit-test binary alone (build/tsan). A new
# threading test joins by its suite name; nothing here needs to change.
# tests/tsan.supp is where a report inside JUCE itself that is not ours would
# be suppressed, narrowly and with its reason (none is needed today).
echo "== threading tests under ThreadSanitizer"
tsan_build=build/tsan
tsan_filter='*Threads.*'
tsan_start=$SECONDS
cmake -S . -B "$tsan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCADELLE_BUILD_TESTS=ON -DCADELLE_SANITIZE_THREAD=ON
cmake --build "$tsan_build" --target cadelle_tests --parallel "$(scripts/build-jobs.sh)"
tsan_built=$SECONDS
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    "$tsan_build/tests/cadelle_tests" --gtest_filter="$tsan_filter"
echo "ThreadSanitizer: build $((tsan_built - tsan_start)) s, run $((SECONDS - tsan_built)) s"

echo "== benchmark smoke run"
"$build/bench/cadelle_bench" --benchmark_min_time=0.01
