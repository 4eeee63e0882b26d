#!/usr/bin/env python3
"""Writes the textures that the looks in docs/looks.md name (docs/gallery/assets/).

grain.png  128x128 film grain (grey noise around mid-grey)
paper.png  96x96 warm paper with faint fibres
lut.png    512x512 lookup table (8x8 tiles of 64x64): a cross-processed tone
map.png    256x32, 8 tiles of dots of rising size for the colour-mapping style
curve.png  256x1 curve row (red, green and blue curves): a faded film tone
Deterministic (fixed seed); standard library only.
"""
import random
import struct
import sys
import zlib
from pathlib import Path


def write_png(path, width, height, rows):
    # Each row with PNG's "Sub" filter: smooth ramps compress to little.
    def sub(row):
        return bytes([1] + [(row[i] - (row[i - 4] if i >= 4 else 0)) & 0xFF for i in range(len(row))])
    raw = b"".join(sub(row) for row in rows)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    Path(path).write_bytes(png)


def clamp(v):
    return max(0, min(255, int(round(v))))


def main(out):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    rnd = random.Random(14)
    rows = []
    for y in range(128):
        row = []
        for x in range(128):
            g = clamp(128 + rnd.gauss(0, 28))
            row += [g, g, g, 255]
        rows.append(row)
    write_png(out / "grain.png", 128, 128, rows)

    rows = []
    for y in range(96):
        row = []
        for x in range(96):
            fibre = 18 if rnd.random() < 0.03 else 0
            n = rnd.gauss(0, 6) - fibre
            row += [clamp(236 + n), clamp(222 + n), clamp(196 + n), 255]
        rows.append(row)
    write_png(out / "paper.png", 96, 96, rows)

    rows = []
    for y in range(512):
        row = []
        ty, gy = divmod(y, 64)
        for x in range(512):
            tx, rx = divmod(x, 64)
            r, g, b = rx / 63, gy / 63, (ty * 8 + tx) / 63
            # cross-processed: lifted blue shadows, warm highlights, more contrast in red
            r2 = r * r * (3 - 2 * r) * 0.9 + 0.08
            g2 = g * 0.95 + 0.03
            b2 = b * 0.7 + 0.18
            row += [clamp(r2 * 255), clamp(g2 * 255), clamp(b2 * 255), 255]
        rows.append(row)
    write_png(out / "lut.png", 512, 512, rows)

    # 8 tiles of 32x32 in a row: dots of rising size, dark to light.
    rows = []
    for y in range(32):
        row = []
        for x in range(256):
            tile, tx = divmod(x, 32)
            radius = 2 + tile * 2.2
            inside = (tx - 15.5) ** 2 + (y - 15.5) ** 2 <= radius * radius
            v = 235 if inside else 25
            row += [v, clamp(v * 0.92), clamp(v * 0.8), 255]
        rows.append(row)
    write_png(out / "map.png", 256, 32, rows)

    # One row of 256: each channel's output for the input at that column. Faded
    # film: blacks lifted (bluer), highlights held back (warmer), a gentle S in between.
    row = []
    for x in range(256):
        t = x / 255
        s = t * t * (3 - 2 * t) * 0.6 + t * 0.4
        row += [clamp(18 + s * 232), clamp(12 + s * 228), clamp(34 + s * 196), 255]
    write_png(out / "curve.png", 256, 1, [row])


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "docs/gallery/assets")
