#pragma once
// An image context: a bitmap of a size in points (times a scale) whose user
// space has y pointing down, as views see it. drawImage draws a platform image
// upright into a rectangle; drawRaster draws raw pixels the bitmap's way (y up),
// which shows them upside down in this space.

#include <memory>

#include "platform/image/zavBitmapContext.h"
#include "platform/image/zavPlatformImage.h"

namespace platform {

class ImageContext {
public:
    // Null for an empty or too large size.
    static std::unique_ptr<ImageContext> create(Size size, double scale = 1.0);

    BitmapContext& bitmap() { return *m_bitmap; }
    // Transforms in user space (the platform's order: applied to coordinates first).
    void translate(double x, double y) { m_bitmap->concatCTM(AffineTransform::makeTranslation(x, y)); }
    void rotate(double radians) { m_bitmap->concatCTM(AffineTransform::makeRotation(radians)); }
    void scale(double sx, double sy) { m_bitmap->concatCTM(AffineTransform::makeScale(sx, sy)); }

    void drawImage(const PlatformImage& image, const Rect& rect);
    void drawRaster(const Raster& raster, const Rect& rect) { m_bitmap->drawImage(rect, raster); }
    // The picture drawn so far, at the context's scale.
    std::shared_ptr<PlatformImage> makeImage() const;

private:
    std::unique_ptr<BitmapContext> m_bitmap;
    double m_scale = 1.0;
};

}  // namespace platform
