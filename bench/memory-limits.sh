#!/usr/bin/env bash
# Peak memory and time of the programs on the inputs that the memory limits are about:
# a 16000x16000 PNG of about 1 MB (refused by the decoding budget), an 8192x8192 PNG
# (just within it), GIFs of 300 frames of 480x480 (10 s at 30 fps) and of 500 frames of
# 800x600 (20 s at 25 fps) through zav-anim (streamed: they must stay within 300 MB),
# and GIFs of a million 1x1 frames and of 131072 8x8 frames (refused at once).
# Prints one line per case: exit status, seconds, peak resident MB.
#   bench/memory-limits.sh [BUILD_DIR] [small]
# With "small" every case keeps its outcome (refused or written) at a tiny size, for a
# quick check that the script runs: 8193x8193 (just over the budget) and 64x64 PNGs, GIFs
# of 10 frames of 48x48 and 80x60, and of 10001 frames (just past the frame limit).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build}/bin
size=${2:-full}
case "$size" in
  full) big=16000 edge=8192 many=1000000 tiny=131072 gifs=(480x480:30:10 800x600:25:20) ;;
  small) big=8193 edge=64 many=10001 tiny=10001 gifs=(48x48:10:1 80x60:10:1) ;;
  *) echo "memory-limits: the size is full or small, not $size" >&2; exit 1 ;;
esac
command -v /usr/bin/time >/dev/null || { echo "memory-limits: GNU time is needed (Debian's time package)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$big" "$edge" "$many" "$tiny" <<'PY'
import struct, sys, zlib
work = sys.argv[1]
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
def png(width, height, path):
    packer = zlib.compressobj(9)
    row = b'\0' * (1 + width * 4)
    data = b''.join(packer.compress(row) for _ in range(height)) + packer.flush()
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', data) + chunk(b'IEND', b''))
def tiny_frames(side, frames, path):
    # 2-bit LZW per pixel: clear (4), index 0; then end of information (5).
    codes = [4, 0] * (side * side) + [5]
    bits = nbits = 0
    packed = bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += 3
        while nbits >= 8:
            packed.append(bits & 255)
            bits >>= 8
            nbits -= 8
    if nbits:
        packed.append(bits & 255)
    blocks = b''.join(bytes([len(packed[i:i + 255])]) + packed[i:i + 255] for i in range(0, len(packed), 255))
    frame = b'\x2c' + struct.pack('<HHHHB', 0, 0, side, side, 0) + b'\x02' + blocks + b'\0'
    with open(path, 'wb') as f:
        f.write(b'GIF89a' + struct.pack('<HHBBB', side, side, 0x80, 0, 0) + b'\0\0\0\xff\xff\xff' + frame * frames + b';')
big, edge, many, tiny = (int(v) for v in sys.argv[2:6])
png(big, big, work + '/big.png')
png(edge, edge, work + '/edge.png')
tiny_frames(1, many, work + '/many.gif')
tiny_frames(8, tiny, work + '/tiny.gif')
PY
# Each GIF as SIZE:RATE:SECONDS.
names=()
for gif in "${gifs[@]}"; do
  IFS=: read -r gsize rate seconds <<<"$gif"
  ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=$gsize:rate=$rate" -t "$seconds" "$work/$gsize.gif"
  names+=("zav-anim $((rate * seconds)) frames $gsize:$work/$gsize.gif")
done

measure() {
  local name=$1
  shift
  local status=0
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || status=$?
  # The figures are the last line: a program that fails has GNU time write
  # "Command exited with non-zero status N" before them.
  read -r seconds kb < <(tail -n 1 "$work/time")
  printf '%-34s exit %d  %6.2f s  %6d MB  %s\n' "$name" "$status" "$seconds" $((kb / 1024)) \
    "$(grep -v '^$' "$work/err" | tail -1 | cut -c1-90)"
}
look="@adjust saturation 0.2"
measure "zav-filter ${big}x$big PNG" "$bin/zav-filter" -r "$look" "$work/big.png" "$work/out.png"
measure "zav-filter ${edge}x$edge PNG" "$bin/zav-filter" -r "$look" "$work/edge.png" "$work/out.png"
for entry in "${names[@]}"; do
  measure "${entry%%:*}" "$bin/zav-anim" -r "$look" "${entry#*:}" "$work/out.gif"
done
measure "zav-anim $many frames 1x1" "$bin/zav-anim" -r "$look" "$work/many.gif" "$work/out.gif"
measure "zav-anim $tiny frames 8x8" "$bin/zav-anim" -r "$look" "$work/tiny.gif" "$work/out.gif"
