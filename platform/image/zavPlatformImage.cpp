// The platform image: an immutable shared raster with a scale and an orientation.

#include "platform/image/zavPlatformImage.h"

#include <new>

#include "platform/image/zavExif.h"
#include "platform/files/zavFileOps.h"
#include "platform/image/zavImageIO.h"
#include "source/common/zavLog.h"
#include "platform/image/zavOrientPixels.h"

namespace platform {

std::shared_ptr<PlatformImage> PlatformImage::create(std::shared_ptr<const Raster> raster, double scale,
                                                     ImageOrientation orientation) {
    // Written as !(scale > 0.0) so that a NaN scale is refused along with zero and negative ones.
    if (!raster || !(scale > 0.0)) return nullptr;
    // Built with new rather than make_shared because the constructor is private.
    std::shared_ptr<PlatformImage> image(new PlatformImage());
    image->m_raster = std::move(raster);
    image->m_scale = scale;
    const int o = static_cast<int>(orientation);
    // An orientation whose value lies outside 0..7 (an integer cast into the enum) becomes Up, so
    // size() and uprightRaster() only ever see a value in that range.
    image->m_orientation = o >= 0 && o <= 7 ? orientation : ImageOrientation::Up;
    return image;
}

std::shared_ptr<PlatformImage> PlatformImage::fromData(const uint8_t* data, size_t size, std::string* error,
                                                       double scale, std::string* warning) {
    if (warning) warning->clear();
    RGBAImage decoded;
    std::string why;
    // Every failure goes through here, so the logged reason and the one given in error are always
    // the same.
    auto fail = [&](const std::string& reason) -> std::shared_ptr<PlatformImage> {
        ZAV_LOG_ERROR("PlatformImage: cannot read the picture: %s", reason.c_str());
        if (error) *error = reason;
        return nullptr;
    };
    if (!data || size == 0) return fail("no image data");
    // A picture within the decoding budget can still be more than this process gets:
    // that is a load that fails with the reason, never an end of the process.
    try {
        // On failure decodeImage leaves its reason in why, which becomes the error.
        if (!decodeImage(data, size, decoded, &why)) return fail(why);
        // A damaged picture is still shown, but never passed off as sound.
        if (!decoded.warning.empty())
            ZAV_LOG_ERROR("PlatformImage: the picture's data is damaged: %s", decoded.warning.c_str());
        // Set even when empty, so a clean read leaves warning cleared.
        if (warning) *warning = decoded.warning;
        // Premultiplied in place and handed over: one full-size copy, not two.
        for (size_t i = 0; i + 3 < decoded.pixels.size(); i += 4) {
            const unsigned a = decoded.pixels[i + 3];
            if (a == 255) continue;
            for (size_t k = 0; k < 3; ++k) decoded.pixels[i + k] = uint8_t((decoded.pixels[i + k] * a + 127) / 255);
        }
        // A null raster is reported as too large; the pixels have already been moved out of
        // decoded.
        auto raster = Raster::create(decoded.width, decoded.height, std::move(decoded.pixels));
        if (!raster) return fail("image too large");
        // A JPEG's EXIF orientation, or a PNG's (its eXIf chunk).
        return create(std::move(raster), scale, orientationFromExif(readExifOrientation(data, size)));
    } catch (const std::bad_alloc&) {
        // Catches allocation failure anywhere in the decode, the premultiplying or the raster's
        // creation.
        return fail("not enough memory for the picture");
    }
}

std::shared_ptr<PlatformImage> PlatformImage::fromFile(const std::string& path, std::string* error, double scale,
                                                       std::string* warning) {
    if (warning) warning->clear();
    std::vector<uint8_t> bytes;
    std::string why;
    if (!readFile(path, bytes, &why)) {
        ZAV_LOG_ERROR("PlatformImage: cannot read \"%s\": %s", path.c_str(), why.c_str());
        if (error) *error = why;
        return nullptr;
    }
    // fromData clears warning again, so the earlier clear only matters when the file cannot be
    // read.
    return fromData(bytes.data(), bytes.size(), error, scale, warning);
}

// Example: a 400×300 raster in a quarter-turned orientation at scale 2 gives 150×200 points.
Size PlatformImage::size() const {
    double w = m_raster->width(), h = m_raster->height();
    if (isQuarterTurned(m_orientation)) std::swap(w, h);
    return {w / m_scale, h / m_scale};
}

std::shared_ptr<const Raster> PlatformImage::uprightRaster() const {
    // Up hands back the same shared raster; any other orientation makes a new one.
    if (m_orientation == ImageOrientation::Up) return m_raster;
    int w = 0, h = 0;
    std::vector<uint8_t> out =
        orientPixels(m_raster->pixels(), m_raster->width(), m_raster->height(), m_orientation, &w, &h);
    return Raster::create(w, h, std::move(out));
}

// Unlike fromData, this gives straight alpha with the orientation applied to the pixels
// themselves. When decoding fails, the orientation is never read.
bool decodeImageUpright(const uint8_t* data, size_t size, RGBAImage& out, std::string* error) {
    if (!decodeImage(data, size, out, error)) return false;
    const ImageOrientation orientation = orientationFromExif(readExifOrientation(data, size));
    if (orientation != ImageOrientation::Up) {
        int width = 0, height = 0;
        // For the quarter-turned orientations orientPixels gives back the width and height
        // exchanged.
        out.pixels = orientPixels(out.pixels.data(), out.width, out.height, orientation, &width, &height);
        out.width = width;
        out.height = height;
    }
    return true;
}

bool uprightStraight(const PlatformImage& image, RGBAImage& rgba, std::string* error) {
    auto upright = image.uprightRaster();
    // This also covers a null raster from uprightRaster when the oriented one cannot be created.
    if (!upright) {
        if (error) *error = "no pixels";
        return false;
    }
    rgba.width = upright->width();
    rgba.height = upright->height();
    rgba.pixels = upright->unpremultiplied();
    return true;
}

bool encodeImageJPEG(const PlatformImage& image, double quality, std::vector<uint8_t>& out, std::string* error) {
    RGBAImage rgba;
    // The encoder is only called once upright pixels have been obtained.
    return uprightStraight(image, rgba, error) && encodeJPEG(rgba, quality, out, error);
}

bool encodeImagePNG(const PlatformImage& image, std::vector<uint8_t>& out, std::string* error) {
    RGBAImage rgba;
    return uprightStraight(image, rgba, error) && encodePNG(rgba, out, error);
}

}  // namespace platform
