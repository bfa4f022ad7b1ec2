#!/usr/bin/env bash
# Runs one libFuzzer target for a given time:
#     scripts/fuzz.sh [--no-merge] <target> <seconds> [workers]
# Configures and builds build/fuzz with clang (coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer in every object; our own sources with warnings as
# errors), fuzzes from the checked-in corpus tests/data/fuzz/<target>/, then
# merges the new interesting inputs back into it and minimises it (-merge=1;
# files named seed-* are always kept). With --no-merge the checked-in corpus is
# only read (the test command's check). Crashes, hangs (-timeout=5) and
# sanitizer reports end a worker and are written as
# build/fuzz/findings/<target>/<time>/crash-*, timeout-*, ...; the script then
# exits with 1.
set -euo pipefail
cd "$(dirname "$0")/.."

merge=1
if [[ "${1:-}" == "--no-merge" ]]; then
    merge=0
    shift
fi

if (( $# < 2 )); then
    echo "usage: $0 [--no-merge] <target> <seconds> [workers]" >&2
    exit 2
fi

target=$1
seconds=$2
workers=${3:-1}

scripts/install-deps.sh --fuzz

build=build/fuzz
corpus=tests/data/fuzz/$target
findings=$build/findings/$target/$(date -u +%Y%m%d-%H%M%S)
fresh=$build/corpus/$target

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCADELLE_FUZZ=ON -DCADELLE_WERROR=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" --target "$target" --parallel "$(scripts/build-jobs.sh)"

mkdir -p "$corpus" "$findings" "$fresh"

# A target may bring a dictionary of its format's tokens: tests/fuzz/<target>.dict.
dictionary=()
[[ -f tests/fuzz/$target.dict ]] && dictionary=(-dict="tests/fuzz/$target.dict")

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# New inputs go to a scratch directory first; the checked-in corpus is only
# read, so a run that ends in a finding leaves it untouched.
status=0
"$build/tests/fuzz/$target" "$fresh" "$corpus" \
    -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=16384 \
    -jobs="$workers" -workers="$workers" -print_final_stats=1 "${dictionary[@]}" \
    -artifact_prefix="$findings/" || status=$?

# With -jobs, each worker writes fuzz-N.log in the working directory.
mv -f fuzz-*.log "$findings/" 2>/dev/null || true

executions=$(cat "$findings"/fuzz-*.log 2>/dev/null | awk '/stat::number_of_executed_units/ { sum += $2 } END { print sum + 0 }')
echo "== $target: $executions executions in all workers"

# Minimise the checked-in corpus and the new inputs together (seed-* files are
# kept by name), then replace the corpus with the result. Edges without hit
# counts (-use_counters=0) keep it to a small set that still reaches every edge;
# the fuller corpus stays in build/fuzz/corpus/<target> for the next run.
if (( merge )); then
    echo "== merging new interesting inputs into $corpus"
    minimised=$build/minimised/$target
    rm -rf "$minimised"
    mkdir -p "$minimised"
    cp "$corpus"/seed-* "$minimised"/ 2>/dev/null || true
    "$build/tests/fuzz/$target" -merge=1 -use_counters=0 -timeout=5 -rss_limit_mb=2048 -max_len=16384 \
        "$minimised" "$corpus" "$fresh"
    find "$corpus" -maxdepth 1 -type f -delete
    cp "$minimised"/* "$corpus"/
    echo "== $corpus: $(find "$corpus" -maxdepth 1 -type f | wc -l) files"
fi

if compgen -G "$findings/crash-*" > /dev/null || compgen -G "$findings/timeout-*" > /dev/null \
   || compgen -G "$findings/oom-*" > /dev/null || compgen -G "$findings/leak-*" > /dev/null; then
    echo "== findings in $findings:" >&2
    ls -l "$findings" >&2
    exit 1
fi

exit "$status"
