// Moving pixels between platform images, RGBA buffers and GL textures.

#include "ios/interfaces/core/zavImageTextures.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/image/zavBitmapContext.h"
#include "source/common/zavGLFunctions.h"
#include "platform/image/zavImageIO.h"
#include "ios/interfaces/core/zavImageOrientation.h"
#include "source/common/zavLog.h"

namespace ZAV {

// Width and height are set before any failure, so on failure a caller still gets the size
// alongside texture 0. The size is in points without the image's scale, so a scale-2 image is
// drawn down to half its pixel width and height.
ZAVTextureInfo zavTextureFromUIImage(const ZAVPlatformImageRef& image) {
    ZAVTextureInfo info;
    if (!image) return info;
    const platform::Size size = image->size();
    info.width = static_cast<int>(size.width);
    info.height = static_cast<int>(size.height);
    if (info.width < 1 || info.height < 1) {
        ZAV_LOG_ERROR("zavTextureFromUIImage: the picture is smaller than one point (%gx%g)", size.width,
                      size.height);
        return info;
    }
    size_t bytes = 0;
    std::vector<uint8_t> buffer;
    // A size that imageSizeAllowed refuses, or an allocation that throws, both leave the buffer
    // empty and end with the same message.
    try {
        if (platform::imageSizeAllowed(size_t(info.width), size_t(info.height), &bytes)) buffer.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        buffer.clear();
    }
    if (buffer.empty()) {
        ZAV_LOG_INFO("❌Alloc buffer failed!!");
        return info;
    }
    auto context = platform::BitmapContext::create(info.width, info.height, buffer.data(), size_t(info.width) * 4);
    if (!context) return info;
    // No interpolation, since the raster may be drawn down to point size.
    context->setInterpolationQuality(platform::InterpolationQuality::None);
    // The transform comes from the image's truncated point size, which matches info.width x
    // info.height and the draw rectangle below.
    context->concatCTM(zavImageOrientationTransform(image));
    context->drawImage(zavOrientedDrawRect(image->orientation(), info.width, info.height), *image->raster());
    // The buffer is local and freed on return, so the texture is made while the pixels are still
    // there.
    info.texture = zavCreateTextureFromBuffer(buffer.data(), info.width, info.height, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0,
                                              GL_LINEAR, GL_CLAMP_TO_EDGE);
    ZAV_REPORT_GL_ERRORS("genTexture");
    return info;
}

// No orientation is applied; the raster is drawn as stored, at its pixel size. A caller's buffer
// must hold w x h x 4 bytes, because it is cleared and drawn into across that full length.
GLuint zavTextureFromCGImage(const platform::Raster* image, uint8_t* buffer) {
    if (!image) return 0;
    const int w = image->width(), h = image->height();
    const size_t bytes = size_t(w) * size_t(h) * 4;
    std::vector<uint8_t> own;
    if (!buffer) {
        own.resize(bytes);
        buffer = own.data();
    }
    // Clearing first keeps transparent areas of the raster from showing old contents of a reused
    // caller buffer.
    std::memset(buffer, 0, bytes);
    auto context = platform::BitmapContext::create(w, h, buffer, size_t(w) * 4);
    if (!context) return 0;
    context->drawImage({0, 0, double(w), double(h)}, *image);
    return zavCreateTextureFromBuffer(buffer, w, h, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR, GL_CLAMP_TO_EDGE);
}

ZAVPlatformImageRef zavUIImageFromRGBABuffer(const uint8_t* buffer, int width, int height, int bitsPerComponent,
                                             size_t bytesPerRow) {
    // bytesPerRow may exceed width x 4, which allows padded rows, but it may not be shorter.
    if (!buffer || bitsPerComponent != 8 || width <= 0 || height <= 0 || bytesPerRow < size_t(width) * 4 ||
        !platform::imageSizeAllowed(size_t(width), size_t(height))) {
        ZAV_LOG_ERROR("zavUIImageFromRGBABuffer: unusable buffer (%dx%d, %d bits, %zu bytes per row)", width, height,
                      bitsPerComponent, bytesPerRow);
        return nullptr;
    }
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    // Rows are packed while copying: with width 3 and bytesPerRow 16, each row copies 12 bytes and
    // skips 4 bytes of padding.
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + size_t(y) * size_t(width) * 4, buffer + size_t(y) * bytesPerRow,
                    size_t(width) * 4);
    return platform::PlatformImage::create(platform::Raster::create(width, height, std::move(pixels)), 1.0);
}

}  // namespace ZAV
