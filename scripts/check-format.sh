#!/usr/bin/env bash
# Fails when a C++ file of ours differs from what the repository's .clang-format makes of it, and
# names each such file. Vendored and generated sources are left as they come.
#   scripts/check-format.sh [--fix]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed (Debian: clang-format)" >&2; exit 1; }

mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -vE '^(third_party|grammars/generated)/')
if [ "${1:-}" = --fix ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
differ=()
for file in "${files[@]}"; do
    clang-format "$file" | cmp -s - "$file" || differ+=("$file")
done
if [ ${#differ[@]} -gt 0 ]; then
    printf 'not formatted by .clang-format (scripts/check-format.sh --fix):\n' >&2
    printf '  %s\n' "${differ[@]}" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files formatted"
