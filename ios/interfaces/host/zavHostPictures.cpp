// Pictures through a view's looks, and EXIF date text.

#include "ios/interfaces/host/zavHostPictures.h"

#include <cstdio>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>

#include "ios/interfaces/core/zavImageHandlerIOS.h"
#include "ios/interfaces/host/zavHostViewConventions.h"
#include "source/common/zavGLFunctions.h"

namespace ZAV {

// Reads each non-empty string into a rule and forwards a snapshot to the overload below; a null or
// empty string leaves that part of the look null, and the snapshot's generation and changeMark
// stay 0.
void zavProcessImage(const ZAVPlatformImageRef& image, const char* filter, float intensity, const char* effect,
                     const std::function<void(const ZAVPlatformImageRef&)>& block) {
    ZAVLookFields::Snapshot look;
    if (filter && *filter) look.filter = std::make_shared<const ZAVEffectRule>(zavReadEffectRule(filter));
    if (effect && *effect) look.effect = std::make_shared<const ZAVEffectRule>(zavReadEffectRule(effect));
    look.intensity = intensity;
    zavProcessImage(image, look, block);
}

void zavProcessImage(const ZAVPlatformImageRef& image, const ZAVLookFields::Snapshot& look,
                     const std::function<void(const ZAVPlatformImageRef&)>& block) {
    // A part is absent when its pointer is null or its rule text is empty. When both parts are
    // absent, the block gets the very image given and no handler is made.
    auto none = [](const std::shared_ptr<const ZAVEffectRule>& rule) { return !rule || rule->text.c_str()[0] == '\0'; };
    if (none(look.filter) && none(look.effect)) {
        if (block) block(image);
        return;
    }
    auto handler = std::make_unique<ZAVImageHandlerIOS>();
    if (!handler->initWithUIImage(image, false, false)) {
        // Too big to be held for filtering: no picture, rather than one of nothing.
        if (block) block(nullptr);
        return;
    }
    // Nothing runs here (runAndFinish false). The filters run below only when at least one was
    // built, so a look whose rules built no filter also hands back the original image.
    zavApplyLook(*handler, look, false, false);
    if (handler->filters().empty()) {
        if (block) block(image);
    } else {
        handler->runFilters();
        ZAVPlatformImageRef result = handler->resultUIImage();
        if (block) block(result);
    }
    // The handler is destroyed only after the block has returned.
    handler.reset();
}

bool zavFilterPixels(platform::RGBAImage& picture, const ZAVLookFields::Snapshot& look, std::string* why,
                     std::string* note) {
    auto none = [](const std::shared_ptr<const ZAVEffectRule>& rule) { return !rule || rule->text.c_str()[0] == '\0'; };
    // The picture is left untouched and true returned when no look part has text. The same happens
    // at the check below when the rules built no filter.
    if (none(look.filter) && none(look.effect)) return true;
    ZAVImageHandler handler;
    if (!handler.initWithRawBufferData(picture.pixels.data(), picture.width, picture.height, 3, false)) {
        if (why) *why = "a picture of " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                        " cannot be held for filtering";
        return false;
    }
    // runAndFinish is true, so the filters have already run and the result can be read straight
    // away.
    if (zavApplyLook(handler, look, false, true) == 0) return true;  // no look built a filter
    // The handler's size differs from the picture's when the picture was brought within the GL's
    // texture limit. The note is written only when a note pointer is given.
    if (note && (handler.width() != picture.width || handler.height() != picture.height))
        *note = "the picture is " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                ", more than this GL's " + std::to_string(zavMaxTextureSize()) + " pixels a side: filtered at " +
                std::to_string(handler.width()) + "x" + std::to_string(handler.height());
    // An empty buffer counts as a failed read-back. On any failure the picture keeps its old size
    // and pixels, because it is replaced only after the read succeeds.
    std::vector<uint8_t> result(handler.resultBufferLength(4));
    if (result.empty() || !handler.readResultPixels(result.data(), 3)) {
        if (why) *why = "the filtered picture could not be read back";
        return false;
    }
    picture.width = handler.width();
    picture.height = handler.height();
    picture.pixels = std::move(result);
    return true;
}

std::optional<std::string> zavFormatDate(std::optional<double> date, int addSeconds, const char* format) {
    if (!date) return std::nullopt;
    // floor, not truncation, so a negative time with a fraction goes to the earlier second: -0.5
    // becomes -1, and 1700000000.9 becomes 1700000000.
    const std::time_t t = static_cast<std::time_t>(std::floor(*date)) + addSeconds;
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::nullopt;
    // A year is written with four digits, as EXIF dates have it ("0999:03:04", not "999:03:04").
    std::string wanted = format;
    char year[16];
    std::snprintf(year, sizeof(year), "%04d", local.tm_year + 1900);
    // Each "%Y" gets the padded year before strftime sees the format. Searching from at + 1 cannot
    // find a "%Y" inside the inserted digits.
    for (size_t at = wanted.find("%Y"); at != std::string::npos; at = wanted.find("%Y", at + 1))
        wanted.replace(at, 2, year);
    char buf[64];
    // strftime returns 0 when the text does not fit the 64 bytes (or is empty), which gives none.
    // The EXIF format always gives 19 characters.
    const size_t n = std::strftime(buf, sizeof(buf), wanted.c_str(), &local);
    if (n == 0) return std::nullopt;
    return std::string(buf, n);
}

std::string zavAssetDateText(std::optional<double> creationDate) {
    // The date the picture was made, to the second: not one second later.
    std::optional<std::string> text = zavFormatDate(creationDate, 0);
    // Now is used both when there is no creation date and when it cannot be formatted. The empty
    // string comes back only when formatting now also fails.
    if (!text)
        text = zavFormatDate(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(), 0);
    return text.value_or("");
}

}  // namespace ZAV
