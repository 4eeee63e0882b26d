#!/usr/bin/env bash
# Whole-process comparison on a 12-megapixel picture (SIZE, 4000x3000 by default): zav-filter applying
#   @curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9
# next to ffmpeg with a comparable chain (curves, eq, vignette), both writing PNG.
# Prints each wall time (best of N runs) and the ratio.
#   bench/compare-ffmpeg.sh [BUILD_DIR] [RUNS] [SIZE]
. "$(dirname "$0")/compare-common.sh" zav-filter "$@"
size=${3:-4000x3000}

# A real-looking test pattern with gradients and noise.
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size,noise=alls=20:allf=t" -frames:v 1 "$work/in.png"

rule='@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9'
chain='curves=all=0/0 0.502/0.627 1/1,eq=saturation=1.3:contrast=1.1,vignette=angle=PI/4'

zav=$(best "$tool" -r "$rule" "$work/in.png" "$work/zav.png")
ff=$(best ffmpeg -loglevel error -y -i "$work/in.png" -vf "$chain" -frames:v 1 "$work/ffmpeg.png")
printf 'zav-filter: %.3f s\nffmpeg:     %.3f s\nratio zav-filter / ffmpeg: %s\n' "$zav" "$ff" "$(ratio "$zav" "$ff")"
