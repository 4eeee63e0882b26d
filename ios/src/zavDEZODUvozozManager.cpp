// Exposes the camera view to the host as "DEZODUvozoz": its properties and the commands "setFocus" and
// "take".

#include "ios/src/zavDEZODUvozozManager.h"

#include "ios/interfaces/camera/zavCamera.h"
#include "ios/interfaces/host/zavHostViewConventions.h"
#include "platform/json/zavJsonFields.h"
#include "source/common/zavLog.h"

namespace ZAV {

namespace {
// The cast is unchecked: it holds only for views made by view(), which are all ZAVCamera.
ZAVCamera& camera(platform::HostView& v) { return static_cast<ZAVCamera&>(v); }
}  // namespace

std::shared_ptr<platform::HostView> DEZODUvozozManager::view() { return std::make_shared<ZAVCamera>(); }

std::map<std::string, platform::PropDef> DEZODUvozozManager::properties() {
    using platform::HostView;
    using platform::Json;
    using platform::PropKind;
    std::map<std::string, platform::PropDef> p;
    p["attr"] = zavAttrProperty<ZAVCamera>(*this);
    // The whole JSON value is passed on, including values that are not objects.
    p["device"] = {PropKind::Dictionary, [](HostView& v, const Json& j) { camera(v).setDevice(j); }, {}, {}};
    p["flash"] = {PropKind::String,
                  [](HostView& v, const Json& j) {
                      // A non-string flash gives nullopt, which the camera can tell apart from an
                      // empty string.
                      camera(v).setFlash(j.is_string() ? std::optional<std::string>(j.get<std::string>()) : std::nullopt);
                  },
                  {},
                  {}};
    p["type"] = {PropKind::String,
                 [](HostView& v, const Json& j) { camera(v).setType(j.is_string() ? j.get<std::string>() : std::string()); },
                 {},
                 {}};
    p["exposure"] = {PropKind::Float,
                     [](HostView& v, const Json& j) { camera(v).setExposure(j.is_number() ? j.get<float>() : 0.0f); },
                     {},
                     {}};
    p["zoom"] = {PropKind::Float,
                 [](HostView& v, const Json& j) { camera(v).setZoom(j.is_number() ? j.get<float>() : 0.0f); },
                 {},
                 {}};
    // Event properties only hand the host's block to the camera; they take no value setter.
    p["onInit"] = {PropKind::Event, {}, [](HostView& v, platform::EventBlock b) { camera(v).setOnInit(std::move(b)); }, {}};
    p["onTaken"] = {PropKind::Event, {}, [](HostView& v, platform::EventBlock b) { camera(v).setOnTaken(std::move(b)); }, {}};
    return p;
}

// On failure the promise is rejected only when some view has the tag, which means it is not a
// ZAVCamera; for an unknown tag only a note is written and the promise is never settled.
std::function<void(const std::string&)> DEZODUvozozManager::refuseOtherView(int tag, const platform::Promise& promise,
                                                                         const std::string& command) {
    // Runs on the main thread, where the views by tag are looked up: a tag with no view at
    // all, as these commands return nothing, is said in a note of the host's.
    return [this, tag, promise, command](const std::string& reason) {
        // Without a host nothing is reported and the promise stays unsettled.
        if (!host()) return;
        if (host()->viewForTag(tag))
            promise.reject("ERROR", command + ": " + reason);
        else
            host()->note(command + ": no view has the tag " + std::to_string(tag));
    };
}

void DEZODUvozozManager::noteNoTag(const std::string& command) {
    platform::Host* h = host();
    if (!h) return;
    // The note is posted as a UI block, so it runs with the host's view work on the main thread;
    // the promise is not settled.
    h->addUIBlock([h, command](const platform::Host::ViewRegistry&) {
        h->note(command + ": the first argument must be a view's tag (a whole number)");
    });
}

// The attr check runs first. A device whose id is missing, null or a string passes, and so does a
// device that is not an object.
bool DEZODUvozozManager::checkProperty(const std::string& name, const platform::Json& value, std::string* why) const {
    if (!zavCheckAttrProperty(name, value, why)) return false;
    if (name == "device" && value.is_object() && value.contains("id") && !value["id"].is_string() &&
        !value["id"].is_null()) {
        if (why) *why = platform::jsonMemberMismatch("", "id", "a string (a camera's id)", value["id"]);
        return false;
    }
    return true;
}

std::map<std::string, platform::CommandFn> DEZODUvozozManager::commands() {
    std::map<std::string, platform::CommandFn> c;
    c["setFocus"] = [this](const platform::Json& args, const platform::Promise& promise) {
        std::optional<int> tag = zavTagArgument(args);
        // A missing tag writes only a note and does not reject the promise.
        if (!tag) return noteNoTag("setFocus");
        // A missing point is passed on as null.
        const platform::Json point = args.size() > 1 ? args[1] : platform::Json();
        zavWithViewForTag<ZAVCamera>(host(), *tag, "ZAVCamera", zavBaseName(__FILE__), __LINE__,
                                     [point](const std::shared_ptr<ZAVCamera>& view) { view->setFocus(point); },
                                     refuseOtherView(*tag, promise, "setFocus"));
    };
    c["take"] = [this](const platform::Json& args, const platform::Promise& promise) {
        std::optional<int> tag = zavTagArgument(args);
        if (!tag) return noteNoTag("take");
        // Missing parameters become an empty object, so take always gets an object when none is
        // given.
        const platform::Json params = args.size() > 1 ? args[1] : platform::Json::object();
        zavWithViewForTag<ZAVCamera>(host(), *tag, "ZAVCamera", zavBaseName(__FILE__), __LINE__,
                                     [params](const std::shared_ptr<ZAVCamera>& view) { view->take(params); },
                                     refuseOtherView(*tag, promise, "take"));
    };
    return c;
}

}  // namespace ZAV
