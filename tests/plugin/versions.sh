#!/usr/bin/env bash
# The plugin's tests and the module's Lua tests on another Neovim: Debian's package of SUITE
# (trixie, sid, ...), fetched into BUILD_DIR/nvim-versions/SUITE once and reused.
#
#   versions.sh SUITE BUILD_DIR
#
# Exits 77 (skipped) when the archive cannot be reached and nothing was fetched before.
set -uo pipefail
suite=$1
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_root=$(cd "$here/../.." && pwd)
dir=$build/nvim-versions/$suite

"$here/fetch_nvim.sh" "$suite" "$dir"
status=$?
[ $status -eq 0 ] || exit $status
nvim=$dir/nvim
echo "$suite: $("$nvim" --version | head -1)"

failed=()
run() {
    local name=$1
    shift
    if "$@" > "$dir/$name.log" 2>&1; then
        echo "ok     $name: $(tail -1 "$dir/$name.log")"
    else
        echo "FAILED $name:"
        sed 's/^/       /' "$dir/$name.log"
        failed+=("$name")
    fi
}

# Each plugin test with the options its "-- run.sh:" line asks for (variants split by "|").
for test_file in "$here"/*_test.lua; do
    name=$(basename "$test_file" _test.lua)
    options=$(grep -m1 '^-- run\.sh:' "$test_file" | sed 's/^-- run\.sh://')
    IFS='|' read -ra variants <<< "${options:- }"
    for variant in "${variants[@]}"; do
        # shellcheck disable=SC2086 # the options are words
        run "plugin.$name$(echo $variant | tr -d ' -' | sed 's/^./.&/')" \
            "$here/run.sh" $variant "$nvim" "$build" "$test_file"
    done
done

# The module's own Lua tests, inside this Neovim as tests/lua/CMakeLists.txt runs them.
for test_file in "$source_root"/tests/lua/*_test.lua; do
    name=$(basename "$test_file" _test.lua)
    run "lua.$name" env GENERATOR_MODULE_DIR="$build" GENERATOR_LUA_TEST="$test_file" \
        "$nvim" --headless --clean -u NONE -i NONE -c "luafile $source_root/tests/lua/runner.lua" -c "cquit 3"
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "$suite: ${#failed[@]} failed: ${failed[*]}"
    exit 1
fi
echo "$suite: all passed"
