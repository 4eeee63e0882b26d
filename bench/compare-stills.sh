#!/usr/bin/env bash
# Whole-process comparison of still filtering at 12 megapixels: zav-filter next to
# ffmpeg, ImageMagick (convert) and libvips (vips), each reading a picture, raising
# its contrast by 1.2 about mid-grey and writing the result, JPEG to JPEG (quality
# 90) and PNG to PNG. The picture is the demo photograph scaled up to SIZE (4000x3000
# by default) with film-like noise added (photo-like content, not a synthetic pattern).
# Prints each wall time (best of RUNS) and zav-filter's ratio to each.
#   bench/compare-stills.sh [BUILD_DIR] [RUNS] [SIZE]
# ImageMagick and libvips come from Debian's imagemagick and libvips-tools packages;
# when missing they are installed (as root, unless ZAV_BENCH_NO_INSTALL=1 is set),
# else their rows are left out.
. "$(dirname "$0")/compare-common.sh" zav-filter "$@"
size=${3:-4000x3000}
if [ "$(dpkg-query -W -f='${Status}\n' imagemagick libvips-tools 2>/dev/null | grep -c 'install ok installed')" != 2 ]; then
  if [ "${ZAV_BENCH_NO_INSTALL:-0}" = 1 ]; then
    echo "imagemagick or libvips-tools is missing (ZAV_BENCH_NO_INSTALL=1: not installed); their rows are left out" >&2
  elif [ "$(id -u)" = 0 ]; then
    echo "installing imagemagick and libvips-tools for the comparison" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends imagemagick libvips-tools >/dev/null 2>&1 ||
      { apt-get update >/dev/null 2>&1 && apt-get install -y --no-install-recommends imagemagick libvips-tools >/dev/null 2>&1; } ||
      echo "could not install them; their rows are left out" >&2
  else
    echo "imagemagick or libvips-tools is missing (not root: not installed); their rows are left out" >&2
  fi
fi
convert=/usr/bin/convert   # Debian's ImageMagick (not a convert elsewhere on PATH)
[ -x "$convert" ] || convert=""
vips=$(command -v vips || true)

ffmpeg -loglevel error -y -i "$root/demo/photo.jpg" \
  -vf "scale=${size%x*}:${size#*x}:flags=bicubic,noise=alls=10:allf=t,format=rgb24" -frames:v 1 "$work/in.png"
ffmpeg -loglevel error -y -i "$work/in.png" -q:v 2 -frames:v 1 "$work/in.jpg"

row() {
  [ "$2" != 0 ] || return 0
  printf '  %-12s %7.3f s' "$1" "$2"; [ "$1" = zav-filter ] || printf '   zav-filter / %s: %s' "$1" "$(ratio "$zav" "$2")"
  echo
}

for ext in jpg png; do
  in="$work/in.$ext"
  if [ $ext = jpg ]; then q=(-q 90); ffq=(-q:v 3); imq=(-quality 90); vq="[Q=90]"; else q=(); ffq=(); imq=(); vq=""; fi
  zav=$(best "$tool" "${q[@]}" -r "@adjust contrast 1.2" "$in" "$work/zav.$ext")
  echo "$ext -> $ext, $size:"
  row zav-filter "$zav"
  t=$(best ffmpeg -loglevel error -y -i "$in" -vf "eq=contrast=1.2" "${ffq[@]}" -frames:v 1 "$work/ffmpeg.$ext")
  row ffmpeg "$t"
  if [ -n "$convert" ]; then
    t=$(best "$convert" "$in" -function polynomial 1.2,-0.1 "${imq[@]}" "$work/im.$ext")
    row ImageMagick "$t"
  fi
  if [ -n "$vips" ]; then
    t=$(best "$vips" linear --uchar -- "$in" "$work/vips.$ext$vq" 1.2 -25.5)
    row libvips "$t"
  fi
done
