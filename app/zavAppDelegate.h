#pragma once
// The application delegate: installs the app image callbacks, configures the
// cloud backend client, names the root component "main" with no initial
// properties and hands the launch over to the delegate base.

#include <string>

#include "zavApplication.h"
#include "core/zavAppImage.h"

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
