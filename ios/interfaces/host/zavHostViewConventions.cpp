// What the camera, image and video views share: the look fields and the "attr" property, applying a look to
// an image handler, the display-mode enumeration, and running a command on the view that a tag names.

#include "ios/interfaces/host/zavHostViewConventions.h"

#include <cstdlib>

#include "source/filters/rules/zavEffectRuleTokenizer.h"
#include "platform/json/zavJsonFields.h"
#include "platform/json/zavJsonLimits.h"
#include "source/common/zavLog.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "platform/ui/zavSafeConvert.h"

namespace ZAV {

namespace {

// Shared by the log message in setAttr and the mismatch message in checkAttr, so both describe the
// same rule.
const char* const kIntensityNeeded = "a number from 0 to 1 (or a string holding one, such as \"0.5\")";

}  // namespace

std::optional<float> ZAVLookFields::intensityOf(const platform::Json& value) {
    double x = 0.0;
    // Numbers and numeric strings both end as a double, so a JSON 1 and "1" give the same 1.0f.
    if (value.is_number()) {
        x = value.get<double>();
    } else if (value.is_string()) {
        const std::optional<double> number = zavPlainNumber(value.get_ref<const std::string&>());
        if (!number) return std::nullopt;
        x = *number;
    } else {
        return std::nullopt;
    }
    // Out of range also refuses what overflows (inf) and NaN.
    if (!(x >= 0.0 && x <= 1.0)) return std::nullopt;
    return static_cast<float>(x);
}

bool ZAVLookFields::setAttr(const platform::Json& attr, std::vector<std::string>* refused) {
    // A non-object or an empty object returns false before the lock is taken, changing nothing.
    if (!attr.is_object() || attr.empty()) return false;
    bool found = false;
    // The lock is held for the whole dictionary, so a snapshot on a GL queue sees either all of
    // this call's changes or none.
    std::lock_guard<std::mutex> lock(m_mutex);
    // found is set as soon as the key is present, even when its value is then refused. A refused
    // value still marks the look changed and bumps both counters.
    auto readString = [&](const char* key, std::shared_ptr<const ZAVEffectRule>& field) {
        if (!attr.contains(key)) return;
        found = true;
        const auto& v = attr[key];
        std::string why;
        if (v.is_string()) {
            // Read here, once: the filters are built from the rule kept. Refused whole (a cut
            // look would be a different look), it leaves the look as it was.
            std::shared_ptr<const ZAVEffectRule> read = zavReadLook(v.get_ref<const std::string&>(), &why);
            if (read) {
                field = std::move(read);
            } else {
                ZAV_LOG_ERROR("attr \"%s\" refused: %s", key, why.c_str());
                if (refused) refused->push_back(std::string("attr \"") + key + "\" is refused: " + why);
            }
        } else {
            // Only strings make a look; anything else clears that part of it.
            ZAV_LOG_ERROR("attr \"%s\" must be a string, got %s", key, platform::cutForMessage(v.dump()).c_str());
            // For example, "filter": null removes the filter part.
            field.reset();
        }
    };
    readString("filter", m_look.filter);
    readString("effect", m_look.effect);
    if (attr.contains("intensity")) {
        found = true;
        const auto& v = attr["intensity"];
        // An out-of-range intensity is logged and the previous one kept. m_intensityGiven is set
        // only by an accepted value.
        if (std::optional<float> intensity = intensityOf(v)) {
            m_look.intensity = *intensity;
            m_intensityGiven = true;
        } else {
            ZAV_LOG_ERROR("attr \"intensity\" must be %s, got %s", kIntensityNeeded,
                          platform::cutForMessage(v.dump()).c_str());
        }
    }
    // Each call bumps the counters by one, however many keys it held.
    if (found) {
        m_changed = true;
        ++m_look.generation;
        ++m_look.changeMark;
    }
    return found;
}

bool ZAVLookFields::filterWithoutIntensityNoteDue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Example: a first attr {"filter":"x"} with no intensity makes the next call return true;
    // every later call returns false, as does any call once a valid intensity has been accepted.
    if (m_filterWithoutIntensityNoted || m_intensityGiven || !m_look.filter || m_look.filter->text.empty()) return false;
    m_filterWithoutIntensityNoted = true;
    return true;
}

// Only types and the intensity range are checked here. A look string over the limits passes and is
// refused later by setAttr. Messages for several keys are joined with "; ".
bool ZAVLookFields::checkAttr(const platform::Json& attr, std::string* why) {
    if (!attr.is_object()) return true;  // the property's own conversion refuses it
    std::string wrong;
    auto refuse = [&](const char* key, const char* expected) {
        wrong += (wrong.empty() ? "" : "; ") + platform::jsonMemberMismatch("", key, expected, attr[key]);
    };
    for (const char* key : {"filter", "effect"})
        if (attr.contains(key) && !attr[key].is_string()) refuse(key, "a string");
    if (attr.contains("intensity") && !intensityOf(attr["intensity"])) refuse("intensity", kIntensityNeeded);
    if (wrong.empty()) return true;
    if (why) *why = wrong;
    return false;
}

