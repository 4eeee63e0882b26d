#pragma once
// What the views do to pictures for the host: a picture through a view's two looks,
// and dates as EXIF date-time text.

#include <functional>
#include <optional>
#include <string>

#include "ios/interfaces/core/zavPlatformImageRef.h"
#include "platform/image/zavImageIO.h"
#include "ios/interfaces/host/zavHostViewConventions.h"

namespace ZAV {

// EXIF's date-time text: "yyyy:MM:dd HH:mm:ss".
constexpr const char* kExifDateFormat = "%Y:%m:%d %H:%M:%S";

// Filters the image with the filter look at the intensity and the effect look at full
// strength, on the calling thread's current GL context, and calls the block once before
// returning: with the very image given when no look built a filter, with none when the
// picture cannot be held for filtering.
void zavProcessImage(const ZAVPlatformImageRef& image, const char* filter, float intensity, const char* effect,
                     const std::function<void(const ZAVPlatformImageRef&)>& block);
// The same with a view's look, whose strings were read when they were set.
void zavProcessImage(const ZAVPlatformImageRef& image, const ZAVLookFields::Snapshot& look,
                     const std::function<void(const ZAVPlatformImageRef&)>& block);

// Filters a picture's straight-alpha pixels (upright, row 0 at the top) in place with the
// look, on the calling thread's current GL context, as zav-filter filters a picture: the
// colour under every alpha is filtered and kept. A picture wider or taller than the GL's
// textures is filtered at the largest size they take, which note says. False, with why,
// when the picture cannot be held for filtering.
bool zavFilterPixels(platform::RGBAImage& picture, const ZAVLookFields::Snapshot& look, std::string* why,
                     std::string* note);

// The date (seconds since 1970) plus the seconds, in the local time zone, in the strftime
// format; none for none.
std::optional<std::string> zavFormatDate(std::optional<double> date, int addSeconds,
                                         const char* format = kExifDateFormat);

// The EXIF date text of a library asset's creation date itself, or of now when it has none.
std::string zavAssetDateText(std::optional<double> creationDate);

}  // namespace ZAV
