#!/usr/bin/env bash
# Renders docs/gallery/NAME.jpg for every example "```look NAME" in docs/looks.md that
# shows its picture, from the demo photograph scaled to 240 pixels wide, with the textures
# of docs/gallery/assets. Needs a build (zav-filter) and ffmpeg (for the scaling).
#   tools/make-gallery.sh [BUILD-DIR] [OUT-DIR] [NAME...]
# OUT-DIR (docs/gallery by default) takes the pictures; NAMEs render only those examples.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs/gallery}
shift $(($# < 2 ? $# : 2))
only=" $* "
tool="$build/bin/zav-filter"
[ -x "$tool" ] || { echo "make-gallery: no $tool (build first)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "make-gallery: ffmpeg is needed to scale the photograph" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -loglevel error -y -i "$root/demo/photo.jpg" -vf scale=240:-2 -q:v 1 "$work/photo.jpg"
[ -f "$root/docs/gallery/assets/curve.png" ] || python3 "$root/tools/make-look-textures.py" "$root/docs/gallery/assets"
# One "NAME<TAB>RULE" line per example (rules of several lines are joined with spaces).
awk '/^```look /{name=$2; rule=""; inside=1; next} /^```/{if(inside) print name "\t" rule; inside=0; next}
     inside{rule = rule (rule=="" ? "" : " ") $0}' "$root/docs/looks.md" > "$work/examples"
count=0
while IFS=$'\t' read -r name rule; do
  grep -q "(gallery/$name.jpg)" "$root/docs/looks.md" || continue
  [ "$only" = "  " ] || [[ "$only" == *" $name "* ]] || continue
  "$tool" -q 70 --assets "$root/docs/gallery/assets" -r "$rule" "$work/photo.jpg" "$out/$name.jpg"
  count=$((count + 1))
done < "$work/examples"
echo "make-gallery: $count pictures in $out/" >&2
