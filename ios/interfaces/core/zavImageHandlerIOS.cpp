// The image handler for platform images: the source comes in upright at pixel resolution and the filtered
// result goes back out as a platform image with the source's scale.

#include "ios/interfaces/core/zavImageHandlerIOS.h"

#include <cmath>
#include <cstring>

#include "platform/image/zavImageIO.h"
#include "ios/interfaces/core/zavImageOrientation.h"
#include "ios/interfaces/core/zavImageTextures.h"
#include "source/common/zavLog.h"

namespace ZAV {

bool ZAVImageHandlerIOS::initWithUIImage(const std::shared_ptr<platform::PlatformImage>& image, bool keep,
                                         bool revert) {
    if (!image) return false;
    const double scale = image->scale();
    const platform::Size size = image->size();
    const double pw = std::trunc(size.width * scale), ph = std::trunc(size.height * scale);
    size_t bytes = 0;
    if (!(pw >= 1) || !(ph >= 1) || !platform::imageSizeAllowed(size_t(pw), size_t(ph), &bytes)) {
        ZAV_LOG_ERROR("ZAVImageHandlerIOS: cannot hold a picture of %gx%g pixels", pw, ph);
        return false;
    }
    const int w = int(pw), h = int(ph);
    m_imageScale = scale;
    if (m_pixelBuffer.empty() || w != m_width || h != m_height) {
        m_pixelBuffer.assign(bytes, 0);
        m_bufferLength = uint32_t(std::min<size_t>(bytes, UINT32_MAX));
        m_width = w;
        m_height = h;
    } else {
        // A reused buffer is cleared: a transparent picture must not show the last one.
        std::memset(m_pixelBuffer.data(), 0, m_pixelBuffer.size());
    }
    // The orientation transform in pixels: the bitmap and the drawn rectangle are in pixels.
    auto context = platform::BitmapContext::create(w, h, m_pixelBuffer.data(), size_t(w) * 4);
    if (!context) return false;
    context->concatCTM(zavOrientationTransformForSize(image->orientation(), w, h));
    const platform::Raster& raster = *image->raster();
    context->drawImage({0, 0, double(raster.width()), double(raster.height())}, raster);
    const bool ok = initWithRawBufferData(m_pixelBuffer.data(), w, h, 3, revert);
    if (!keep) {
        m_pixelBuffer.clear();
        m_pixelBuffer.shrink_to_fit();
    }
    return ok;
}

std::shared_ptr<platform::PlatformImage> ZAVImageHandlerIOS::resultUIImage() {
    if (!isLoaded() || m_width <= 0 || m_height <= 0) {
        ZAV_LOG_ERROR("ZAVImageHandlerIOS: no picture to return");
        return nullptr;
    }
    const size_t bytes = size_t(m_width) * size_t(m_height) * 4;
    std::vector<uint8_t> once;
    uint8_t* buffer = nullptr;
    if (m_pixelBuffer.size() == bytes) {
        buffer = m_pixelBuffer.data();
    } else {
        once.resize(bytes);
        buffer = once.data();
    }
    if (!readResultPixels(buffer, 3)) return nullptr;
    // The image gets its own copy: reusing the kept buffer never changes it.
    std::vector<uint8_t> pixels(buffer, buffer + bytes);
    return platform::PlatformImage::create(platform::Raster::create(m_width, m_height, std::move(pixels)),
                                           m_imageScale);
}

uint8_t* ZAVImageHandlerIOS::setKeepPixelBuffer(bool keep) {
    if (!keep) {
        m_pixelBuffer.clear();
        m_pixelBuffer.shrink_to_fit();
        m_bufferLength = 0;
        return nullptr;
    }
    const size_t bytes = size_t(std::max(m_width, 0)) * size_t(std::max(m_height, 0)) * 4;
    if (bytes == 0) return nullptr;
    if (m_pixelBuffer.size() != bytes || m_bufferLength != bytes) {
        m_pixelBuffer.assign(bytes, 0);
        m_bufferLength = uint32_t(bytes);
    }
    return m_pixelBuffer.data();
}

void ZAVImageHandlerIOS::runFilters() {
    if (m_filters.empty() || !m_targetTexture) {
        glFlush();
        return;
    }
    ZAVImageHandler::runFilters();
    glFinish();
}

void ZAVImageHandlerIOS::swapBuffers() {
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.get());
    swap(m_targetTexture, m_prevTexture);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_targetTexture.get(), 0);
}

}  // namespace ZAV
