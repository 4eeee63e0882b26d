#!/usr/bin/env bash
# `zav-movie filter` next to ffmpeg at equal settings, as whole processes.
#
# The clip (CLIP in the environment, SECONDS long, 30 fps, with a tone, at SIZE: 720p, 1080p,
# 4k or WxH), coded in BT.709 at limited range and tagged so, as HD video is:
#   film   (the default) like filmed footage: the demo photograph (demo/photo.jpg) panned
#          and zoomed in slowly, with a fine grain that changes every frame, coded at CRF 14
#          (about what a camera writes);
#   noise  testsrc2 with strong grain, near-lossless (CRF 8): mostly noise, which the look
#          thins more than ffmpeg's chain does, so x264 has far less to code on our side.
#          The PSNR goal below is measured on it.
#
# Speed: the clip through the 5-step look
#   @curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9 @adjust brightness 0.05
# and through ffmpeg's comparable chain (curves, eq, vignette at PI/5, eq), both encoding as zav-movie
# filter does: x264 preset medium, CRF 18, yuv420p, AAC 128 kb/s. The runs alternate (zav,
# ffmpeg, zav, ...); printed are each side's best and median wall time, median CPU time (user
# and system, all threads), output size and video bit rate, the load average (before and
# after) and the ratios. A ratio is counted only where the two outputs are within 15% of each
# other in size: x264 is most of the work on both sides, and its work grows with what is
# left to code, so a side whose output is much smaller has had an easier encode, not a faster
# road. With CPUS (a taskset core list such as 0-3) both sides run on those cores alone, which
# keeps a comparison fair on a machine busy with other work.
#
# Quality: the same clip through an identity treatment on both sides (@adjust exposure 0;
# ffmpeg's null filter) at the same settings, each side's PSNR against the clip itself.
# ffmpeg's null filter keeps the decoded YUV as it is, while zav-movie filter (like ffmpeg's
# look chain, whose curves work on RGB) goes through RGB: ffmpeg through planar RGB and back is
# printed beside it. Both sides' conversions to RGB and back use BT.709. (Coded in ffmpeg's
# default BT.601 but left untagged, as it once was, HD reads as BT.709 everywhere but in
# ffmpeg: its saturated bars then fall outside the RGB cube for zav alone.)
#
# Memory: the peak resident size of zav-movie filter (and of ffmpeg) on a 4-second
# 3840x2160 testsrc2 clip with the 5-step look (MEMORY_SECONDS and MEMORY_SIZE in the
# environment change its length and size).
#
#   bench/compare-movie-filter.sh [BUILD_DIR] [RUNS] [SECONDS] [SIZE] [CPUS]
#
# PARTS (in the environment) picks what runs: any of "time psnr memory" (all by default).
. "$(dirname "$0")/compare-common.sh" zav-movie "$@"
seconds=${3:-10}
size=${4:-1080p}
cpus=${5:-}
parts=${PARTS:-time psnr memory}
clip=${CLIP:-film}
command -v /usr/bin/time >/dev/null || { echo "GNU time is needed (Debian's time package)" >&2; exit 1; }
case "$size" in
  720p) size=1280x720 ;;
  1080p) size=1920x1080 ;;
  4k|4K|2160p) size=3840x2160 ;;
  *x*) ;;
  *) echo "SIZE is 720p, 1080p, 4k or WxH, not $size" >&2; exit 1 ;;
esac
width=${size%x*} height=${size#*x}
# Both sides on the given cores, or as they are.
pin=()
if [ -n "$cpus" ]; then
  command -v taskset >/dev/null || { echo "taskset is needed for CPUS (util-linux)" >&2; exit 1; }
  pin=(taskset -c "$cpus")
fi
load() { cut -d' ' -f1-3 /proc/loadavg; }
wants() { case " $parts " in *" $1 "*) return 0 ;; esac; return 1; }

