#!/usr/bin/env bash
# A user's install, done for real: a clean clone of the checkout's committed state is built with
# scripts/build.sh by a user who is not root, in a network namespace with no network, and the module
# it makes is loaded into LuaJIT and Neovim (and codepix run, and the rockspec installed with
# luarocks) in the same place. Then, with a
# library hidden from pkg-config, both scripts/build.sh and a direct configure stop with the message
# that names it.
#   user_build_test.sh CHECKOUT LUAJIT NVIM
# Exits 77 (skipped) where no network namespace can be made.
set -uo pipefail
checkout=$1 luajit=$2 nvim=$3
passed=0 failed=0
ok() { passed=$((passed + 1)) && echo "ok   $1"; }
fail() { # what failed, and the output that shows why
    failed=$((failed + 1))
    echo "FAIL $1"
    if [ -n "${2:-}" ]; then sed 's/^/     /' <<<"$2"; fi
}

scratch=$(mktemp -d /tmp/codepix-user-build.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
git clone --quiet --no-hardlinks "$checkout" "$scratch/clone" || exit 1
git clone --quiet --no-hardlinks "$checkout" "$scratch/hidden" || exit 1
mkdir -p "$scratch/home"
jobs=$(($(nproc) < 8 ? $(nproc) : 8))
clean_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$scratch/home" CMAKE_BUILD_PARALLEL_LEVEL=$jobs)

# Root runs the build as nobody inside a new network namespace; anyone else gets the namespace
# from a user namespace that maps them to themselves.
if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$scratch"
    isolated=(unshare --net setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
    isolated=(unshare --user --map-current-user --net)
fi
if ! "${isolated[@]}" true 2>/dev/null; then
    echo "skipped: this machine does not let us make a network namespace (${isolated[*]})"
    exit 77
fi
inside() { (cd "$1" && shift && "${isolated[@]}" "${clean_env[@]}" "$@"); }

# What the namespace has: no interface but the loopback one (/proc/net shows the namespace's own).
interfaces=$(inside "$scratch/clone" awk -F: 'NR > 2 { gsub(/ /, "", $1); print $1 }' /proc/net/dev | tr '\n' ' ')
if [ "$interfaces" = "lo " ] && inside "$scratch/clone" id -u | grep -qv '^0$'; then
    ok "the build runs as a user who is not root, with no network (interfaces: $interfaces)"
else
    fail "the build is not isolated: interfaces $interfaces, user $(inside "$scratch/clone" id -u)"
fi

if log=$(inside "$scratch/clone" scripts/build.sh 2>&1); then
    ok "scripts/build.sh builds a clean clone"
else
    fail "scripts/build.sh failed in a clean clone" "$(tail -n 30 <<<"$log")"
fi
module=$scratch/clone/build/generator.so
# The section lists are read whole first: with pipefail, grep -q ending the pipe early would fail it.
sections=$(objdump -h "$module" 2>/dev/null || true)
debug_sections=$(objdump -h "$module.debug" 2>/dev/null || true)
if [ -f "$module" ] && [ -f "$module.debug" ] && grep -q '\.gnu_debuglink' <<<"$sections" &&
    ! grep -q '\.debug_info' <<<"$sections" && grep -q '\.debug_info' <<<"$debug_sections"; then
    ok "the module is stripped ($(du -k "$module" | cut -f1) KiB), its debug information beside it"
else
    fail "the module is not stripped with its debug information beside it"
fi

cat >"$scratch/load.lua" <<'EOF'
package.cpath = "build/?.so;" .. package.cpath
require("generator").save_snapshot({
    mac_window_bar = true, watermark = "", code_font_family = "monospace",
    watermark_font_family = "sans-serif", code = "fn main() {}", code_file_path = "main.rs",
    themes_folder = "build/themes", fonts_folder = "", theme = "one-dark-pro", bg_theme = "default",
    file_path = "main.rs", breadcrumbs_separator = "/", has_breadcrumbs = false, start_line_number = 1,
    save_path = os.getenv("OUT"),
})
EOF
is_png() { [ "$(head -c 8 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }

if log=$(inside "$scratch/clone" env OUT=luajit.png "$luajit" "$scratch/load.lua" 2>&1) && is_png "$scratch/clone/luajit.png"; then
    ok "LuaJIT loads the module and saves a picture"
else
    fail "LuaJIT could not use the module" "$log"
fi
if log=$(inside "$scratch/clone" env OUT=nvim.png "$nvim" --headless --clean -u NONE -i NONE \
    -c "luafile $scratch/load.lua" -c "qa!" 2>&1) && is_png "$scratch/clone/nvim.png"; then
    ok "Neovim loads the module and saves a picture"
else
    fail "Neovim could not use the module" "$log"
fi
if log=$(inside "$scratch/clone" build/codepix src/color.cpp -o codepix.png 2>&1) && is_png "$scratch/clone/codepix.png"; then
    ok "build/codepix makes a picture"
else
    fail "build/codepix failed" "$log"
fi

# luarocks, from the same clone: the rock installs the module built there and the themes.
if command -v luarocks >/dev/null; then
    rocks=$scratch/home/rocks
    cat >"$scratch/rock.lua" <<'EOF'
package.cpath = os.getenv("ROCKS") .. "/lib/lua/5.1/?.so;" .. package.cpath
require("generator").save_snapshot({
    mac_window_bar = true, watermark = "", code_font_family = "monospace",
    watermark_font_family = "sans-serif", code = "fn main() {}", code_file_path = "main.rs",
    themes_folder = os.getenv("ROCKS") .. "/lib/luarocks/rocks-5.1/codepix/scm-1/themes", fonts_folder = "",
    theme = "dracula", bg_theme = "default", file_path = "main.rs", breadcrumbs_separator = "/",
    has_breadcrumbs = false, save_path = "rock.png",
})
EOF
    if log=$(inside "$scratch/clone" luarocks --tree "$rocks" make codepix-scm-1.rockspec 2>&1) &&
        log=$(inside "$scratch/clone" env ROCKS="$rocks" "$luajit" "$scratch/rock.lua" 2>&1) &&
        is_png "$scratch/clone/rock.png"; then
        ok "luarocks make installs the module and its themes"
    else
        fail "luarocks make" "$log"
    fi
else
    echo "(luarocks is not installed: the rockspec is not tried)"
fi

# Hidden libraries: pkg-config sees every .pc file of the machine but those of libisal and pugixml
# (which no other library needs).
hide=$scratch/pkgconfig
mkdir -p "$hide"
IFS=: read -ra pc_dirs <<<"$(pkg-config --variable pc_path pkg-config)"
for pc_dir in "${pc_dirs[@]}"; do
    for pc in "$pc_dir"/*.pc; do
        [ -e "$pc" ] || continue
        case "$(basename "$pc")" in libisal.pc | pugixml.pc) continue ;; esac
        [ -e "$hide/$(basename "$pc")" ] || ln -s "$pc" "$hide/"
    done
done
hidden_env=(env PKG_CONFIG_LIBDIR="$hide")
names_both() { grep -q "dependencies: libisal, pugixml (pkg-config names" <<<"$1" && grep -q "apt-get install libisal-dev libpugixml-dev" <<<"$1"; }

log=$(inside "$scratch/hidden" "${hidden_env[@]}" scripts/build.sh 2>&1)
status=$?
if [ $status -ne 0 ] && names_both "$log" && [ "$(grep -c . <<<"$log")" -le 4 ] && ! grep -q "CMake Error" <<<"$log"; then
    ok "scripts/build.sh names the hidden libraries and their packages in one message"
else
    fail "scripts/build.sh with hidden libraries (status $status)" "$log"
fi
log=$(inside "$scratch/hidden" "${hidden_env[@]}" cmake -S . -B build-direct -DGENERATOR_BUILD_TESTS=OFF \
    -DGENERATOR_BUILD_BENCH=OFF 2>&1)
status=$?
if [ $status -ne 0 ] && names_both "$(tr -s ' \n' '  ' <<<"$log")"; then
    ok "a direct configure names the hidden libraries and their packages"
else
    fail "a direct configure with hidden libraries (status $status)" "$(tail -n 20 <<<"$log")"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
