#!/usr/bin/env bash
# The build for users (and plugin managers' build hooks): builds build/generator.so (stripped, its
# debug information in build/generator.so.debug), the shipped themes in build/themes/ and the
# command line build/codepix. It only builds: it installs nothing, needs no root, no network and
# no node or npm. When something it needs is missing it stops with one message that names all of
# it, with the Debian packages to install.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
dir=build

missing_names=()
missing_packages=()
missing() { # what is missing, the Debian package that brings it
    missing_names+=("$1")
    missing_packages+=("$2")
}
have() { command -v "$1" >/dev/null 2>&1; }

have cmake || missing "cmake (program)" cmake
have pkg-config || missing "pkg-config (program)" pkg-config
have "${CXX:-c++}" || missing "a C++ compiler (${CXX:-c++})" g++
have "${CC:-cc}" || missing "a C compiler (${CC:-cc})" gcc
have patch || missing "patch (program)" patch
have objcopy || missing "objcopy (program)" binutils
if have ninja; then
    generator=Ninja
elif have make; then
    generator="Unix Makefiles"
else
    missing "ninja or make (program)" ninja-build
fi
if have cmake; then
    version=$(cmake --version | sed -n 's/^cmake version \([0-9]*\.[0-9]*\).*/\1/p')
    if [ "$(printf '%s\n' 3.25 "$version" | sort -V | head -n1)" != 3.25 ]; then
        missing "cmake 3.25 or newer (this is $version)" cmake
    fi
fi
# The libraries, from the same table the configure checks (pkg-config name, Debian package).
if have pkg-config; then
    while read -r module package; do
        pkg-config --exists "$module" || missing "$module" "$package"
    done < <(sed -n 's/^ *"\([^ "]*\) \([^ "]*\)"$/\1 \2/p' cmake/BuildDependencies.cmake)
fi

if [ ${#missing_names[@]} -gt 0 ]; then
    packages=$(printf '%s\n' "${missing_packages[@]}" | awk '!seen[$0]++' | tr '\n' ' ')
    names=$(printf '%s, ' "${missing_names[@]}")
    {
        echo "scripts/build.sh: missing build dependencies: ${names%, } (pkg-config names unless marked)."
        echo "On Debian or Ubuntu install them with: sudo apt-get install ${packages% }"
        echo "Elsewhere, install the development packages that provide these pkg-config names. A library"
        echo "installed outside the usual places is found through PKG_CONFIG_PATH."
    } >&2
    exit 1
fi

mkdir -p "$dir"
rm -f "$dir/missing-dependencies.txt"
log=$dir/configure.log
if [ -f "$dir/CMakeCache.txt" ]; then
    # An existing tree (perhaps a developer's, with tests) keeps its settings.
    configure=(cmake -S . -B "$dir")
else
    configure=(cmake -S . -B "$dir" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DGENERATOR_BUILD_TESTS=OFF -DGENERATOR_BUILD_BENCH=OFF)
fi
if ! "${configure[@]}" >"$log" 2>&1; then
    if [ -f "$dir/missing-dependencies.txt" ]; then
        sed 's/^/scripts\/build.sh: /' "$dir/missing-dependencies.txt" >&2
    else
        tail -n 40 "$log" >&2
        echo "scripts/build.sh: the configure failed; its whole log is $log" >&2
    fi
    exit 1
fi

cmake --build "$dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    --target generator codepix generator_themes
size=$(du -k "$dir/generator.so" | cut -f1)
themes=$(find "$dir/themes" -name '*.tmTheme' | wc -l)
echo "built $dir/generator.so (${size} KiB), $dir/codepix and $dir/themes/ ($themes themes)"
