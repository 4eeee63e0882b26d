#!/usr/bin/env bash
# `zav-movie filter` next to ffmpeg at equal settings, as whole processes.
#
# Speed: a grainy clip (SECONDS long, 30 fps, with a tone, at SIZE: 720p, 1080p, 4k or WxH)
# through the 5-step look
#   @curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9 @adjust brightness 0.05
# and through ffmpeg's comparable chain (curves, eq, vignette, eq), both encoding as zav-movie
# filter does: x264 preset medium, CRF 18, yuv420p, AAC 128 kb/s. The runs alternate (zav,
# ffmpeg, zav, ...); each side's best and median wall time, their ratios and the load average
# (before and after) are printed. With CPUS (a taskset core list such as 0-3) both sides run
# on those cores alone, which keeps a comparison fair on a machine busy with other work.
#
# Quality: the same clip through an identity treatment on both sides (@adjust exposure 0;
# ffmpeg's null filter) at the same settings, each side's PSNR against the clip itself,
# which is made near-lossless (CRF 8) to serve as the reference. ffmpeg's null filter keeps the
# decoded YUV as it is, while zav-movie filter (like ffmpeg's look chain, whose curves work on
# RGB) goes through RGB: ffmpeg through planar RGB and back is printed beside it. The clip is
# coded in BT.709 at limited range and tagged so, as HD video is; both sides' conversions
# to RGB and back use that matrix. (Coded in ffmpeg's default BT.601 but left untagged, as it
# once was, HD reads as BT.709 everywhere but in ffmpeg: its saturated bars then fall outside
# the RGB cube for zav alone.)
#
# Memory: the peak resident size of zav-movie filter (and of ffmpeg) on a 4-second
# 3840x2160 clip with the 5-step look.
#
#   bench/compare-movie-filter.sh [BUILD_DIR] [RUNS] [SECONDS] [SIZE] [CPUS]
#
# PARTS (in the environment) picks what runs: any of "time psnr memory" (all by default).
. "$(dirname "$0")/compare-common.sh" zav-movie "$@"
seconds=${3:-10}
size=${4:-1080p}
cpus=${5:-}
parts=${PARTS:-time psnr memory}
command -v /usr/bin/time >/dev/null || { echo "GNU time is needed (Debian's time package)" >&2; exit 1; }
case "$size" in
  720p) size=1280x720 ;;
  1080p) size=1920x1080 ;;
  4k|4K|2160p) size=3840x2160 ;;
  *x*) ;;
  *) echo "SIZE is 720p, 1080p, 4k or WxH, not $size" >&2; exit 1 ;;
esac
# Both sides on the given cores, or as they are.
pin=()
if [ -n "$cpus" ]; then
  command -v taskset >/dev/null || { echo "taskset is needed for CPUS (util-linux)" >&2; exit 1; }
  pin=(taskset -c "$cpus")
fi
load() { cut -d' ' -f1-3 /proc/loadavg; }
wants() { case " $parts " in *" $1 "*) return 0 ;; esac; return 1; }

rule='@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9 @adjust brightness 0.05'
chain='curves=all=0/0 0.502/0.627 1/1,eq=saturation=1.3:contrast=1.1,vignette=angle=PI/4,eq=brightness=0.05'
encode=(-c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p -c:a aac -b:a 128k)

echo "making the ${seconds}-second $size reference clip..." >&2
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=30:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:duration=$seconds" \
  -vf "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,noise=alls=12:allf=t" \
  -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv \
  -c:v libx264 -preset veryfast -crf 8 -pix_fmt yuv420p -c:a aac "$work/in.mp4"

