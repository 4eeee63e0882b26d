#!/usr/bin/env bash
# Puts the demo photograph (a cat, public domain, shipped by Debian's python3-skimage
# as skimage/data/chelsea.png) at the given path, taken from the Debian package.
set -euo pipefail
out=$1
[ -s "$out" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 777 "$work"
(cd "$work" && apt-get download python3-skimage >/dev/null 2>&1) || {
  apt-get update >/dev/null && (cd "$work" && apt-get download python3-skimage >/dev/null)
}
deb=$(ls "$work"/python3-skimage_*.deb)
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ./usr/lib/python3/dist-packages/skimage/data/chelsea.png
mkdir -p "$(dirname "$out")"
cp "$work/usr/lib/python3/dist-packages/skimage/data/chelsea.png" "$out.tmp" && mv "$out.tmp" "$out"
