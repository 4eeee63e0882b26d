// An image context: a bitmap of a size in points (times a scale) whose user space has y pointing down, as
// views see it.

#include "platform/ui/zavImageContext.h"

#include <cmath>

namespace platform {

std::unique_ptr<ImageContext> ImageContext::create(Size size, double scale) {
    if (!(scale > 0) || !std::isfinite(size.width * scale) || !std::isfinite(size.height * scale)) return nullptr;
    const double w = std::round(size.width * scale), h = std::round(size.height * scale);
    if (!(w >= 1) || !(h >= 1) || w > 1e9 || h > 1e9) return nullptr;
    auto bitmap = BitmapContext::create(int(w), int(h));
    if (!bitmap) return nullptr;
    std::unique_ptr<ImageContext> ctx(new ImageContext());
    ctx->m_scale = scale;
    // y down in points: device y = height - scale * y.
    bitmap->concatCTM(AffineTransform{scale, 0, 0, -scale, 0, h});
    ctx->m_bitmap = std::move(bitmap);
    return ctx;
}

void ImageContext::drawImage(const PlatformImage& image, const Rect& rect) {
    auto raster = image.uprightRaster();
    if (!raster) return;
    const AffineTransform saved = m_bitmap->ctm();
    // Flip about the rectangle so that the picture's top row is at the rectangle's top.
    m_bitmap->concatCTM(AffineTransform{1, 0, 0, -1, 0, 2 * rect.y + rect.height});
    m_bitmap->drawImage(rect, *raster);
    m_bitmap->setCTM(saved);
}

std::shared_ptr<PlatformImage> ImageContext::makeImage() const {
    return PlatformImage::create(m_bitmap->makeImage(), m_scale);
}

}  // namespace platform
