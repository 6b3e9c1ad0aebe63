#!/usr/bin/env bash
# Runs copy_bench.lua against one or two builds of the module on a private Xvfb, pinned to one CPU,
# two CPUs and all of them, the builds taking turns in each setting:
#   bench/clipboard/copy_bench.sh BUILD_DIR [REFERENCE_BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
themes="$here/../../tests/data/pipeline/themes"
builds=("$1")
[ $# -ge 2 ] && [ -n "$2" ] && builds+=("$2")
runs=${3:-9}

display_file=$(mktemp)
Xvfb -displayfd 4 -screen 0 640x480x24 -nolisten tcp 4>"$display_file" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$display_file")"

all=$(( $(nproc) - 1 ))
for cpus in 0 0,1 "0-$all"; do
    for build in "${builds[@]}"; do
        echo "== CPUs $cpus, $build"
        taskset -c "$cpus" luajit "$here/copy_bench.lua" "$build" "$themes" "$runs"
    done
done
