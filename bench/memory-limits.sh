#!/usr/bin/env bash
# Peak memory and time of the programs on the inputs that the memory limits are about:
# a 16000x16000 PNG of about 1 MB (refused by the decoding budget), an 8192x8192 PNG
# (just within it), GIFs of 300 frames of 480x480 (10 s at 30 fps) and of 500 frames of
# 800x600 (20 s at 25 fps) through zav-anim (streamed: they must stay within 300 MB),
# and GIFs of a million 1x1 frames and of 131072 8x8 frames (refused at once).
# Prints one line per case: exit status, seconds, peak resident MB.
#   bench/memory-limits.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build}/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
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
png(16000, 16000, work + '/big.png')
png(8192, 8192, work + '/edge.png')
tiny_frames(1, 1000000, work + '/million.gif')
tiny_frames(8, 131072, work + '/k131.gif')
PY
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=480x480:rate=30 -t 10 "$work/300.gif"
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=800x600:rate=25 -t 20 "$work/20s.gif"

measure() {
  local name=$1
  shift
  local status=0
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || status=$?
  read -r seconds kb <"$work/time"
  printf '%-34s exit %d  %6.2f s  %6d MB  %s\n' "$name" "$status" "$seconds" $((kb / 1024)) \
    "$(grep -v '^$' "$work/err" | tail -1 | cut -c1-90)"
}
look="@adjust saturation 0.2"
measure "zav-filter 16000x16000 PNG" "$bin/zav-filter" -r "$look" "$work/big.png" "$work/out.png"
measure "zav-filter 8192x8192 PNG" "$bin/zav-filter" -r "$look" "$work/edge.png" "$work/out.png"
measure "zav-anim 300 frames 480x480" "$bin/zav-anim" -r "$look" "$work/300.gif" "$work/out.gif"
measure "zav-anim 500 frames 800x600" "$bin/zav-anim" -r "$look" "$work/20s.gif" "$work/out.gif"
measure "zav-anim 1000000 frames 1x1" "$bin/zav-anim" -r "$look" "$work/million.gif" "$work/out.gif"
measure "zav-anim 131072 frames 8x8" "$bin/zav-anim" -r "$look" "$work/k131.gif" "$work/out.gif"
