#!/usr/bin/env bash
# The main job: the app shows a photograph in its image view, applies three looks,
# snapshots each, saves the full picture with EXIF and the shown result, and says
# where the files are; then the video view plays a clip made from the photograph
# with a look, snapshots it and saves it through the look; then the camera view
# previews the capture stand-in with a look, takes a photo and records with sound.
#   tools/main-job.sh [BUILD-DIR [APP-OPTION...]]
# BUILD-DIR is absolute or relative to the repository's root (build by default); APP-OPTIONs go
# to zav-app (--capture CONFIG.json, say, for other cameras).
set -euo pipefail
build=${1:-build}
shift $(($# > 0 ? 1 : 0))
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
demo="$build/demo"
out="$demo/out"
mkdir -p "$demo/bundle/assets" "$out" "$demo/caches" "$demo/tmp"
rm -f "$demo"/caches/*.jpg "$demo"/caches/video.mp4 "$out/video.mp4"
# The demo photograph and the video scene's clip (the photograph panned for four
# seconds, with a tone) are in the repository (demo/PHOTO.md and demo/CLIP.md say
# where they come from).
cp "$root/demo/photo.jpg" "$demo/photo.jpg"
cp "$root/demo/clip.mp4" "$demo/clip.mp4"
sed -e "s|@PHOTO@|$demo/photo.jpg|g" -e "s|@CLIP@|$demo/clip.mp4|g" -e "s|@OUT@|$out|g" "$root/demo/main.jsbundle.in" > "$demo/bundle/main.jsbundle"
# -v: the engine's and the views' log goes into the app log beside the app's own lines.
if ! "$build/bin/zav-app" -v --bundle "$demo/bundle" --caches "$demo/caches" --tmp "$demo/tmp" "$@" 2> "$demo/app.log"; then
  tail -n 20 "$demo/app.log" >&2
  echo "main-job: zav-app failed; its log is $demo/app.log" >&2
  exit 1
fi
echo
echo "photograph:         $demo/photo.jpg"
echo "snapshots (3 looks): $out/look1.png $out/look2.png $out/look3.png"
echo "saveImageNative:    $(ls -tr "$demo"/caches/*.jpg | head -n 1)"
echo "saveToNative:       $out/shown.jpg"
echo "video clip:         $demo/clip.mp4"
echo "video snapshot:     $out/video-look.png"
echo "video saved:        $out/video.mp4"
echo "camera snapshot:    $out/camera.png"
echo "camera photo:       $(ls -tr "$demo"/caches/*.jpg | tail -n 1)"
echo "camera recording:   $demo/caches/video.mp4"
echo "app log:            $demo/app.log"
