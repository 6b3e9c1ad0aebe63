#!/usr/bin/env bash
# Tries a new Oniguruma release against our patches before it replaces the pinned one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
onig_dir=$root/third_party/oniguruma

usage() {
    cat <<EOF
usage: scripts/oniguruma-upgrade.sh [--work DIR] [--patches-only] TARBALL

Unpacks the Oniguruma source TARBALL (Debian's libonig_X.orig.tar.gz, or an upstream release) and
applies our patches in the order of third_party/oniguruma/series, each with --fuzz=0. It stops at
the first patch that does not apply cleanly and shows the hunks it rejects: make that patch again
against the new source, then run this once more. When every patch applies it builds a scratch tree
with the new source and runs Oniguruma's own test suites and the differential test there, then
prints the lines to change in third_party/oniguruma/CMakeLists.txt.

  --work DIR       scratch folder (default: build-oniguruma-upgrade/ in the checkout): the source
                   is unpacked afresh into DIR/source, the build tree DIR/build is reused
  --patches-only   stop once the patches apply: no build, no tests
  --jobs N         build and test with N jobs (default: the number of CPUs)
  -h, --help       this text

Exit status: 0 all applied (and passed), 1 a patch does not apply or a test fails, 2 bad usage.
EOF
}

fail_usage() {
    echo "oniguruma-upgrade: $1" >&2
    usage >&2
    exit 2
}

work=$root/build-oniguruma-upgrade
patches_only=0
jobs=$(nproc)
tarball=
while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help) usage && exit 0 ;;
    --work) [ $# -ge 2 ] || fail_usage "--work needs a folder"; work=$2 && shift ;;
    --patches-only) patches_only=1 ;;
    --jobs) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || fail_usage "--jobs needs a count"; jobs=$2 && shift ;;
    -*) fail_usage "unknown option $1" ;;
    *) [ -z "$tarball" ] || fail_usage "one tarball only"; tarball=$1 ;;
    esac
    shift
done
[ -n "$tarball" ] || fail_usage "no tarball given"
[ -f "$tarball" ] || fail_usage "$tarball is not a file"
tarball=$(cd "$(dirname "$tarball")" && pwd)/$(basename "$tarball")
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The patches, in order, as the build reads them.
patches=()
while read -r line; do
    line=${line%%#*}
    line=${line//[[:space:]]/}
    [ -z "$line" ] || patches+=("$line")
done <"$onig_dir/series"

source_dir=$work/source
rm -rf "$source_dir" "$work/attempt"
mkdir -p "$source_dir"
if ! tar -xf "$tarball" -C "$source_dir"; then
    echo "oniguruma-upgrade: could not unpack $tarball" >&2
    exit 1
fi
tops=("$source_dir"/*)
if [ ${#tops[@]} -ne 1 ] || [ ! -f "${tops[0]}/src/oniguruma.h" ]; then
    echo "oniguruma-upgrade: $tarball does not hold one folder with src/oniguruma.h" >&2
    exit 1
fi
onig_root=${tops[0]}
version_part() { sed -n "s/^#define ONIGURUMA_VERSION_$1 *\([0-9][0-9]*\).*/\1/p" "$onig_root/src/oniguruma.h"; }
version=$(version_part MAJOR).$(version_part MINOR).$(version_part TEENY)
sha256=$(sha256sum "$tarball" | cut -d' ' -f1)
echo "Oniguruma $version from $tarball"
echo "SHA-256 $sha256"

count=${#patches[@]}
index=0
apply() { # folder, patch name, then patch's further options
    local folder=$1 name=$2
    shift 2
    (cd "$folder" && patch -p1 --forward --fuzz=0 --batch --no-backup-if-mismatch "$@" \
        --input "$onig_dir/$name" 2>&1)
}
for patch_name in "${patches[@]}"; do
    index=$((index + 1))
    if apply "$onig_root" "$patch_name" --dry-run >/dev/null; then
        apply "$onig_root" "$patch_name" >/dev/null
        echo "applied $index/$count $patch_name"
        continue
    fi
    # Applied in a copy, so that the source keeps exactly the patches before this one and the copy
    # shows what of this one applies and what is rejected.
    attempt=$work/attempt
    rm -rf "$attempt"
    mkdir -p "$attempt"
    cp -a "$onig_root" "$attempt/"
    attempt_root=$attempt/$(basename "$onig_root")
    output=$(apply "$attempt_root" "$patch_name" || true)
    echo
    echo "FAILED  $index/$count $patch_name does not apply cleanly to Oniguruma $version:"
    while IFS= read -r line; do echo "  $line"; done <<<"$output"
    while IFS= read -r reject; do
        file=${reject#"$attempt_root"/}
        echo
        echo "Rejected hunks for ${file%.rej}:"
        cat "$reject"
    done < <(find "$attempt_root" -name '*.rej' | sort)
    echo
    echo "The patches before it are applied in $onig_root;"
    echo "$attempt_root has its hunks that apply, and the rejects."
    echo "Make $patch_name again against the first, then run this script once more."
    echo "The patches after it were not tried."
    exit 1
done
echo "All $count patches apply to Oniguruma $version."
if [ "$patches_only" -eq 1 ]; then
    exit 0
fi

# The scratch tree builds the candidate as the real build would, then runs what tells whether the
# patched engine still behaves: Oniguruma's own suites and our tokens against the reference's.
build=$work/build
echo "== building the scratch tree $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGENERATOR_BUILD_TESTS=ON \
    -DGENERATOR_BUILD_BENCH=OFF "-DGENERATOR_ONIGURUMA_CANDIDATE=$tarball" >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log"
    echo "oniguruma-upgrade: configuring the scratch tree failed (log: $work/configure.log)" >&2
    exit 1
}
cmake --build "$build" -j "$jobs" --target oniguruma_upgrade_checks
echo "== running Oniguruma's suites and the differential test"
ctest --test-dir "$build" --output-on-failure -R '^oniguruma_test_' -j "$jobs"
ctest --test-dir "$build" --output-on-failure -L differential -j "$jobs" --timeout 1800

cat <<EOF

Oniguruma $version passes with our patches. To adopt it:
  git rm third_party/oniguruma/libonig_*.orig.tar.gz
  cp $tarball third_party/oniguruma/libonig_$version.orig.tar.gz
and in third_party/oniguruma/CMakeLists.txt:
  set(GENERATOR_ONIGURUMA_VERSION $version)
  set(GENERATOR_ONIGURUMA_SHA256 $sha256)
then run scripts/test.sh and commit.
EOF
