#!/usr/bin/env bash
# Whole-process comparison on a 1080p clip (5 s, 30 fps, with a tone): `zav-movie filter`
# with a 4-step look
#   @curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9
# next to ffmpeg with a comparable chain (curves, eq, vignette), -c:v libx264 -preset veryfast.
# Prints each wall time (best of N runs) and the ratio.
#   bench/compare-movie-filter.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-3}
tool="$root/$build/bin/zav-movie"
[ -x "$tool" ] || { echo "build first: $tool is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=5" \
  -f lavfi -i "sine=frequency=440:duration=5" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$work/in.mp4"

rule='@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9'
chain='curves=all=0/0 0.502/0.627 1/1,eq=saturation=1.3:contrast=1.1,vignette=angle=PI/4'

best() {  # best wall time in seconds of running "$@" $runs times
  local best=""
  for _ in $(seq "$runs"); do
    local s e t
    rm -f "$work/zav.mp4" "$work/ffmpeg.mp4"
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

zav=$(best "$tool" filter -r "$rule" "$work/in.mp4" "$work/zav.mp4")
ff=$(best ffmpeg -loglevel error -y -i "$work/in.mp4" -vf "$chain" -c:v libx264 -preset veryfast -c:a aac "$work/ffmpeg.mp4")
printf 'zav-movie filter: %.3f s\nffmpeg:           %.3f s\nratio zav-movie filter / ffmpeg: %.2f\n' \
  "$zav" "$ff" "$(echo "$zav / $ff" | bc -l)"
