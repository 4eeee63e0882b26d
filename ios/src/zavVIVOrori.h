#pragma once
// The utility module registered with the host as "VIVOrori". It exports no
// methods; natively, its shared instance filters platform images with a view's
// two look strings and formats dates as EXIF date-time text.

#include <functional>
#include <optional>
#include <string>

#include "platform/host/zavHost.h"
#include "platform/host/zavPhotoLibrary.h"
#include "ios/interfaces/core/zavPlatformImageRef.h"

namespace ZAV {

class VIVOrori : public platform::NativeModule {
public:
    VIVOrori();

    static const char* moduleName_() { return "VIVOrori"; }
    std::string moduleName() const override { return moduleName_(); }
    bool requiresMainQueueSetup() const override { return true; }

    // The shared instance, made on first use.
    static VIVOrori& shared();

    // Filters the image with the filter look at the intensity and the effect look at
    // full strength, on the calling thread's current GL context, and calls the block
    // once before returning: with the very image given when no look built a filter.
    void processImage(const ZAVPlatformImageRef& image, const char* filter, float intensity, const char* effect,
                      const std::function<void(const ZAVPlatformImageRef&)>& block);

    // One second after the date, as "yyyy:MM:dd HH:mm:ss" in the local time zone;
    // none for none.
    std::optional<std::string> getUtcDatestring(std::optional<double> date) const;
    // The EXIF date text of an asset's creation date itself, or of now when it has none.
    std::string assetDateText(std::optional<double> creationDate) const;

    // The app's display name from the bundle's information, or none.
    static std::optional<std::string> getDefaultFolder();
    // The part of a local identifier before the first "/".
    static std::string getLocalIdentifier(const std::string& text);
    static std::string getALPathFromIdentifier(const std::string& text);
    // Adds the asset to the album with this title, creating the album when needed.
    static void addCollection(const std::string& title, const std::shared_ptr<platform::PhotoAsset>& asset);

private:
    std::string m_dateFormat;
};

}  // namespace ZAV
