#!/usr/bin/env bash
# Installs what is missing (Debian packages, pinned npm inputs come with the build) and builds
# the release tree in build/. Safe to run again: it only does what is not done yet.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
while read -r pkg; do
    [ -n "$pkg" ] || continue
    case "$pkg" in \#*) continue ;; esac
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$pkg")
done < scripts/packages.txt
# Debian's nodejs comes without npm; a Node.js that brings its own npm needs nothing more.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

preset=${1:-release}
dir=build
[ "$preset" = release ] || dir=build-$preset
# A tree that scripts/build.sh made (no tests, perhaps not Ninja) is made again with the preset.
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
if [ ! -f "$dir/build.ninja" ] || grep -q '^GENERATOR_BUILD_TESTS:BOOL=OFF$' "$dir/CMakeCache.txt"; then
    cmake --preset "$preset"
fi
cmake --build "$dir"
