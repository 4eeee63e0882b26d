// The utility module registered with the host as "VIVOrori".

#include "zavVIVOrori.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

#include "zavApplication.h"
#include "host/zavHostViewConventions.h"
#include "core/zavImageHandlerIOS.h"
#include "zavImageIO.h"

namespace ZAV {

VIVOrori::VIVOrori() : m_dateFormat("%Y:%m:%d %H:%M:%S") {}

VIVOrori& VIVOrori::shared() {
    static VIVOrori* instance = new VIVOrori();  // lives until the process ends
    return *instance;
}

void VIVOrori::processImage(const ZAVPlatformImageRef& image, const char* filter, float intensity, const char* effect,
                            const std::function<void(const ZAVPlatformImageRef&)>& block) {
    auto handler = std::make_unique<ZAVImageHandlerIOS>();
    handler->initWithUIImage(image, false, false);
    ZAVLookFields::Snapshot look;
    if (filter) look.filter = std::string(filter);
    if (effect) look.effect = std::string(effect);
    look.intensity = intensity;
    zavApplyLook(*handler, look, false, false);
    if (handler->filters().empty()) {
        if (block) block(image);
    } else {
        handler->runFilters();
        ZAVPlatformImageRef result = handler->resultUIImage();
        if (block) block(result);
    }
    handler.reset();
}

std::optional<std::string> VIVOrori::formatDate(std::optional<double> date, int addSeconds) const {
    if (!date) return std::nullopt;
    const std::time_t t = static_cast<std::time_t>(std::floor(*date)) + addSeconds;
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::nullopt;
    char buf[64];
    const size_t n = std::strftime(buf, sizeof(buf), m_dateFormat.c_str(), &local);
    if (n == 0) return std::nullopt;
    return std::string(buf, n);
}

std::optional<std::string> VIVOrori::getUtcDatestring(std::optional<double> date) const { return formatDate(date, 1); }

std::string VIVOrori::assetDateText(std::optional<double> creationDate) const {
    // The date the picture was made, to the second: not one second later.
    std::optional<std::string> text = formatDate(creationDate, 0);
    if (!text)
        text = formatDate(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(), 0);
    return text.value_or("");
}

std::optional<std::string> VIVOrori::getDefaultFolder() {
    const std::string info = platform::bundleResourcePath("Info", "json");
    if (info.empty()) return std::nullopt;
    std::vector<uint8_t> bytes;
    if (!platform::readFile(info, bytes, nullptr)) return std::nullopt;
    platform::Json j = platform::Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!j.is_object() || !j.contains("CFBundleDisplayName") || !j["CFBundleDisplayName"].is_string())
        return std::nullopt;
    return j["CFBundleDisplayName"].get<std::string>();
}

std::string VIVOrori::getLocalIdentifier(const std::string& text) {
    const size_t slash = text.find('/');
    return slash == std::string::npos ? text : text.substr(0, slash);
}

std::string VIVOrori::getALPathFromIdentifier(const std::string& text) {
    return "assets-library://asset/asset.JPG?id=" + getLocalIdentifier(text) + "&ext=JPG";
}

void VIVOrori::addCollection(const std::string& title, const std::shared_ptr<platform::PhotoAsset>& asset) {
    if (title.empty() || !asset) return;
    platform::PhotoLibrary::shared().addAssetToAlbum(title, asset, nullptr);
}

}  // namespace ZAV
