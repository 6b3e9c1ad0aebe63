#!/bin/sh
# fetch.sh OUT: gathers the differential-test corpus. Downloads the Debian packages listed in
# packages.txt (apt-get download: nothing is installed), unpacks them under OUT/root, and takes the
# Java sources the corpus names out of the JDK's src.zip into OUT/root/jdk; the npm packages of
# npm-packages.txt go under OUT/root/npm. Already unpacked packages are kept. Fails when a file of
# files.tsv is still missing afterwards.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out/debs" "$out/root"
cd "$out/debs"
missing=""
for p in $(grep -v '^#' "$here/packages.txt"); do
  ls "${p}"_*.deb >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  # shellcheck disable=SC2086
  apt-get download $missing
fi
for d in *.deb; do
  if [ ! -e "$out/root/.unpacked-$d" ]; then
    dpkg-deb -x "$d" "$out/root"
    touch "$out/root/.unpacked-$d"
  fi
done
# npm tarballs (npm pack runs no package script), unpacked under OUT/root/npm/NAME.
mkdir -p "$out/npm"
grep -v '^#' "$here/npm-packages.txt" | while read -r name version integrity; do
  [ -n "$name" ] || continue
  [ -e "$out/root/npm/$name/.unpacked-$version" ] && continue
  # npm pack names a scoped package's tarball without the "@" and with "-" for the "/".
  tarball="$out/npm/$(echo "$name" | sed 's|^@||; s|/|-|')-$version.tgz"
  [ -e "$tarball" ] || (cd "$out/npm" && npm pack --silent "$name@$version" >/dev/null)
  actual=$(python3 -c 'import base64, hashlib, sys; print("sha512-" + base64.b64encode(hashlib.sha512(open(sys.argv[1], "rb").read()).digest()).decode())' "$tarball")
  if [ "$actual" != "$integrity" ]; then
    rm -f "$tarball"
    echo "$name@$version: integrity $actual, expected $integrity" >&2
    exit 1
  fi
  rm -rf "$out/root/npm/$name"
  mkdir -p "$out/root/npm/$name"
  tar xzf "$tarball" -C "$out/root/npm/$name"
  touch "$out/root/npm/$name/.unpacked-$version"
done
python3 - "$here/files.tsv" "$out/root" <<'PY'
import os, sys, zipfile
manifest, root = sys.argv[1], sys.argv[2]
wanted = [line.split('\t')[1].strip() for line in open(manifest) if line.strip() and not line.startswith('#')]
jdk = [p[len('jdk/'):] for p in wanted if p.startswith('jdk/')]
if jdk:
    with zipfile.ZipFile(os.path.join(root, 'usr/lib/jvm/openjdk-17/lib/src.zip')) as z:
        for name in jdk:
            if not os.path.exists(os.path.join(root, 'jdk', name)):
                z.extract(name, os.path.join(root, 'jdk'))
missing = [p for p in wanted if not os.path.isfile(os.path.join(root, p))]
if missing:
    sys.exit('corpus files missing: ' + ', '.join(missing))
PY