rule='@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9 @adjust brightness 0.05'
# vignette's angle PI/5 darkens as @vignette 0.2 0.9 does (the corners to about 0.44, the
# frames' mean levels alike); its default, PI/4, takes the corners to 0.25.
chain='curves=all=0/0 0.502/0.627 1/1,eq=saturation=1.3:contrast=1.1,vignette=angle=PI/5,eq=brightness=0.05'
encode=(-c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p -c:a aac -b:a 128k)
tags=(-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv)
coding=scale=out_color_matrix=bt709:out_range=tv,format=yuv420p

case "$clip" in
  film)
    label="like filmed footage (the demo photograph panned and zoomed, fine grain)"
    echo "making the ${seconds}-second $size clip $label..." >&2
    # Scaled to cover the frame and zoomed in from 1.15 to 1.4 times over the clip, the
    # frame's window drifting across it on two slow swings; a grain new each frame, of up to
    # 4 levels in luma and 2 in chroma.
    zoom="(1.15+0.25*t/$seconds)"
    ffmpeg -loglevel error -y -loop 1 -framerate 30 -i "$root/demo/photo.jpg" \
      -f lavfi -i "sine=frequency=440:duration=$seconds" -t "$seconds" \
      -vf "scale=w='2*trunc(max($width,$height*iw/ih)*$zoom/2)':h=-2:eval=frame,crop=$width:$height:x='(iw-$width)*(0.5+0.45*sin(0.7*t))':y='(ih-$height)*(0.5+0.45*cos(0.5*t))',$coding,noise=c0s=4:c0f=t:c1s=2:c1f=t:c2s=2:c2f=t" \
      "${tags[@]}" -c:v libx264 -preset veryfast -crf 14 -pix_fmt yuv420p -c:a aac "$work/in.mp4"
    ;;
  noise)
    label="of noise (testsrc2 with strong grain, near-lossless)"
    echo "making the ${seconds}-second $size clip $label..." >&2
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=30:duration=$seconds" \
      -f lavfi -i "sine=frequency=440:duration=$seconds" -vf "$coding,noise=alls=12:allf=t" \
      "${tags[@]}" -c:v libx264 -preset veryfast -crf 8 -pix_fmt yuv420p -c:a aac "$work/in.mp4"
    ;;
  *) echo "CLIP is film or noise, not $clip" >&2; exit 1 ;;
esac

