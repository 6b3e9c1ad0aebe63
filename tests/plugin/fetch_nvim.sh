#!/usr/bin/env bash
# Fetches Debian's Neovim of a suite (trixie, sid, ...) as packages into DIR and writes DIR/nvim, a
# launcher that starts it with its own loader and libraries, since its binary needs a newer glibc
# than this system's. Nothing is installed system-wide. A finished fetch is reused.
#
#   fetch_nvim.sh SUITE DIR
#
# Exits 0 with DIR/nvim in place, 77 when the archive cannot be reached (the caller skips).
set -euo pipefail
suite=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)

if [ -x "$dir/nvim" ] && [ -f "$dir/complete" ]; then
    exit 0
fi

apt_dir=$dir/apt
rm -rf "$dir/root" "$dir/nvim" "$dir/complete"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$dir/root"
echo "deb http://deb.debian.org/debian $suite main" > "$apt_dir/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
    -o Dir::State::status=/dev/null -o Acquire::Retries=1 -o Acquire::http::Timeout=20)

if ! apt-get "${apt_options[@]}" -q update > "$dir/update.log" 2>&1 \
    || grep -qE '^(Err|W: Failed)' "$dir/update.log"; then
    echo "fetch_nvim: cannot reach Debian's $suite archive (see $dir/update.log); skipping"
    exit 77
fi

# neovim, its runtime, and the libraries it needs, with the suite's own glibc.
deps=$(apt-cache "${apt_options[@]}" depends neovim | awk '/Depends/ {print $2}' | tr -d '<>|' | sort -u)
(cd "$apt_dir/archives" && apt-get "${apt_options[@]}" -q download neovim neovim-runtime libc6 libgcc-s1 $deps) \
    > "$dir/download.log" 2>&1 || {
    echo "fetch_nvim: downloading $suite's neovim failed (see $dir/download.log); skipping"
    exit 77
}
for deb in "$apt_dir"/archives/*.deb; do
    dpkg -x "$deb" "$dir/root"
done

lib=$dir/root/usr/lib/x86_64-linux-gnu
if [ ! -x "$lib/ld-linux-x86-64.so.2" ] && [ -x "$dir/root/lib64/ld-linux-x86-64.so.2" ]; then
    loader=$dir/root/lib64/ld-linux-x86-64.so.2
else
    loader=$lib/ld-linux-x86-64.so.2
fi
# Debian's neovim binary may be an alternatives link; take the real one.
binary=$dir/root/usr/bin/nvim
[ -e "$binary" ] || binary=$(ls "$dir"/root/usr/lib/nvim/bin/nvim 2>/dev/null || true)
if [ ! -e "$binary" ]; then
    echo "fetch_nvim: no nvim binary in $suite's packages" >&2
    exit 1
fi
# Its treesitter parsers live in /usr/lib/nvim of its own tree, which its runtimepath must name.
cat > "$dir/nvim" <<LAUNCHER
#!/bin/sh
# $suite's Neovim with its own loader, libraries and treesitter parsers.
VIMRUNTIME=$dir/root/usr/share/nvim/runtime exec "$loader" \\
    --library-path "$lib:/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu" "$binary" \\
    --cmd "set rtp+=$dir/root/usr/lib/nvim" "\$@"
LAUNCHER
chmod +x "$dir/nvim"
"$dir/nvim" --version | head -1
touch "$dir/complete"
