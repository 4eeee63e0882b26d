#pragma once
// The app's delegate: the launch-time setup that belongs to this app (its
// image callbacks, the backend client) before the base starts the host on the
// "main" component, with no properties of its own.

#include <string>

#include "platform/host/zavApplication.h"
#include "ios/interfaces/core/zavAppImage.h"

namespace ZAV {

class AppDelegate : public platform::AppDelegateBase {
public:
    bool applicationDidFinishLaunching(const platform::Json& options) override;
    std::string bundleURL() override;
    bool applicationOpenURL(const std::string& url, const platform::Json& options) override;
    bool applicationContinueUserActivity(const platform::Json& activity) override;

    // The app image callbacks.
    static ZAVPlatformImageRef loadAppImage(const char* name, void* arg);
    static void releaseAppImage(const ZAVPlatformImageRef& image, void* arg);
    // The file an image name stands for: "file://" and "/var/" names are files (every
    // "file://" removed); others are bundle images under "assets/", which must stay
    // inside that folder. Empty when the name is refused.
    static std::string appImagePath(const std::string& name, const std::string& bundleDir);
};

}  // namespace ZAV