# One run: "WALL CPU" in seconds (CPU: user and system time of all its threads); "0 0"
# (and the reason on stderr) when it fails.
once() {
  /usr/bin/time -f '%e %U %S' -o "$work/times" "$@" >/dev/null 2>"$work/err" ||
    { echo "failed: $* ($(tr '\r' '\n' <"$work/err" | tail -n 3))" >&2; echo "0 0"; return; }
  awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$work/times"
}
# The smallest and the median of the numbers given (failed runs, 0, left out); 0 when none.
smallest() { printf '%s\n' "$@" | grep -v '^0$' | sort -g | head -n 1 | grep . || echo 0; }
median() {
  printf '%s\n' "$@" | grep -v '^0$' | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
frames() { ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
bytes() { stat -c %s "$1" 2>/dev/null || echo 0; }
# The video stream's bit rate in Mb/s.
mbps() {
  ffprobe -v error -select_streams v -show_entries stream=bit_rate -of csv=p=0 "$1" |
    awk '{ printf "%.1f", $1 / 1e6 }'
}
# Whether two sizes are within 15% of each other (the larger at most 1.15 times the smaller).
alike() { [ "$1" -gt 0 ] && [ "$2" -gt 0 ] && [ "$(echo "($1 > $2 && $1 <= 1.15 * $2) || ($2 >= $1 && $2 <= 1.15 * $1)" | bc -l)" = 1 ]; }
if wants time; then
  zavw=() zavc=() ffw=() ffc=()
  load_before=$(load)
  for i in $(seq "$runs"); do
    rm -f "$work/zav.mp4" "$work/ffmpeg.mp4"
    read -r w c < <(once "${pin[@]}" "$tool" filter -r "$rule" "$work/in.mp4" "$work/zav.mp4"); zavw+=("$w"); zavc+=("$c")
    read -r w c < <(once "${pin[@]}" ffmpeg -loglevel error -y -i "$work/in.mp4" -vf "$chain" "${encode[@]}" "$work/ffmpeg.mp4"); ffw+=("$w"); ffc+=("$c")
    echo "run $i: zav-movie filter ${zavw[-1]} s (CPU ${zavc[-1]} s), ffmpeg ${ffw[-1]} s (CPU ${ffc[-1]} s) (load $(load))" >&2
  done
  zb=$(smallest "${zavw[@]}") zm=$(median "${zavw[@]}") zc=$(median "${zavc[@]}")
  fb=$(smallest "${ffw[@]}") fm=$(median "${ffw[@]}") fc=$(median "${ffc[@]}")
  zs=$(bytes "$work/zav.mp4") fs=$(bytes "$work/ffmpeg.mp4")
  printf 'look, %s, %s s clip %s; x264 medium CRF 18 on both sides, %s runs alternating%s:\n' "$size" "$seconds" "$label" "$runs" \
    "${cpus:+, both on cores $cpus}"
  printf '  zav-movie filter: best %.2f s, median %.2f s, CPU %.1f s; %.1f MB, video %s Mb/s (%s frames)\n' \
    "$zb" "$zm" "$zc" "$(echo "$zs / 1000000" | bc -l)" "$(mbps "$work/zav.mp4")" "$(frames "$work/zav.mp4")"
  printf '  ffmpeg:           best %.2f s, median %.2f s, CPU %.1f s; %.1f MB, video %s Mb/s (%s frames)\n' \
    "$fb" "$fm" "$fc" "$(echo "$fs / 1000000" | bc -l)" "$(mbps "$work/ffmpeg.mp4")" "$(frames "$work/ffmpeg.mp4")"
  printf '  sizes zav-movie filter / ffmpeg: %s\n' "$(ratio "$zs" "$fs")"
  if alike "$zs" "$fs"; then
    printf '  ratio zav-movie filter / ffmpeg: time %s best, %s median; CPU %s\n' \
      "$(ratio "$zb" "$fb")" "$(ratio "$zm" "$fm")" "$(ratio "$zc" "$fc")"
  else
    printf '  no ratio: the outputs differ by more than 15%% in size, so the encoders had unlike work\n'
  fi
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
  printf 'identity treatment, PSNR against the clip (%s):\n  zav-movie filter: %s dB\n  ffmpeg:           %s dB\n' \
    "$clip" "$(psnr "$work/zav-id.mp4")" "$(psnr "$work/ffmpeg-id.mp4")"
  printf '  ffmpeg through RGB (gbrp, BT.709): %s dB\n' "$(psnr "$work/ffmpeg-rgb.mp4")"
fi

wants memory || exit 0
memory_seconds=${MEMORY_SECONDS:-4}
memory_size=${MEMORY_SIZE:-3840x2160}
echo "making the ${memory_seconds}-second $memory_size clip..." >&2
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$memory_size:rate=30:duration=$memory_seconds" \
  -f lavfi -i "sine=frequency=440:duration=$memory_seconds" -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p \
  -c:a aac "$work/in4k.mp4"
# Peak resident size of the command in MB.
peak() {
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>"$work/err" || { echo "failed: $(head -c 300 "$work/err")"; return; }
  echo "$(( $(tail -n 1 "$work/rss") / 1024 )) MB"
}
rm -f "$work/zav4k.mp4" "$work/ffmpeg4k.mp4"
printf 'peak memory, %s s %s with the look:\n  zav-movie filter: %s\n' "$memory_seconds" "$memory_size" \
  "$(peak "$tool" filter -r "$rule" "$work/in4k.mp4" "$work/zav4k.mp4")"
printf '  ffmpeg:           %s\n' \
  "$(peak ffmpeg -loglevel error -y -i "$work/in4k.mp4" -vf "$chain" "${encode[@]}" "$work/ffmpeg4k.mp4")"
