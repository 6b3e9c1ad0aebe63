#!/usr/bin/env bash
# The main job, as a user sees it: headless Neovim loads build/generator.so and saves a snapshot
# of one of the project's own source files. Usage: scripts/demo.sh [SOURCE_FILE] [OUTPUT_PNG]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/setup.sh release

source_file=${1:-src/color.cpp}
output=${2:-$root/build/snapshot.png}
theme=${DEMO_THEME:-one-dark-pro}

GENERATOR_ROOT="$root" DEMO_SOURCE="$source_file" DEMO_OUTPUT="$output" DEMO_THEME="$theme" \
    nvim --headless --clean -u NONE -c "luafile $root/scripts/demo.lua" -c "qa!" 2>&1
echo "snapshot written to $output"
