#!/usr/bin/env bash
# The inputs a build takes from the repository match their pins: the Oniguruma tarball its SHA-256,
# the committed grammar and theme files what the lockfile's packages give (made again and compared
# byte for byte), and a lockfile changed without remaking them is caught by both the configure's
# check and this one.
#   pinned_inputs_test.sh CHECKOUT NODE_MODULES ONIGURUMA_TARBALL ONIGURUMA_SHA256
set -uo pipefail
root=$1 modules=$2 onig_tarball=$3 onig_sha256=$4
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

tarball_matches() {
    [ "$(sha256sum "$onig_tarball" | cut -d' ' -f1)" = "$onig_sha256" ]
}
check "the Oniguruma tarball has its pinned SHA-256" tarball_matches
check "the manifest's hashes hold" bash -c "cd '$root' && sha256sum --quiet -c grammars/generated/inputs.sha256"
check "the committed files are what the lockfile's packages give" "$root/scripts/regenerate.sh" --check "$modules"

# A copy of what the checks read, with a lockfile that pins another version than the committed
# files were made from.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts" "$scratch/cmake"
cp -r "$root/grammars" "$root/themes" "$scratch/"
cp "$root/scripts/regenerate.sh" "$scratch/scripts/"
cp "$root/cmake/GeneratedInputs.cmake" "$scratch/cmake/"
sed -i 's/"tm-themes": "[^"]*"/"tm-themes": "0.0.1"/' "$scratch/grammars/package.json"
node -e '
const fs = require("fs"), file = process.argv[1], lock = JSON.parse(fs.readFileSync(file, "utf8"));
lock.packages["node_modules/tm-themes"].version = "0.0.1";
fs.writeFileSync(file, JSON.stringify(lock, null, 2) + "\n");' "$scratch/grammars/package-lock.json"

configure_refuses() {
    local log
    log=$(cmake -DGENERATOR_ROOT="$scratch" -P "$scratch/cmake/GeneratedInputs.cmake" 2>&1) && return 1
    log=$(tr -s ' \n' '  ' <<<"$log") # CMake wraps its messages
    grep -q "changed or missing: grammars/package.json, grammars/package-lock.json)" <<<"$log" &&
        grep -q "Run scripts/regenerate.sh" <<<"$log"
}
check "the configure refuses a changed lockfile" configure_refuses

check_refuses() {
    local log
    log=$("$scratch/scripts/regenerate.sh" --check "$modules" 2>&1) && return 1
    grep -q "does not hold the lockfile's packages: tm-themes" <<<"$log"
}
check "the check refuses packages that are not the lockfile's" check_refuses

# The lockfile as it was, but one committed theme changed by hand.
cp "$root/grammars/package.json" "$root/grammars/package-lock.json" "$scratch/grammars/"
echo "<!-- edited -->" >> "$scratch/themes/generated/nord.tmTheme"
edited_refused() {
    local log
    log=$("$scratch/scripts/regenerate.sh" --check "$modules" 2>&1) && return 1
    grep -q "nord.tmTheme" <<<"$log"
}
check "the check refuses a hand-edited generated file" edited_refused

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
