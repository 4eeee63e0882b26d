#pragma once
// Turning 4-byte pixels upright by an image orientation, in tiles (both the
// rows read and the rows written stay in cache, whatever the turn).

#include <cstdint>
#include <vector>

#include "platform/image/zavPlatformImage.h"

namespace platform {

// The pixels of a width x height picture stored in `orientation`, laid out
// upright; the upright size goes to outWidth and outHeight.
std::vector<uint8_t> orientPixels(const uint8_t* pixels, int width, int height, ImageOrientation orientation,
                                  int* outWidth, int* outHeight);

}  // namespace platform
