#!/usr/bin/env bash
# Runs one plugin test file in headless Neovim, as a user's editor loads the plugin: a plugin root
# on the runtimepath, its build/ holding the module under test, a home folder of its own.
#
#   run.sh [--xvfb | --sway] [--no-module] NVIM BUILD_DIR TEST_FILE
#
# The root is made of links (plugin/ and lua/ of this checkout, build/ -> BUILD_DIR), so any build
# tree can be tested. --no-module gives a root whose build/ is empty. --xvfb runs the editor
# under an Xvfb server of its own (DISPLAY set), --sway under a headless sway (WAYLAND_DISPLAY
# set); otherwise no display is set.
set -euo pipefail
xvfb=0
sway=0
module=1
while [ $# -gt 3 ]; do
    case "$1" in
    --xvfb) xvfb=1 ;;
    --sway) sway=1 ;;
    --no-module) module=0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
nvim=$1
case "$nvim" in */*) nvim=$(cd "$(dirname "$nvim")" && pwd)/$(basename "$nvim") ;; esac
build=$(cd "$2" && pwd)
test_file=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

name=$(basename "$test_file" .lua)
version=$("$nvim" --version | head -1 | tr -cd '0-9.')
display=none
[ "$xvfb" = 1 ] && display=xvfb
[ "$sway" = 1 ] && display=sway
work=$build/plugin-tests/$name-$version-$display-$([ "$module" = 1 ] && echo module || echo no-module)
rm -rf "$work"
mkdir -p "$work/root" "$work/home" "$work/tmp"
ln -s "$source_root/plugin" "$work/root/plugin"
ln -s "$source_root/lua" "$work/root/lua"
if [ "$module" = 1 ]; then
    ln -s "$build" "$work/root/build"
else
    mkdir "$work/root/build"
fi

xvfb_pid=
sway_pid=
runtime=
cleanup() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    if [ -n "$sway_pid" ]; then kill "$sway_pid" 2>/dev/null || true; fi
    if [ -n "$runtime" ]; then rm -rf "$runtime"; fi
}
trap cleanup EXIT

unset WAYLAND_DISPLAY DISPLAY XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
if [ "$xvfb" = 1 ]; then
    # -displayfd picks a free display and writes its number once the server accepts connections.
    exec 3> "$work/display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 > "$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec 3>&-
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "run.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    export DISPLAY=:$(head -1 "$work/display")
fi

if [ "$sway" = 1 ]; then
    # A short path: a socket's path has a length limit.
    runtime=$(mktemp -d /tmp/codepix-sway-XXXXXX)
    printf 'output HEADLESS-1 resolution 800x600\nxwayland disable\n' > "$runtime/config"
    run_as=()
    if [ "$(id -u)" = 0 ]; then
        # sway will not run as root; nobody owns the runtime folder, and root can still connect.
        chown nobody: "$runtime" "$runtime/config"
        run_as=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
    fi
    chmod 700 "$runtime"
    env -i PATH=/usr/bin:/bin HOME="$runtime" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
        WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 "${run_as[@]}" sway -c "$runtime/config" \
        > "$work/sway.log" 2>&1 &
    sway_pid=$!
    socket=
    for _ in $(seq 100); do
        socket=$(cd "$runtime" && ls wayland-[0-9] 2>/dev/null | head -1 || true)
        # Read whole first: with pipefail, grep -q ending the pipe early would count as a failure.
        globals=$( [ -n "$socket" ] && XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$socket wayland-info 2>/dev/null || true)
        if grep -q data_control_manager <<<"$globals"; then
            break
        fi
        socket=
        sleep 0.1
    done
    [ -n "$socket" ] || { echo "run.sh: sway did not start" >&2; cat "$work/sway.log" >&2; exit 1; }
    export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$socket
fi

cd "$work/tmp"
HOME=$work/home CODEPIX_TEST=$test_file CODEPIX_TMP=$work/tmp CODEPIX_BUILD=$build \
    "$nvim" --headless --clean --cmd "set rtp^=$work/root" -c "luafile $source_root/tests/plugin/runner.lua" \
    -c "cquit 3" < /dev/null
