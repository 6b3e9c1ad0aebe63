#!/usr/bin/env bash
# scripts/oniguruma-upgrade.sh on the pinned tarball and on a "new release" whose source moved
# under the third patch: it applies every patch to the first, and for the second stops at that
# patch, names it, shows the rejected hunk, and neither tries the later patches nor builds or tests.
#   upgrade_script_test.sh CHECKOUT PINNED_TARBALL SCRATCH
set -uo pipefail
root=$1 pinned=$2 scratch=$3
script=$root/scripts/oniguruma-upgrade.sh
passed=0 failed=0
check() { # name, then the command; the command's status decides
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1)) && echo "ok   $name"
    else
        failed=$((failed + 1)) && echo "FAIL $name"
    fi
}
has() { grep -qF -- "$2" <<<"$1"; }
lacks() { ! grep -qF -- "$2" <<<"$1"; }

rm -rf "$scratch"
mkdir -p "$scratch"
count=$(grep -cvE '^[[:space:]]*(#|$)' "$root/third_party/oniguruma/series")

# A release 6.9.99 in which the declaration the third patch (search-start-range) anchors its first
# hunk to has changed; the two patches before it touch other lines.
mkdir -p "$scratch/moved"
tar -xzf "$pinned" -C "$scratch/moved"
top=$(cd "$scratch/moved" && echo *)
sed -i -e 's/^int onig_search_with_param P_((OnigRegex, /int onig_search_with_param P_((OnigRegex reg, /' \
    -e 's/^\(#define ONIGURUMA_VERSION_TEENY *\)8/\199/' "$scratch/moved/$top/src/oniguruma.h"
mv "$scratch/moved/$top" "$scratch/moved/oniguruma-6.9.99"
tar -czf "$scratch/libonig_6.9.99.orig.tar.gz" -C "$scratch/moved" oniguruma-6.9.99

out=$("$script" --work "$scratch/moved-work" "$scratch/libonig_6.9.99.orig.tar.gz" 2>&1)
status=$?
check "a patch that does not apply fails the run" [ "$status" -eq 1 ]
check "the version is read from the tarball's header" has "$out" "Oniguruma 6.9.99 from"
check "the patches before it are applied" has "$out" "applied 2/$count regset-member-start-positions.patch"
check "the failing patch is named" has "$out" "FAILED  3/$count search-start-range.patch"
check "its rejected hunk is shown" has "$out" "@@ -828,6 +828,10 @@"
check "the hunk's lines are shown" has "$out" "+int onig_search_starts_with_param"
check "the file of the hunk is named" has "$out" "Rejected hunks for src/oniguruma.h"
check "the patches after it are not tried" lacks "$out" "class-ranges-in-order.patch"
check "the source keeps only the patches before it" \
    bash -c "! grep -q onig_search_starts_with_param '$scratch/moved-work/source/oniguruma-6.9.99/src/regexec.c'"
check "its hunks that apply are in the attempt beside" \
    grep -q onig_search_starts_with_param "$scratch/moved-work/attempt/oniguruma-6.9.99/src/regexec.c"
check "nothing is built" [ ! -e "$scratch/moved-work/build" ]
check "no suite runs" lacks "$out" "== running"
[ "$failed" -eq 0 ] || echo "$out"

out=$("$script" --patches-only --work "$scratch/pinned-work" "$pinned" 2>&1)
status=$?
check "every patch applies to the pinned tarball" [ "$status" -eq 0 ]
check "it says so" has "$out" "All $count patches apply to Oniguruma 6.9.8."
check "--patches-only builds nothing" [ ! -e "$scratch/pinned-work/build" ]
check "the applied source is left to look at" [ -f "$scratch/pinned-work/source/oniguruma-6.9.8/src/oniguruma.h" ]
[ "$failed" -eq 0 ] || echo "$out"

echo "not a tarball" >"$scratch/junk.tar.gz"
out=$("$script" --work "$scratch/junk-work" "$scratch/junk.tar.gz" 2>&1)
status=$?
check "a file that is no tarball fails the run" [ "$status" -eq 1 ]
check "and says so" has "$out" "could not unpack"

# Bad invocations end with the usage text and status 2, before anything is unpacked.
for args in "" "--work" "--jobs x $pinned" "--bogus $pinned" "$scratch/missing.tar.gz" "$pinned $pinned"; do
    # shellcheck disable=SC2086 # the cases are word lists
    out=$("$script" $args 2>&1)
    status=$?
    check "'$args' is refused with status 2" [ "$status" -eq 2 ]
    check "'$args' prints the usage" has "$out" "usage: scripts/oniguruma-upgrade.sh"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
