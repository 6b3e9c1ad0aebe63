#!/usr/bin/env bash
# The memory benchmark on all CPUs, then pinned to one and to two (fewer helper threads, other
# allocator arenas): bench/memory/run.sh MODULE_DIR THEMES_DIR [CALLS] [SCENARIO...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
luajit=${LUAJIT:-luajit}
for cpus in all 0 0,1; do
    echo "CPUs: $cpus"
    if [ "$cpus" = all ]; then
        "$luajit" "$here/memory_bench.lua" "$@"
    else
        taskset -c "$cpus" "$luajit" "$here/memory_bench.lua" "$@"
    fi
done
