#!/usr/bin/env bash
# Parallel compile jobs for this machine: one per core, but no more than the
# memory allows (JUCE's module translation units take about 2.5 GB each under
# the sanitizers). CADELLE_JOBS, when set, caps the figure (for several builds
# at once on one machine).
cores=$(nproc)
mem_kb=$(awk '/MemAvailable/ { print $2 }' /proc/meminfo)
by_memory=$(( mem_kb / (2600 * 1024) ))
jobs=$(( cores < by_memory ? cores : by_memory ))
if [[ -n "${CADELLE_JOBS:-}" ]] && (( CADELLE_JOBS < jobs )); then
    jobs=$CADELLE_JOBS
fi
echo $(( jobs < 1 ? 1 : jobs ))
