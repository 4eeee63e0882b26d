// Exposes the video view to the host as "DERURUdaza": its properties, the display-mode constants and the
// command "saveToNative".

#include "ios/src/zavDERURUdazaManager.h"

#include "platform/host/zavApplication.h"
#include "ios/interfaces/host/zavFilteredHostView.h"
#include "ios/interfaces/host/zavHostSources.h"
#include "ios/interfaces/host/zavHostViewConventions.h"
#include "platform/media/zavFFmpegSupport.h"
#include "source/common/zavLog.h"
#include "ios/interfaces/video/zavVideo.h"

namespace ZAV {

namespace {
// The cast is unchecked: it holds only for views this manager created in view(), which are all
// ZAVVideo.
ZAVVideo& video(platform::HostView& v) { return static_cast<ZAVVideo&>(v); }
}  // namespace

std::shared_ptr<platform::HostView> DERURUdazaManager::view() {
    ZAV_LOG_INFO("init ZAVVideo view");
    return std::make_shared<ZAVVideo>();
}

platform::Json DERURUdazaManager::constantsToExport() { return zavDisplayModeConstants(); }

std::map<std::string, platform::PropDef> DERURUdazaManager::properties() {
    using platform::PropKind;
    // The shared filtered-view properties are named with the display-mode constant name; "play" is
    // added to them.
    std::map<std::string, platform::PropDef> p = zavFilteredViewProperties<ZAVVideo>(*this, "ZAVVideoPlayerViewDisplayMode");
    // Any value but boolean true, such as null or 1, sets play to false and so pauses.
    p["play"] = {PropKind::Bool,
                 [](platform::HostView& v, const platform::Json& j) { video(v).setPlay(j.is_boolean() && j.get<bool>()); },
                 {},
                 {}};
    return p;
}

bool DERURUdazaManager::checkProperty(const std::string& name, const platform::Json& value, std::string* why) const {
    return zavCheckAttrProperty(name, value, why);
}

std::map<std::string, platform::CommandFn> DERURUdazaManager::commands() {
    std::map<std::string, platform::CommandFn> c;
    // The checks run in order (tag and path string, usable target path, container) and each
    // rejects before any view is looked up.
    c["saveToNative"] = [this](const platform::Json& args, const platform::Promise& promise) {
        std::optional<int> tag = zavTagArgument(args);
        if (!tag || args.size() < 2 || !args[1].is_string()) {
            promise.reject("ERROR", "saveToNative: expected a view tag and a path");
            return;
        }
        const std::string path = args[1].get<std::string>();
        std::string why;
        // An unusable path gives an empty result with the reason in why.
        const std::string file = zavSaveTargetPath(path, &why);
        if (file.empty()) {
            promise.reject("ERROR", "saveToNative: " + why);
            return;
        }
        // The movie is MPEG-4, as zav-movie writes it: a name of another container is refused.
        if (const std::string container = platform::otherContainerForName(file); !container.empty()) {
            promise.reject("ERROR", "saveToNative: " + file + " names a " + container +
                                        " file, but the movie is written as MPEG-4: give it a name ending .mp4, "
                                        ".m4v or .mov");
            return;
        }
        zavWithViewForTag<ZAVVideo>(
            host(), *tag, "ZAVVideo", zavBaseName(__FILE__), __LINE__,
            [promise, path](const std::shared_ptr<ZAVVideo>& view) {
                // The promise resolves with the URL string the save passes on; a failure rejects
                // it with the given code and the reason prefixed by the command name.
                view->saveTo(path, [promise](const std::string& url) { promise.resolve(url); },
                             [promise](const std::string& code, const std::string& reason) {
                                 promise.reject(code, "saveToNative: " + reason);
                             });
            },
            zavRejecter(promise, "saveToNative"));
    };
    return c;
}

}  // namespace ZAV
