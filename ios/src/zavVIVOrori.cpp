// The utility module registered with the host as "VIVOrori".

#include "ios/src/zavVIVOrori.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

#include "platform/host/zavApplication.h"
#include "platform/files/zavFileOps.h"
#include "ios/interfaces/host/zavHostViewConventions.h"
#include "ios/interfaces/host/zavHostPictures.h"

namespace ZAV {

// The date format starts as kExifDateFormat, and getUtcDatestring always passes it to
// zavFormatDate.
VIVOrori::VIVOrori() : m_dateFormat(kExifDateFormat) {}

// The instance is made on the first call, and C++ makes that first initialisation thread-safe. It
// is allocated and never deleted, so it stays usable even during static destruction at exit.
VIVOrori& VIVOrori::shared() {
    static VIVOrori* instance = new VIVOrori();  // lives until the process ends
    return *instance;
}

// Forwards unchanged to zavProcessImage, which does the filtering and calls the block.
void VIVOrori::processImage(const ZAVPlatformImageRef& image, const char* filter, float intensity, const char* effect,
                            const std::function<void(const ZAVPlatformImageRef&)>& block) {
    zavProcessImage(image, filter, intensity, effect, block);
}

// The constant 1 and the stored format are passed straight through to zavFormatDate, and an empty
// date stays empty.
std::optional<std::string> VIVOrori::getUtcDatestring(std::optional<double> date) const {
    return zavFormatDate(date, 1, m_dateFormat.c_str());
}

std::string VIVOrori::assetDateText(std::optional<double> creationDate) const { return zavAssetDateText(creationDate); }

// Reads the bundle resource "Info.json". A missing file, unreadable bytes, text that does not
// parse into an object, or a "CFBundleDisplayName" that is absent or not a string each give none.
std::optional<std::string> VIVOrori::getDefaultFolder() {
    const std::string info = platform::bundleResourcePath("Info", "json");
    if (info.empty()) return std::nullopt;
    std::vector<uint8_t> bytes;
    if (!platform::readFile(info, bytes, nullptr)) return std::nullopt;
    // The parse is asked not to throw, so malformed text fails the is_object check below instead
    // of escaping as an exception.
    platform::Json j = platform::Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!j.is_object() || !j.contains("CFBundleDisplayName") || !j["CFBundleDisplayName"].is_string())
        return std::nullopt;
    return j["CFBundleDisplayName"].get<std::string>();
}

// Text without "/" comes back whole; "ABC/L0/001" gives "ABC".
std::string VIVOrori::getLocalIdentifier(const std::string& text) {
    const size_t slash = text.find('/');
    return slash == std::string::npos ? text : text.substr(0, slash);
}

std::string VIVOrori::getALPathFromIdentifier(const std::string& text) {
    return "assets-library://asset/asset.JPG?id=" + getLocalIdentifier(text) + "&ext=JPG";
}

void VIVOrori::addCollection(const std::string& title, const std::shared_ptr<platform::PhotoAsset>& asset) {
    // An empty title or a null asset does nothing.
    if (title.empty() || !asset) return;
    platform::PhotoLibrary::shared().addAssetToAlbum(title, asset, nullptr);
}

}  // namespace ZAV