ZAVLookFields::Snapshot ZAVLookFields::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy shares the rule objects, which are const.
    return m_look;
}

uint64_t ZAVLookFields::generation() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_look.generation;
}

bool ZAVLookFields::changed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_changed;
}

void ZAVLookFields::setChanged(bool changed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed = changed;
    // Bumping changeMark makes applied() keep m_changed for any snapshot taken before this call.
    // setChanged(false) clears without a bump.
    if (changed) ++m_look.changeMark;
}

void ZAVLookFields::applied(const Snapshot& look) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Example: a snapshot taken at changeMark 3, then setAttr raises it to 4; the marks differ,
    // m_changed stays true, and the newer look is applied on the next pass.
    if (m_look.changeMark == look.changeMark) m_changed = false;
}

int zavApplyLook(ZAVImageHandler& handler, const ZAVLookFields::Snapshot& look, bool revert, bool runAndFinish) {
    // Old filters are removed first, so applying a look never stacks on the previous one.
    handler.clearFilters(true);
    if (revert) handler.revertToSource(false);
    int added = 0;
    if (look.filter && !look.filter->text.empty()) {
        // A null from zavCreateEffectFilter adds nothing and is not counted. zavFilterPixels
        // relies on 0 meaning no filter was built.
        if (ZAVMutipleEffectFilter* f = zavCreateEffectFilter(*look.filter, look.intensity)) {
            handler.addFilter(f);
            ++added;
        }
    }
    if (look.effect && !look.effect->text.empty()) {
        // The effect always runs at 1.0, whatever the look's intensity. It is added after the
        // filter.
        if (ZAVMutipleEffectFilter* f = zavCreateEffectFilter(*look.effect, 1.0f)) {
            handler.addFilter(f);
            ++added;
        }
    }
    if (runAndFinish) {
        if (handler.filters().empty())
            glFinish();
        else
            handler.runFilters();
    }
    return added;
}

void zavNoteFilterWithoutIntensity(platform::Host* host, int tag, const std::string& moduleName) {
    if (!host) return;
    host->note("view " + std::to_string(tag) + " (" + moduleName +
               "): its attr \"filter\" is set but no \"intensity\" was given, so the filter does not show "
               "(a view's intensity is 0 until given; \"intensity\": 1 shows the filter fully)");
}

void zavNoteLookRefused(platform::Host* host, int tag, const std::string& moduleName,
                        const std::vector<std::string>& refused) {
    if (!host) return;
    for (const std::string& why : refused)
        host->note("view " + std::to_string(tag) + " (" + moduleName + "): its " + why +
                   "; the view keeps the look it had");
}

bool zavCheckAttrProperty(const std::string& name, const platform::Json& value, std::string* why) {
    return name != "attr" || ZAVLookFields::checkAttr(value, why);
}

std::shared_ptr<const platform::EnumMapping> zavDisplayModeMapping(const std::string& typeName) {
    auto mapping = std::make_shared<platform::EnumMapping>();
    mapping->typeName = typeName;
    // "displayModeDefault" and "displayModeScaleToFill" share 0. The mapping's default, 2, is
    // displayModeAspectFit. zavDisplayModeConstants repeats these pairs, so the two must change
    // together.
    mapping->values = {{"displayModeDefault", 0},
                       {"displayModeScaleToFill", 0},
                       {"displayModeAspectFill", 1},
                       {"displayModeAspectFit", 2}};
    mapping->defaultValue = 2;
    return mapping;
}

platform::Json zavDisplayModeConstants() {
    return platform::Json{{"displayModeDefault", 0},
                          {"displayModeScaleToFill", 0},
                          {"displayModeAspectFill", 1},
                          {"displayModeAspectFit", 2}};
}

std::string zavWrongViewMessage(const char* expectedClass, const platform::HostView* answer) {
    std::string got = "(null)";
    // A null answer (no view under the tag) keeps the text "(null)".
    if (answer) got = "<view tag " + std::to_string(answer->tag()) + ">";
    return std::string("Invalid view returned from registry, expecting ") + expectedClass + ", got: " + got;
}

std::function<void(const std::string& reason)> zavRejecter(const platform::Promise& promise,
                                                           const std::string& command) {
    // The promise and the command are captured by value, so the rejecter can run later on the main
    // thread, after the caller has returned.
    return [promise, command](const std::string& reason) { promise.reject("ERROR", command + ": " + reason); };
}

std::optional<int> zavTagArgument(const platform::Json& args) {
    // A whole number: 1.9 names no view (and not view 1).
    if (!args.is_array() || args.empty() || !args[0].is_number_integer()) return std::nullopt;
    return platform::truncatedInt(args[0].get<double>());
}

}  // namespace ZAV