# Wall time of one run in seconds; 0 (and the reason) when it fails.
once() {
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/err" || { echo "failed (exit $?): $* ($(tr '\r' '\n' <"$work/err" | tail -n 3))" >&2; echo 0; return; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
# The smaller of a best time so far (empty: none) and a new one (0: a failed run, ignored).
smaller() {
  if [ "$2" = 0 ]; then echo "${1:-0}"
  elif [ -z "$1" ] || [ "$1" = 0 ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"
  else echo "$1"; fi
}

frames() { ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
# The median of the numbers given (failed runs, 0, left out); 0 when none.
median() {
  printf '%s\n' "$@" | grep -v '^0$' | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
if wants time; then
  zav="" ff="" zavs=() ffs=()
  load_before=$(load)
  for i in $(seq "$runs"); do
    rm -f "$work/zav.mp4" "$work/ffmpeg.mp4"
    t=$(once "${pin[@]}" "$tool" filter -r "$rule" "$work/in.mp4" "$work/zav.mp4"); zavs+=("$t"); zav=$(smaller "$zav" "$t")
    t=$(once "${pin[@]}" ffmpeg -loglevel error -y -i "$work/in.mp4" -vf "$chain" "${encode[@]}" "$work/ffmpeg.mp4"); ffs+=("$t"); ff=$(smaller "$ff" "$t")
    echo "run $i: zav-movie filter ${zavs[-1]} s, ffmpeg ${ffs[-1]} s (load $(load))" >&2
  done
  zavm=$(median "${zavs[@]}") ffm=$(median "${ffs[@]}")
  printf 'look, %s, %s s, x264 medium CRF 18 on both sides, %s runs alternating%s:\n' "$size" "$seconds" "$runs" \
    "${cpus:+, both on cores $cpus}"
  printf '  zav-movie filter: best %.3f s, median %.3f s (%s frames)\n  ffmpeg:           best %.3f s, median %.3f s (%s frames)\n' \
    "$zav" "$zavm" "$(frames "$work/zav.mp4")" "$ff" "$ffm" "$(frames "$work/ffmpeg.mp4")"
  printf '  ratio zav-movie filter / ffmpeg: %s best, %s median\n' "$(ratio "$zav" "$ff")" "$(ratio "$zavm" "$ffm")"
  printf '  load average (1, 5, 15 min): %s before, %s after\n' "$load_before" "$(load)"
fi

# PSNR of a movie against the reference clip: the average over Y, U and V, then each plane's.
psnr() {
  ffmpeg -i "$1" -i "$work/in.mp4" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\) u:\([0-9.inf]*\) v:\([0-9.inf]*\) average:\([0-9.inf]*\).*/\4 (Y \1, U \2, V \3)/p'
}
if wants psnr; then
  rm -f "$work/zav-id.mp4" "$work/ffmpeg-id.mp4" "$work/ffmpeg-rgb.mp4"
  "$tool" filter -r "@adjust exposure 0" "$work/in.mp4" "$work/zav-id.mp4" 2>/dev/null
  ffmpeg -loglevel error -y -i "$work/in.mp4" -vf null "${encode[@]}" "$work/ffmpeg-id.mp4"
  ffmpeg -loglevel error -y -i "$work/in.mp4" \
    -vf "scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=gbrp,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p" \
    -colorspace bt709 "${encode[@]}" "$work/ffmpeg-rgb.mp4"
  printf 'identity treatment, PSNR against the near-lossless clip:\n  zav-movie filter: %s dB\n  ffmpeg:           %s dB\n' \
    "$(psnr "$work/zav-id.mp4")" "$(psnr "$work/ffmpeg-id.mp4")"
  printf '  ffmpeg through RGB (gbrp, BT.709): %s dB\n' "$(psnr "$work/ffmpeg-rgb.mp4")"
fi

wants memory || exit 0
echo "making the 4-second 3840x2160 clip..." >&2
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=3840x2160:rate=30:duration=4" \
  -f lavfi -i "sine=frequency=440:duration=4" -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p \
  -c:a aac "$work/in4k.mp4"
# Peak resident size of the command in MB.
peak() {
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>"$work/err" || { echo "failed: $(head -c 300 "$work/err")"; return; }
  echo "$(( $(tail -n 1 "$work/rss") / 1024 )) MB"
}
rm -f "$work/zav4k.mp4" "$work/ffmpeg4k.mp4"
printf 'peak memory, 4 s 3840x2160 with the look:\n  zav-movie filter: %s\n' \
  "$(peak "$tool" filter -r "$rule" "$work/in4k.mp4" "$work/zav4k.mp4")"
printf '  ffmpeg:           %s\n' \
  "$(peak ffmpeg -loglevel error -y -i "$work/in4k.mp4" -vf "$chain" "${encode[@]}" "$work/ffmpeg4k.mp4")"
