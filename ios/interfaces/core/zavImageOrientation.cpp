// Drawing platform images upright: the transforms of the eight orientations and the upright copy of an image.

#include "ios/interfaces/core/zavImageOrientation.h"

#include <algorithm>
#include <cmath>

#include "source/common/zavLog.h"

namespace ZAV {

using platform::AffineTransform;
using platform::ImageOrientation;

// Quarter turns swap the sides: Left with 100 x 50 gives {0, 0, 50, 100}.
platform::Rect zavOrientedDrawRect(ImageOrientation orientation, double width, double height) {
    if (platform::isQuarterTurned(orientation)) return {0, 0, height, width};
    return {0, 0, width, height};
}

// The first switch rotates the raster about a corner moved by the output size; the second flips
// the mirrored cases along rect.width, which is h for the quarter turns. For Up, the identity is
// returned.
AffineTransform zavOrientationTransformForSize(ImageOrientation orientation, double w, double h) {
    // The raster is drawn into zavOrientedDrawRect(orientation, w, h); a mirror flips the
    // raster's own x axis, measured in the same units as that rectangle.
    const platform::Rect rect = zavOrientedDrawRect(orientation, w, h);
    AffineTransform t;
    switch (orientation) {
        case ImageOrientation::Down:
        // A half turn about (w, h): the raster's far corner lands at the origin, so for 100 x 50
        // the point (100, 50) maps to (0, 0).
        case ImageOrientation::DownMirrored: t = t.translated(w, h).rotated(M_PI); break;
        case ImageOrientation::Left:
        case ImageOrientation::LeftMirrored: t = t.translated(w, 0).rotated(M_PI / 2); break;
        case ImageOrientation::Right:
        case ImageOrientation::RightMirrored: t = t.translated(0, h).rotated(-M_PI / 2); break;
        default: break;
    }
    switch (orientation) {
        case ImageOrientation::UpMirrored:
        case ImageOrientation::DownMirrored:
        case ImageOrientation::LeftMirrored:
        // The mirror is applied after the rotation, in the raster's own frame, so it flips the
        // raster's x axis and not the output's.
        case ImageOrientation::RightMirrored: t = t.translated(rect.width, 0).scaled(-1, 1); break;
        default: break;
    }
    return t;
}

AffineTransform zavImageOrientationTransform(const ZAVPlatformImageRef& image) {
    if (!image) return AffineTransform::identity();
    const platform::Size size = image->size();
    // Sizes are truncated points, matching the integral bitmap sizes that callers create.
    return zavOrientationTransformForSize(image->orientation(), std::trunc(size.width), std::trunc(size.height));
}

ZAVPlatformImageRef zavUprightUIImage(const ZAVPlatformImageRef& image, double maxSide) {
    if (!image) return nullptr;
    const platform::Size size = image->size();
    // An upright image is only passed through when both sides are strictly below maxSide; a side
    // equal to maxSide is redrawn.
    if (image->orientation() == ImageOrientation::Up &&
        (maxSide < 1 || (size.width < maxSide && size.height < maxSide)))
        return image;
    AffineTransform t = zavImageOrientationTransform(image);
    double w = std::trunc(size.width), h = std::trunc(size.height);
    if (w < 1 || h < 1) {
        ZAV_LOG_ERROR("zavUprightUIImage: the picture is smaller than one point (%gx%g)", size.width, size.height);
        return nullptr;
    }
    if (maxSide >= 1) {
        // The smaller ratio fits the longer side: 400 x 200 points with maxSide 100 gives s = 0.25
        // and 100 x 50. A non-upright image smaller than maxSide is scaled up, for example 50 x 20
        // becomes 100 x 40.
        const float s = std::min(float(maxSide / h), float(maxSide / w));
        w = std::trunc(s * w);
        h = std::trunc(s * h);
        // Only the translation is in output units; the rotation and mirror parts of the matrix
        // stay valid at any size, so scaling tx and ty moves the transform to the new bitmap.
        t.tx *= s;
        t.ty *= s;
    }
    // Scaling and truncation can leave a side at 0, for example a 1000 x 1 picture fitted into
    // 100.
    if (!(w >= 1) || !(h >= 1)) {
        ZAV_LOG_ERROR("zavUprightUIImage: the upright picture would be empty (%gx%g)", w, h);
        return nullptr;
    }
    auto context = platform::BitmapContext::create(int(w), int(h));
    if (!context) return nullptr;
    context->concatCTM(t);
    context->drawImage(zavOrientedDrawRect(image->orientation(), w, h), *image->raster());
    // The result is a scale-1 image whose pixel size equals the computed w x h.
    return platform::PlatformImage::create(context->makeImage(), 1.0);
}

}  // namespace ZAV
