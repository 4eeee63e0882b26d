#pragma once
// What the camera, image and video views share: the look fields and the "attr"
// property, applying a look to an image handler, the display-mode enumeration,
// and running a command on the view that a tag names.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "source/filters/rules/zavEffectRuleTokenizer.h"
#include "platform/host/zavHost.h"
#include "source/common/zavImageHandler.h"
#include "ios/interfaces/core/zavProcessingContext.h"

namespace ZAV {

// The look of a view: "filter" at "intensity", "effect" at full strength. Each look
// string is read (checked against the limits and tokenized) once, when it is set: the
// filters are built from its kept tokens. Written on the main thread, read on the GL
// queues: guarded by a lock.
class ZAVLookFields {
public:
    struct Snapshot {
        std::shared_ptr<const ZAVEffectRule> filter;  // null: none
        std::shared_ptr<const ZAVEffectRule> effect;
        float intensity = 0.0f;
        // Counts the changes of the look: 0 until the first.
        uint64_t generation = 0;
        // Counts every mark of a change (a look key, a new picture): what applied() checks.
        uint64_t changeMark = 0;
    };

    // Reads the "attr" dictionary; returns whether any look key was present. A look string
    // that cannot be read (over the limits, say) is refused whole and that part of the look
    // stays as it was: why ("attr \"filter\" is refused: WHY") is added to refused.
    bool setAttr(const platform::Json& attr, std::vector<std::string>* refused = nullptr);
    // True once, the first time the look has a filter while no intensity was ever given:
    // the intensity is 0 until given, so that filter does not show (the host notes why).
    bool filterWithoutIntensityNoteDue();
    // Whether the look keys of an "attr" dictionary have their types: "filter" and
    // "effect" strings, "intensity" a number from 0 to 1 or a string holding one. False
    // with every key that has not, what it needs and the value given.
    static bool checkAttr(const platform::Json& attr, std::string* why);
    // The intensity a value gives: a number from 0 to 1, or a string holding one written
    // plainly ("0.5", "1e-1"); none for anything else (2, -1, "0x10", " 0.5", true).
    static std::optional<float> intensityOf(const platform::Json& value);
    Snapshot snapshot() const;
    uint64_t generation() const;

    // Set when the look changed or a new picture came; cleared once applied.
    bool changed() const;
    void setChanged(bool changed);
    // The look of the snapshot is applied: clears the change unless another came since
    // the snapshot was taken (that one is still to be applied).
    void applied(const Snapshot& look);

private:
    mutable std::mutex m_mutex;
    Snapshot m_look;
    bool m_changed = false;
    bool m_intensityGiven = false;
    bool m_filterWithoutIntensityNoted = false;
};

// Applies a look to a handler on the caller's GL context: clears (deleting) the
// filters, optionally reverts to the kept source, adds the filter look and the
// effect look. With runAndFinish, runs the filters (or finishes the GL work when
// there are none). Returns the number of filters added.
int zavApplyLook(ZAVImageHandler& handler, const ZAVLookFields::Snapshot& look, bool revert, bool runAndFinish);

// Tells the host, in one note, that the view's filter does not show because no intensity
// was given for it (see ZAVLookFields::filterWithoutIntensityNoteDue).
void zavNoteFilterWithoutIntensity(platform::Host* host, int tag, const std::string& moduleName);

// Tells the host, in one note each, the look strings of an "attr" that the view refused
// (ZAVLookFields::setAttr), keeping the look it had.
void zavNoteLookRefused(platform::Host* host, int tag, const std::string& moduleName,
                        const std::vector<std::string>& refused);

// The "attr" property of the managers whose views have a look (View::setAttr returns
// whether the host is due the note above).
template <class View>
platform::PropDef zavAttrProperty(platform::ViewManager& manager) {
    platform::ViewManager* owner = &manager;
    return {platform::PropKind::Dictionary,
            [owner](platform::HostView& v, const platform::Json& j) {
                std::vector<std::string> refused;
                if (static_cast<View&>(v).setAttr(j, &refused))
                    zavNoteFilterWithoutIntensity(owner->host(), v.tag(), owner->moduleName());
                zavNoteLookRefused(owner->host(), v.tag(), owner->moduleName(), refused);
            },
            {},
            {}};
}
// The check of those managers' "attr" (ZAVLookFields::checkAttr); any other property passes.
bool zavCheckAttrProperty(const std::string& name, const platform::Json& value, std::string* why);

// The display-mode enumeration of the image and video views ("displayMode").
std::shared_ptr<const platform::EnumMapping> zavDisplayModeMapping(const std::string& typeName);
// The constants the image and video managers export.
platform::Json zavDisplayModeConstants();

// "Invalid view returned from registry, expecting <Class>, got: <answer>".
std::string zavWrongViewMessage(const char* expectedClass, const platform::HostView* answer);

// Runs fn on the main thread with the view of the tag when it is a T; otherwise logs
// the wrong-view error through the host and hands the same text to refused (a
// command with a promise rejects it there, so that its caller is not left waiting).
template <class T, class Fn>
void zavWithViewForTag(platform::Host* host, int tag, const char* expectedClass, const char* file, int line, Fn fn,
                       std::function<void(const std::string& reason)> refused = {}) {
    if (!host) {
        if (refused) refused(zavWrongViewMessage(expectedClass, nullptr));
        return;
    }
    host->addUIBlock([host, tag, expectedClass, file, line, fn, refused](const platform::Host::ViewRegistry& registry) {
        auto it = registry.find(tag);
        std::shared_ptr<platform::HostView> answer = it == registry.end() ? nullptr : it->second;
        auto view = std::dynamic_pointer_cast<T>(answer);
        if (!view) {
            const std::string message = zavWrongViewMessage(expectedClass, answer.get());
            host->logError(file, line, message);
            if (refused) refused(message);
            return;
        }
        fn(view);
    });
}

// Rejects the promise of a command with code "ERROR" and "<command>: <reason>": for a
// tag that names no view of the command's kind, or a view that cannot do what was asked.
std::function<void(const std::string& reason)> zavRejecter(const platform::Promise& promise,
                                                           const std::string& command);

// The tag argument of a command (a whole number that fits an int), or none.
std::optional<int> zavTagArgument(const platform::Json& args);

}  // namespace ZAV
