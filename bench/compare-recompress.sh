#!/usr/bin/env bash
# Whole-process comparison on a 1080p clip (SECONDS long, 5 by default, at SIZE, 1920x1080
# by default, 30 fps, with a stereo tone): `zav-movie recompress` (H.264 at the source's
# size and data rate, AAC) next to `ffmpeg -c:v libx264 -preset veryfast` with AAC. Prints
# each wall time (best of N runs) and the ratio; the goal is a ratio within 1.1.
#   bench/compare-recompress.sh [BUILD_DIR] [RUNS] [SECONDS] [SIZE]
. "$(dirname "$0")/compare-common.sh" zav-movie "$@"
seconds=${3:-5}
size=${4:-1920x1080}

ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=30:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" -ac 2 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$work/in.mp4"

before_each='rm -f "$work/zav.mp4" "$work/ffmpeg.mp4"'

zav=$(best "$tool" recompress "$work/in.mp4" "$work/zav.mp4")
ff=$(best ffmpeg -loglevel error -y -i "$work/in.mp4" -c:v libx264 -preset veryfast -c:a aac "$work/ffmpeg.mp4")
printf 'zav-movie recompress: %.3f s\nffmpeg:               %.3f s\nratio zav-movie / ffmpeg: %s\n' \
  "$zav" "$ff" "$(ratio "$zav" "$ff")"
