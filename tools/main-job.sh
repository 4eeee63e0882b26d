#!/usr/bin/env bash
# The main job: the app shows a photograph in its image view, applies three looks,
# snapshots each, saves the full picture with EXIF and the shown result, and says
# where the files are.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$root/$build/demo"
out="$demo/out"
mkdir -p "$demo/bundle/assets" "$out" "$demo/caches" "$demo/tmp"
# The demo photograph is in the repository (demo/PHOTO.md says where it comes from).
cp "$root/demo/photo.jpg" "$demo/photo.jpg"
sed -e "s|@PHOTO@|$demo/photo.jpg|g" -e "s|@OUT@|$out|g" "$root/demo/main.jsbundle.in" > "$demo/bundle/main.jsbundle"
"$root/$build/bin/zav-app" --bundle "$demo/bundle" --caches "$demo/caches" --tmp "$demo/tmp" 2> "$demo/app.log"
echo
echo "photograph:         $demo/photo.jpg"
echo "snapshots (3 looks): $out/look1.png $out/look2.png $out/look3.png"
echo "saveImageNative:    $(ls "$demo"/caches/*.jpg | tail -n 1)"
echo "saveToNative:       $out/shown.jpg"
echo "app log:            $demo/app.log"
