#pragma once
// Moving pixels between platform images, RGBA buffers and GL textures.
//
// Functions that make textures need an OpenGL ES 2 context current on the
// calling thread. CPU pixel buffers exchanged with the engine are 8-bit RGBA,
// rows packed (width x 4 bytes), alpha premultiplied.

#include <GLES2/gl2.h>

#include <cstddef>
#include <cstdint>

#include "ios/interfaces/core/zavPlatformImageRef.h"

namespace ZAV {

struct ZAVTextureInfo {
    int width = 0;
    int height = 0;
    GLuint texture = 0;
};

// The image upright at its size in points; texture 0 (after a message) when no
// texture was made.
ZAVTextureInfo zavTextureFromUIImage(const ZAVPlatformImageRef& image);
// The raster as a texture at its pixel size, drawn through the caller's buffer
// (at least width x height x 4 bytes, cleared first) or one of its own; 0 for none.
GLuint zavTextureFromCGImage(const platform::Raster* image, uint8_t* buffer = nullptr);
// A platform image (scale 1) with a copy of the buffer's premultiplied RGBA
// pixels; null for anything but 8 bits per component or a buffer too short.
ZAVPlatformImageRef zavUIImageFromRGBABuffer(const uint8_t* buffer, int width, int height, int bitsPerComponent,
                                             size_t bytesPerRow);

}  // namespace ZAV
