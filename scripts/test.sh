#!/usr/bin/env bash
# The whole test suite: builds (installing what is missing), runs every test, then runs the unit,
# Lua, clipboard and command-line tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)

scripts/setup.sh release
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 1800

scripts/setup.sh sanitize
# fontconfig and Pango keep a little memory per font configuration; that is theirs, not ours.
export LSAN_OPTIONS="suppressions=$root/tests/canvas/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L 'unit|lua|clipboard|cli' --timeout 1800
