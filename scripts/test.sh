#!/usr/bin/env bash
# The whole test suite: builds (installing what is missing), runs every test, then runs the unit
# and Lua tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)

scripts/setup.sh release
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 1800

scripts/setup.sh sanitize
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L 'unit|lua' --timeout 1800
