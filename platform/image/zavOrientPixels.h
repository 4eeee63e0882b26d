#pragma once
// Image orientations, and turning 4-byte pixels upright by one, in tiles (both
// the rows read and the rows written stay in cache, whatever the turn).
//
// Orientation values, in the platform's order, and what the viewer sees at
// displayed pixel (X, Y) of a raster w x h (ch = its height, cw = its width):
//   0 up             raster(X, Y)
//   1 down           raster(w-1-X, h-1-Y)
//   2 left           raster(cw-1-Y, X)        (shown turned a quarter anticlockwise)
//   3 right          raster(Y, ch-1-X)        (shown turned a quarter clockwise)
//   4 up mirrored    raster(w-1-X, Y)
//   5 down mirrored  raster(X, h-1-Y)
//   6 left mirrored  raster(Y, X)
//   7 right mirrored raster(cw-1-Y, ch-1-X)
// A file's EXIF orientation 1..8 maps to 0, 4, 1, 5, 6, 3, 7, 2.

#include <cstdint>
#include <vector>

namespace platform {

enum class ImageOrientation : int {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7,
};

// The image orientation for an EXIF orientation value (anything outside 1..8 is up).
ImageOrientation orientationFromExif(int exifOrientation);
// Left, right and their mirrors.
bool isQuarterTurned(ImageOrientation orientation);
// The orientation that shows the same pixels as this one, mirrored left to right.
ImageOrientation leftRightMirrored(ImageOrientation orientation);

// The pixels of a width x height picture stored in `orientation`, laid out
// upright; the upright size goes to outWidth and outHeight.
std::vector<uint8_t> orientPixels(const uint8_t* pixels, int width, int height, ImageOrientation orientation,
                                  int* outWidth, int* outHeight);

}  // namespace platform
