#!/usr/bin/env bash
# Whole-process comparison on a 1080p clip (5 s, 30 fps, with a tone): `zav-movie filter`
# with a 4-step look
#   @curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9
# next to ffmpeg with a comparable chain (curves, eq, vignette), -c:v libx264 -preset veryfast.
# Prints each wall time (best of N runs) and the ratio.
#   bench/compare-movie-filter.sh [BUILD_DIR] [RUNS]
. "$(dirname "$0")/compare-common.sh" zav-movie "$@"

ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=5" \
  -f lavfi -i "sine=frequency=440:duration=5" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$work/in.mp4"

rule='@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9'
chain='curves=all=0/0 0.502/0.627 1/1,eq=saturation=1.3:contrast=1.1,vignette=angle=PI/4'

before_each='rm -f "$work/zav.mp4" "$work/ffmpeg.mp4"'

zav=$(best "$tool" filter -r "$rule" "$work/in.mp4" "$work/zav.mp4")
ff=$(best ffmpeg -loglevel error -y -i "$work/in.mp4" -vf "$chain" -c:v libx264 -preset veryfast -c:a aac "$work/ffmpeg.mp4")
printf 'zav-movie filter: %.3f s\nffmpeg:           %.3f s\nratio zav-movie filter / ffmpeg: %s\n' \
  "$zav" "$ff" "$(ratio "$zav" "$ff")"
