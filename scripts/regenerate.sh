#!/usr/bin/env bash
# Remakes the committed files that come from the pinned npm packages: the grammar collection
# (grammars/generated/) and the converted themes (themes/generated/), with the manifest of what they
# were made from (grammars/generated/inputs.sha256). For developers: needs node and npm.
#
#   scripts/regenerate.sh                   npm ci into build/npm, then rewrite the committed files
#   scripts/regenerate.sh --check MODULES   make them again from MODULES (a node_modules installed
#                                           from the lockfile) into a scratch folder and compare them
#                                           with the committed ones; exit 1 on any difference
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

mode=write
if [ "${1:-}" = --check ]; then
    mode=check
    modules=${2:?usage: scripts/regenerate.sh [--check NODE_MODULES]}
    modules=$(cd "$modules" && pwd)
elif [ $# -gt 0 ]; then
    echo "usage: scripts/regenerate.sh [--check NODE_MODULES]" >&2
    exit 2
else
    npm_dir=$root/build/npm
    mkdir -p "$npm_dir"
    cp grammars/package.json grammars/package-lock.json "$npm_dir/"
    (cd "$npm_dir" && npm ci --no-audit --no-fund --loglevel=error)
    modules=$npm_dir/node_modules
fi

# The packages must be the lockfile's: a node_modules left from an older lockfile would remake the
# old files and hide the change.
node - "$modules" grammars/package-lock.json <<'EOF'
const fs = require('node:fs');
const path = require('node:path');
const [modules, lockfile] = process.argv.slice(2);
const lock = JSON.parse(fs.readFileSync(lockfile, 'utf8'));
const wrong = [];
for (const name of ['tm-grammars', 'tm-themes', 'linguist-languages']) {
  const want = lock.packages['node_modules/' + name]?.version;
  let have = 'missing';
  try { have = JSON.parse(fs.readFileSync(path.join(modules, name, 'package.json'), 'utf8')).version; } catch {}
  if (have !== want) wrong.push(`${name} ${have} (the lockfile pins ${want})`);
}
if (wrong.length) {
  console.error(`${modules} does not hold the lockfile's packages: ${wrong.join(', ')}`);
  process.exit(1);
}
EOF

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/grammars/generated" "$scratch/themes/generated"
node grammars/generate.mjs "$modules" grammars/extra "$scratch/grammars/generated" >/dev/null
mapfile -t themes < <(grep -v '^\s*\(#\|$\)' themes/shipped.txt)
node themes/convert.mjs "$modules/tm-themes/themes" "$scratch/themes/generated" "${themes[@]}"

# Paths relative to the checkout, inputs first; the build checks every line before it builds.
inputs=(grammars/package.json grammars/package-lock.json grammars/generate.mjs grammars/extra/*.json
    themes/convert.mjs themes/shipped.txt)
(
    sha256sum "${inputs[@]}"
    cd "$scratch"
    sha256sum grammars/generated/collection_data.bin grammars/generated/collection_index.cpp \
        themes/generated/*.tmTheme
) > "$scratch/grammars/generated/inputs.sha256"

if [ $mode = check ]; then
    if ! diff -r grammars/generated "$scratch/grammars/generated" >/dev/null ||
        ! diff -r themes/generated "$scratch/themes/generated" >/dev/null; then
        echo "The committed generated files differ from what the lockfile's packages give:" >&2
        diff -rq grammars/generated "$scratch/grammars/generated" | sed "s|$scratch/||" >&2 || true
        diff -rq themes/generated "$scratch/themes/generated" | sed "s|$scratch/||" >&2 || true
        echo "Run scripts/regenerate.sh and commit what it writes." >&2
        exit 1
    fi
    echo "generated files match the lockfile's packages (${#themes[@]} themes, $(wc -l < grammars/generated/inputs.sha256) hashes)"
    exit 0
fi

rm -rf grammars/generated themes/generated
cp -r "$scratch/grammars/generated" grammars/generated
cp -r "$scratch/themes/generated" themes/generated
echo "rewrote grammars/generated and themes/generated; commit them"
