#pragma once
// Drawing platform images upright: the transforms of the eight orientations and
// the upright copy of an image.

#include "platform/image/zavBitmapContext.h"
#include "ios/interfaces/core/zavPlatformImageRef.h"

namespace ZAV {

// The transform that draws the image's raster upright into a bitmap of its size in points.
platform::AffineTransform zavImageOrientationTransform(const ZAVPlatformImageRef& image);
// The same for a bitmap of width x height units (the displayed size in those units).
platform::AffineTransform zavOrientationTransformForSize(platform::ImageOrientation orientation, double width,
                                                         double height);
// The rectangle the raster is drawn into under those transforms: width x height,
// sides swapped for the quarter turns.
platform::Rect zavOrientedDrawRect(platform::ImageOrientation orientation, double width, double height);
// The image redrawn upright (scale 1); with maxSide >= 1 scaled so that its longer
// side is maxSide (an upright image already within maxSide is returned as it is).
// Null (after a message) when the result would be empty.
ZAVPlatformImageRef zavUprightUIImage(const ZAVPlatformImageRef& image, double maxSide);

}  // namespace ZAV
