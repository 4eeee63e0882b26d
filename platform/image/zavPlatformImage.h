#pragma once
// The platform image: an immutable shared raster with a scale and an
// orientation. Its size in points is the raster's pixel size (exchanged for the
// quarter-turned orientations) divided by the scale.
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
#include <memory>
#include <string>
#include <vector>

#include "platform/image/zavBitmapContext.h"
#include "platform/image/zavImageIO.h"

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

struct Size {
    double width = 0.0;
    double height = 0.0;
};

class PlatformImage {
public:
    // Null when there is no raster or the scale is not positive.
    static std::shared_ptr<PlatformImage> create(std::shared_ptr<const Raster> raster, double scale = 1.0,
                                                 ImageOrientation orientation = ImageOrientation::Up);
    // Decodes a PNG or JPEG; its EXIF orientation (a PNG's eXIf chunk) becomes the image's. Null
    // with the reason in error on failure. A picture decoded from damaged data
    // is returned, its decoder's warning logged in the error frame and given in
    // warning (cleared for a clean read).
    static std::shared_ptr<PlatformImage> fromData(const uint8_t* data, size_t size, std::string* error = nullptr,
                                                   double scale = 1.0, std::string* warning = nullptr);
    static std::shared_ptr<PlatformImage> fromFile(const std::string& path, std::string* error = nullptr,
                                                   double scale = 1.0, std::string* warning = nullptr);

    const std::shared_ptr<const Raster>& raster() const { return m_raster; }
    double scale() const { return m_scale; }
    ImageOrientation orientation() const { return m_orientation; }
    // Size in points.
    Size size() const;

    // The raster with the orientation applied (a new raster; the raster itself when up).
    std::shared_ptr<const Raster> uprightRaster() const;

private:
    PlatformImage() = default;
    std::shared_ptr<const Raster> m_raster;
    double m_scale = 1.0;
    ImageOrientation m_orientation = ImageOrientation::Up;
};

// The image drawn upright, as straight-alpha RGBA; false (with the reason) when it has no pixels.
bool uprightStraight(const PlatformImage& image, RGBAImage& rgba, std::string* error);

// JPEG data of an image drawn upright (alpha dropped), quality 0..1; false on failure.
bool encodeImageJPEG(const PlatformImage& image, double quality, std::vector<uint8_t>& out, std::string* error);
bool encodeImagePNG(const PlatformImage& image, std::vector<uint8_t>& out, std::string* error);

}  // namespace platform
