#!/usr/bin/env bash
# Renders the identity table (table.lua) with an earlier build and with this one, and compares the
# decoded pixels: pictures without the optional picture settings must not change.
#
#   tests/identity/same_pictures.sh BEFORE_BUILD_DIR [AFTER_BUILD_DIR]
#
# A build dir holds generator.so and themes/ (for instance an earlier commit built in a worktree:
# git worktree add --detach ../before <commit> && (cd ../before && scripts/setup.sh release)).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
before=$(cd "$1" && pwd)
after=$(cd "${2:-$here/../../build}" && pwd)
out=$(mktemp -d /tmp/generator-identity-XXXXXX)
mkdir -p "$out/before" "$out/after"
luajit "$here/render_table.lua" "$before" "$before/themes" "$out/before"
luajit "$here/render_table.lua" "$after" "$after/themes" "$out/after"
luajit "$here/names.lua" "$here/table.lua" > "$out/names"
/usr/bin/python3 "$here/compare.py" "$out/names" "$out/before" "$out/after"
rm -rf "$out"
