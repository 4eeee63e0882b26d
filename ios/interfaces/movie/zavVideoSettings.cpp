// Movie output settings as dictionaries (JSON objects), as the recorders and the re-encoder pass them around,
// and their reading into the media layer's encoder settings.

#include "ios/interfaces/movie/zavVideoSettings.h"

#include <cmath>
#include <limits>

namespace ZAV {

// The only keys accepted in a settings object and in its compression properties.
// zavUnknownVideoSettingsKey reports any other key.
const char* const kAVVideoCodecKey = "AVVideoCodecKey";
const char* const kAVVideoWidthKey = "AVVideoWidthKey";
const char* const kAVVideoHeightKey = "AVVideoHeightKey";
const char* const kAVVideoCompressionPropertiesKey = "AVVideoCompressionPropertiesKey";
const char* const kAVVideoAverageBitRateKey = "AVVideoAverageBitRateKey";
const char* const kAVVideoMaxKeyFrameIntervalKey = "AVVideoMaxKeyFrameIntervalKey";
const char* const kAVVideoProfileLevelKey = "AVVideoProfileLevelKey";
const char* const kZAVEncodingLiveVideoKey = "EncodingLiveVideo";
const char* const kZAVExportPresetKey = "ExportPreset";

namespace {

// Sets the reason only when the caller asked for one. It returns false so callers can write return
// fail(...).
bool fail(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
    return false;
}

// An absent key succeeds and leaves out as it was, so the caller's default stands. Integers count
// as numbers and are read as doubles. NaN and infinities are rejected.
bool readNumber(const nlohmann::json& object, const char* key, double& out, std::string* reason) {
    if (!object.contains(key)) return true;
    const nlohmann::json& v = object.at(key);
    if (!v.is_number()) return fail(reason, std::string(key) + " is not a number");
    out = v.get<double>();
    if (!std::isfinite(out)) return fail(reason, std::string(key) + " is not finite");
    return true;
}

// Accepts 1 to 16384 and truncates toward zero: 1920.7 becomes 1920. An absent key leaves out
// unchanged.
bool readSize(const nlohmann::json& object, const char* key, int& out, std::string* reason) {
    double value = -1;
    if (!object.contains(key)) return true;
    if (!readNumber(object, key, value, reason)) return false;
    if (value < 1 || value > 16384) return fail(reason, std::string(key) + " is out of range");
    out = int(value);
    return true;
}

const char* const kSettingsKeys[] = {kAVVideoCodecKey, kAVVideoWidthKey, kAVVideoHeightKey,
                                     kAVVideoCompressionPropertiesKey};
const char* const kCompressionKeys[] = {kAVVideoAverageBitRateKey, kAVVideoMaxKeyFrameIntervalKey,
                                        kAVVideoProfileLevelKey};

// A plain linear comparison, which is enough for lists of three or four keys.
template <size_t N>
bool isOneOf(const std::string& key, const char* const (&keys)[N]) {
    for (const char* k : keys)
        if (key == k) return true;
    return false;
}

}  // namespace

// Returns the first unknown key in the object's iteration order. An unknown compression property
// is given as the parent key, a dot and the property. The result is empty when everything is known
// or when settings is not an object.
std::string zavUnknownVideoSettingsKey(const nlohmann::json& settings) {
    if (!settings.is_object()) return {};
    for (const auto& [key, value] : settings.items()) {
        if (!isOneOf(key, kSettingsKeys)) return key;
        if (key == kAVVideoCompressionPropertiesKey && value.is_object())
            for (const auto& [property, v] : value.items())
                if (!isOneOf(property, kCompressionKeys)) return key + "." + property;
    }
    return {};
}

// Builds "AVVideoCodecKey, AVVideoWidthKey, AVVideoHeightKey, AVVideoCompressionPropertiesKey
// (…)", with the compression keys inside the parentheses, for messages about unknown keys.
std::string zavVideoSettingsKeys() {
    std::string text;
    for (const char* k : kSettingsKeys) text += std::string(text.empty() ? "" : ", ") + k;
    text += " (";
    bool first = true;
    for (const char* k : kCompressionKeys) {
        text += std::string(first ? "" : ", ") + k;
        first = false;
    }
    return text + ")";
}

// Null settings succeed and change nothing. Fields are written as they are read, so a failure
// partway through leaves the fields before it already set in out.
bool zavReadVideoSettings(const nlohmann::json& settings, platform::VideoSettings& out, std::string* reason) {
    if (settings.is_null()) return true;
    if (!settings.is_object()) return fail(reason, "the settings are not an object");
    if (settings.contains(kAVVideoCodecKey)) {
        if (!settings.at(kAVVideoCodecKey).is_string()) return fail(reason, "AVVideoCodecKey is not a string");
        out.codec = settings.at(kAVVideoCodecKey).get<std::string>();
    }
    if (!readSize(settings, kAVVideoWidthKey, out.width, reason)) return false;
    if (!readSize(settings, kAVVideoHeightKey, out.height, reason)) return false;
    if (settings.contains(kAVVideoCompressionPropertiesKey)) {
        const nlohmann::json& c = settings.at(kAVVideoCompressionPropertiesKey);
        if (!c.is_object()) return fail(reason, "AVVideoCompressionPropertiesKey is not an object");
        // The rate and the interval both start at 0. A properties object that omits them therefore
        // sets averageBitRate and maxKeyFrameInterval to 0, whatever out held before.
        double rate = 0.0, interval = 0.0;
        if (!readNumber(c, kAVVideoAverageBitRateKey, rate, reason)) return false;
        if (!readNumber(c, kAVVideoMaxKeyFrameIntervalKey, interval, reason)) return false;
        if (rate < 0 || rate > 1e10) return fail(reason, "AVVideoAverageBitRateKey is out of range");
        if (interval < 0 || interval > 100000) return fail(reason, "AVVideoMaxKeyFrameIntervalKey is out of range");
        out.compression.averageBitRate = rate;
        // The interval is truncated toward zero: 30.9 becomes 30.
        out.compression.maxKeyFrameInterval = int(interval);
        if (c.contains(kAVVideoProfileLevelKey)) {
            if (!c.at(kAVVideoProfileLevelKey).is_string()) return fail(reason, "AVVideoProfileLevelKey is not a string");
            out.compression.profileLevel = c.at(kAVVideoProfileLevelKey).get<std::string>();
        }
    }
    return true;
}

}  // namespace ZAV
