#!/usr/bin/env bash
# Whole-process comparison on a 12-megapixel picture: zav-filter applying
#   @curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9
# next to ffmpeg with a comparable chain (curves, eq, vignette), both writing PNG.
# Prints each wall time (best of N runs) and the ratio.
#   bench/compare-ffmpeg.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-3}
tool="$root/$build/bin/zav-filter"
[ -x "$tool" ] || { echo "build first: $tool is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 4000x3000, a real-looking test pattern with gradients and noise.
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=4000x3000,noise=alls=20:allf=t" -frames:v 1 "$work/in.png"

rule='@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9'
chain='curves=all=0/0 0.502/0.627 1/1,eq=saturation=1.3:contrast=1.1,vignette=angle=PI/4'

best() {  # best wall time in seconds of running "$@" $runs times
  local best=""
  for _ in $(seq "$runs"); do
    local s e t
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

zav=$(best "$tool" -r "$rule" "$work/in.png" "$work/zav.png")
ff=$(best ffmpeg -loglevel error -y -i "$work/in.png" -vf "$chain" -frames:v 1 "$work/ffmpeg.png")
printf 'zav-filter: %.3f s\nffmpeg:     %.3f s\nratio zav-filter / ffmpeg: %.2f\n' "$zav" "$ff" "$(echo "$zav / $ff" | bc -l)"
