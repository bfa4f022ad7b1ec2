#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test (unit tests, the VST 3 host test), the format check and a
# short benchmark run.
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

echo "== benchmark smoke run"
"$build/bench/cadelle_bench" --benchmark_min_time=0.01
