#pragma once
// The platform image: an immutable shared raster with a scale and an
// orientation. Its size in points is the raster's pixel size (exchanged for the
// quarter-turned orientations) divided by the scale. The orientations are in
// zavOrientPixels.h.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/zavBitmapContext.h"
#include "platform/image/zavImageIO.h"
#include "platform/image/zavOrientPixels.h"

namespace platform {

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

// Decodes PNG or JPEG data (see decodeImage) as straight-alpha RGBA turned upright by its
// EXIF orientation (a PNG's eXIf chunk too): the colour under every alpha as the file
// holds it. Damaged data gives what could be decoded, with the decoder's warning.
bool decodeImageUpright(const uint8_t* data, size_t size, RGBAImage& out, std::string* error);

// The image drawn upright, as straight-alpha RGBA; false (with the reason) when it has no pixels.
bool uprightStraight(const PlatformImage& image, RGBAImage& rgba, std::string* error);

// JPEG data of an image drawn upright (alpha dropped), quality 0..1; false on failure.
bool encodeImageJPEG(const PlatformImage& image, double quality, std::vector<uint8_t>& out, std::string* error);
bool encodeImagePNG(const PlatformImage& image, std::vector<uint8_t>& out, std::string* error);

}  // namespace platform
