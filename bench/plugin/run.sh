#!/usr/bin/env bash
# What the plugin costs: start-up with it installed (nvim --startuptime), and its first command in a
# fresh editor against the module's own first call with the same settings, pinned to 1 CPU, 2 CPUs
# and all of them. Prints figures; it is not a test.
#
#   bench/plugin/run.sh [ROUNDS] [NVIM]     (defaults: 15 rounds, nvim from the PATH)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
rounds=${1:-15}
nvim=${2:-nvim}
work=$(mktemp -d /tmp/codepix-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME DISPLAY WAYLAND_DISPLAY
[ -f "$root/build/generator.so" ] || { echo "build the module first: scripts/setup.sh release" >&2; exit 1; }

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "Neovim: $("$nvim" --version | head -1), $rounds rounds each, medians"
echo

# Start-up: the same editor with and without the plugin on the runtimepath, turns interleaved.
# --startuptime's last line is the total (0.12 adds blank lines after it); the plugin's own line
# is its script being sourced.
: > "$work/without"
: > "$work/with"
: > "$work/script"
for _ in $(seq "$rounds"); do
    rm -f "$work/st"
    "$nvim" --headless --clean --startuptime "$work/st" -c "qa!"
    awk 'NF { last = $1 } END { print last }' "$work/st" >> "$work/without"
    rm -f "$work/st"
    "$nvim" --headless --clean --cmd "set rtp^=$root" --startuptime "$work/st" -c "qa!"
    awk 'NF { last = $1 } END { print last }' "$work/st" >> "$work/with"
    # "clock  self+sourced  self:  sourcing FILE": the script's own time is the third column.
    grep "plugin/codepix.lua" "$work/st" | awk '{ sub(":", "", $3); print $3 }' >> "$work/script"
done
without=$(median < "$work/without")
with=$(median < "$work/with")
script=$(median < "$work/script")
echo "start-up (ms): without the plugin $without, with it $with, difference $(awk -v a="$with" -v b="$without" 'BEGIN { printf "%.3f", a - b }')"
echo "               sourcing plugin/codepix.lua: $script"
echo

# The first picture in a fresh editor: 40 lines of a C++ file, the default options (the colour
# scheme's theme, written by the preparing run so both sides read the same file).
source_file=$root/src/textmate/tokenizer.cpp
settings=$work/settings.lua
CODEPIX_BENCH_MODE=prepare CODEPIX_BENCH_SETTINGS=$settings \
    "$nvim" --headless --clean --cmd "set rtp^=$root" "$source_file" -c "luafile $root/bench/plugin/first_call.lua"
[ -s "$settings" ] || { echo "preparing the settings failed" >&2; exit 1; }

first_calls() {
    local pin=$1
    : > "$work/module"
    : > "$work/command"
    for _ in $(seq "$rounds"); do
        CODEPIX_BENCH_MODE=module CODEPIX_BENCH_SETTINGS=$settings CODEPIX_BENCH_OUT=$work/module.png \
            CODEPIX_BENCH_ROOT=$root taskset -c "$pin" "$nvim" --headless --clean "$source_file" \
            -c "luafile $root/bench/plugin/first_call.lua" >> "$work/module"
        CODEPIX_BENCH_MODE=command CODEPIX_BENCH_OUT=$work/command.png taskset -c "$pin" \
            "$nvim" --headless --clean --cmd "set rtp^=$root" "$source_file" \
            -c "luafile $root/bench/plugin/first_call.lua" >> "$work/command"
    done
    local module command
    module=$(median < "$work/module")
    command=$(median < "$work/command")
    printf "%-10s module's first call %8.2f   :CodepixSave %8.2f   ratio %.2f\n" "$2" "$module" "$command" \
        "$(awk -v a="$command" -v b="$module" 'BEGIN { print a / b }')"
}
all=$(taskset -pc $$ | awk -F': ' '{ print $2 }')
echo "first picture in a fresh editor (ms, 40 lines of $(basename "$source_file")):"
first_calls 0 "1 CPU"
first_calls 0,1 "2 CPUs"
first_calls "$all" "all CPUs"
