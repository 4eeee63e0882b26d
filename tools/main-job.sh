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
rm -f "$demo"/caches/*.jpg "$demo"/caches/video.mp4
bash "$root/tools/fetch-demo-photo.sh" "$demo/photo.png"
sed -e "s|@PHOTO@|$demo/photo.png|g" -e "s|@OUT@|$out|g" "$root/demo/main.jsbundle.in" > "$demo/bundle/main.jsbundle"
"$root/$build/bin/zav-app" --bundle "$demo/bundle" --caches "$demo/caches" --tmp "$demo/tmp" 2> "$demo/app.log"
echo
echo "photograph:         $demo/photo.png"
echo "snapshots (3 looks): $out/look1.png $out/look2.png $out/look3.png"
echo "saveImageNative:    $(ls -tr "$demo"/caches/*.jpg | head -n 1)"
echo "saveToNative:       $out/shown.jpg"
echo "camera snapshot:    $out/camera.png"
echo "camera photo:       $(ls -tr "$demo"/caches/*.jpg | tail -n 1)"
echo "camera recording:   $demo/caches/video.mp4"
echo "app log:            $demo/app.log"
