// The app's delegate: its own launch-time setup, then the base's host start on the "main" component.

#include "app/zavAppDelegate.h"

#include <climits>
#include <cstdlib>

#include "ios/interfaces/host/zavHostSources.h"
#include "source/common/zavLog.h"
#include "platform/image/zavPlatformImage.h"

namespace ZAV {

namespace {

// Resolves symbolic links and dot segments through the C library's realpath. An empty string means
// the path could not be resolved, for example when the file does not exist.
std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

bool AppDelegate::applicationDidFinishLaunching(const platform::Json& options) {
    // Image callbacks, the backend client, the module name and the empty properties are all set
    // before handing over to the base's launch.
    zavSetAppImageCallbacks(loadAppImage, releaseAppImage, nullptr);
    platform::CloudBackend::configure();
    moduleName = "main";
    initialProperties = platform::Json::object();
    return platform::AppDelegateBase::applicationDidFinishLaunching(options);
}

std::string AppDelegate::bundleURL() { return platform::bundleResourcePath("main", "jsbundle"); }

bool AppDelegate::applicationOpenURL(const std::string& url, const platform::Json& options) {
    // The base gets the URL first, and the deep-link router is asked only when the base did not
    // handle it.
    if (platform::AppDelegateBase::applicationOpenURL(url, options)) return true;
    return platform::DeepLinkRouter::openURL(url, options);
}

bool AppDelegate::applicationContinueUserActivity(const platform::Json& activity) {
    // Both handlers are called before their results are combined, so the base still sees an
    // activity the router has taken; putting || between the two calls would skip the base.
    const bool router = platform::DeepLinkRouter::continueUserActivity(activity);
    const bool base = platform::AppDelegateBase::applicationContinueUserActivity(activity);
    return router || base;
}

std::string AppDelegate::appImagePath(const std::string& name, const std::string& bundleDir) {
    if (name.rfind("file://", 0) == 0 || name.rfind("/var/", 0) == 0) return zavHostFilePath(name, ZAVHostPathRule::Source);
    // A bundle image: a relative name that cannot leave the bundle's assets folder.
    if (name.empty() || name[0] == '/') return std::string();
    // Each slash-separated part is checked for "..". For example, "icons/a.png" passes, while
    // "a/../../x" is refused at its second part. A trailing slash leaves an empty last part, which
    // ends the loop.
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = name.find('/', start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") return std::string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Both paths are resolved, so a link inside assets that leads out of it is caught. The prefix
    // is compared with a trailing slash: "/b/assets2/x" does not match "/b/assets", and the assets
    // folder itself (the name ".") is refused.
    const std::string assets = realPath(bundleDir + "/assets");
    const std::string path = realPath(bundleDir + "/assets/" + name);
    if (assets.empty() || path.empty() || path.compare(0, assets.size() + 1, assets + "/") != 0) return std::string();
    return path;
}

ZAVPlatformImageRef AppDelegate::loadAppImage(const char* name, void*) {
    // A null name gives no image and writes no log.
    if (!name) return nullptr;
    const std::string path = appImagePath(name, platform::applicationSettings().bundleDir);
    if (path.empty()) {
        ZAV_LOG_ERROR("app image \"%s\" is outside the bundle's assets", name);
        return nullptr;
    }
    std::string error;
    ZAVPlatformImageRef image = platform::PlatformImage::fromFile(path, &error);  // regular files only
    // A missing or unreadable file is logged at info level, whereas a refused name is logged as an
    // error.
    if (!image) ZAV_LOG_INFO("app image \"%s\": %s", name, error.c_str());
    return image;
}

void AppDelegate::releaseAppImage(const ZAVPlatformImageRef&, void*) {}

}  // namespace ZAV
