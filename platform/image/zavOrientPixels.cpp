// Image orientations, and turning 4-byte pixels upright by one, in tiles (both the rows read and the rows written
// stay in cache, whatever the turn).

#include "platform/image/zavOrientPixels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace platform {

// EXIF values 2 to 8 map one to one; 1 and anything else, 0 or 9 say, fall to the default and come
// out upright.
ImageOrientation orientationFromExif(int exif) {
    switch (exif) {
        case 2: return ImageOrientation::UpMirrored;
        case 3: return ImageOrientation::Down;
        case 4: return ImageOrientation::DownMirrored;
        case 5: return ImageOrientation::LeftMirrored;
        case 6: return ImageOrientation::Right;
        case 7: return ImageOrientation::RightMirrored;
        case 8: return ImageOrientation::Left;
        default: return ImageOrientation::Up;
    }
}

ImageOrientation leftRightMirrored(ImageOrientation orientation) {
    switch (orientation) {
        case ImageOrientation::Up: return ImageOrientation::UpMirrored;
        case ImageOrientation::UpMirrored: return ImageOrientation::Up;
        case ImageOrientation::Down: return ImageOrientation::DownMirrored;
        case ImageOrientation::DownMirrored: return ImageOrientation::Down;
        // A quarter turn mirrored after turning is the other quarter turn's mirror.
        case ImageOrientation::Left: return ImageOrientation::RightMirrored;
        case ImageOrientation::RightMirrored: return ImageOrientation::Left;
        case ImageOrientation::Right: return ImageOrientation::LeftMirrored;
        case ImageOrientation::LeftMirrored: return ImageOrientation::Right;
    }
    // Reached only by a value outside the eight enumerators, which comes back unchanged.
    return orientation;
}

bool isQuarterTurned(ImageOrientation o) {
    return o == ImageOrientation::Left || o == ImageOrientation::Right || o == ImageOrientation::LeftMirrored ||
           o == ImageOrientation::RightMirrored;
}

std::vector<uint8_t> orientPixels(const uint8_t* pixels, int width, int height, ImageOrientation orientation,
                                  int* outWidth, int* outHeight) {
    // Signed and pointer-wide, so that the negative strides and products such as (ch - 1) * cw
    // below are worked out in one type.
    const std::ptrdiff_t cw = width, ch = height;
    const bool turned = isQuarterTurned(orientation);
    // A quarter turn swaps the sides: a stored 4 x 3 picture turned Right comes out 3 x 4.
    const int w = turned ? height : width, h = turned ? width : height;
    if (outWidth) *outWidth = w;
    if (outHeight) *outHeight = h;
    // Upright pixel (X, Y) is stored pixel base + X * sx + Y * sy.
    std::ptrdiff_t base = 0, sx = 1, sy = cw;
    switch (orientation) {
        case ImageOrientation::Down: base = (ch - 1) * cw + cw - 1, sx = -1, sy = -cw; break;
        case ImageOrientation::Left: base = cw - 1, sx = cw, sy = -1; break;
        // For example, with cw = 4 and ch = 3, upright (0, 0) reads stored index 8 (row 2, column
        // 0), and each step in X moves back 4, to row 1.
        case ImageOrientation::Right: base = (ch - 1) * cw, sx = -cw, sy = 1; break;
        case ImageOrientation::UpMirrored: base = cw - 1, sx = -1, sy = cw; break;
        case ImageOrientation::DownMirrored: base = (ch - 1) * cw, sx = 1, sy = -cw; break;
        case ImageOrientation::LeftMirrored: base = 0, sx = cw, sy = 1; break;
        case ImageOrientation::RightMirrored: base = (ch - 1) * cw + cw - 1, sx = -cw, sy = -1; break;
        default: break;
    }
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    // A zero width or height gives an empty result, and the pixels are never read.
    if (out.empty()) return out;
    // Upright is the identity mapping with stride cw = w, so one copy does it.
    if (orientation == ImageOrientation::Up) {
        std::memcpy(out.data(), pixels, out.size());
        return out;
    }
    // Each pixel moves as one 4-byte word; its channels are never looked at.
    const uint32_t* src = reinterpret_cast<const uint32_t*>(pixels);
    uint32_t* dst = reinterpret_cast<uint32_t*>(out.data());
    // A 64 x 64 tile touches at most 64 source rows or columns, so strided reads stay cached while
    // rows are written.
    constexpr int kTile = 64;
    for (int ty = 0; ty < h; ty += kTile) {
        const int yEnd = std::min(h, ty + kTile);
        for (int tx = 0; tx < w; tx += kTile) {
            const int xEnd = std::min(w, tx + kTile);
            for (int Y = ty; Y < yEnd; ++Y) {
                // Starts at the stored pixel for upright (tx, Y) and steps sx for each X.
                const uint32_t* s = src + base + std::ptrdiff_t(Y) * sy + std::ptrdiff_t(tx) * sx;
                uint32_t* d = dst + std::ptrdiff_t(Y) * w + tx;
                for (int X = tx; X < xEnd; ++X, s += sx) *d++ = *s;
            }
        }
    }
    return out;
}

}  // namespace platform
