#pragma once
// The image handler for platform images: the source comes in upright at pixel
// resolution and the filtered result goes back out as a platform image with the
// source's scale. A CPU copy of the pixels can be kept between the two.

#include <cstdint>
#include <memory>
#include <vector>

#include "source/common/zavImageHandler.h"
#include "platform/image/zavPlatformImage.h"

namespace ZAV {

class ZAVImageHandlerIOS : public ZAVImageHandler {
public:
    ZAVImageHandlerIOS() = default;
    ~ZAVImageHandlerIOS() override = default;

    // Sets the handler up from the image drawn upright; keep: keep the CPU pixel
    // buffer afterwards; revert: keep a copy of the source for reverting.
    bool initWithUIImage(const std::shared_ptr<platform::PlatformImage>& image, bool keep, bool revert);
    // The current result as a new image (it owns its pixels), or null when the
    // handler holds no picture.
    std::shared_ptr<platform::PlatformImage> resultUIImage();
    // false frees the kept buffer (returns null); true makes sure one of
    // width x height x 4 bytes exists and returns it.
    uint8_t* setKeepPixelBuffer(bool keep);

    void runFilters() override;
    void swapBuffers() override;

    double imageScale() const { return m_imageScale; }
    uint32_t bufferLength() const { return m_bufferLength; }

private:
    std::vector<uint8_t> m_pixelBuffer;  // empty: none
    uint32_t m_bufferLength = 0;
    double m_imageScale = 1.0;
};

}  // namespace ZAV
