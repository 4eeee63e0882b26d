#pragma once
// Movie output settings as dictionaries (JSON objects), as the recorders and
// the re-encoder pass them around, and their reading into the media layer's
// encoder settings.
//
// Video settings: { "AVVideoCodecKey": "avc1", "AVVideoWidthKey": number,
// "AVVideoHeightKey": number, "AVVideoCompressionPropertiesKey": {
// "AVVideoAverageBitRateKey": number, "AVVideoMaxKeyFrameIntervalKey": number,
// "AVVideoProfileLevelKey": string } }.

#include <nlohmann/json.hpp>

#include <string>

#include "platform/media/zavAssetWriter.h"

namespace ZAV {

extern const char* const kAVVideoCodecKey;
extern const char* const kAVVideoWidthKey;
extern const char* const kAVVideoHeightKey;
extern const char* const kAVVideoCompressionPropertiesKey;
extern const char* const kAVVideoAverageBitRateKey;
extern const char* const kAVVideoMaxKeyFrameIntervalKey;
extern const char* const kAVVideoProfileLevelKey;
// The writer's own key: false asks for offline mode.
extern const char* const kZAVEncodingLiveVideoKey;  // "EncodingLiveVideo"
// The writer's own key: the name of an export preset whose encoding (size, encoder
// preset and quality, audio bit rate) the writer uses when the settings give no size
// or compression properties of their own.
extern const char* const kZAVExportPresetKey;  // "ExportPreset"

// Reads video settings. False, with the reason, when a key has the wrong type, a
// size is not a positive whole number that fits, or a number is not finite.
// Keys this reader does not know are ignored.
bool zavReadVideoSettings(const nlohmann::json& settings, platform::VideoSettings& out, std::string* reason);

// The first key of the settings (an object) that is no video setting, a compression
// property named "AVVideoCompressionPropertiesKey.NAME"; empty when every key is one.
std::string zavUnknownVideoSettingsKey(const nlohmann::json& settings);
// The keys of video settings, for a message: "AVVideoCodecKey, AVVideoWidthKey, ...".
std::string zavVideoSettingsKeys();

}  // namespace ZAV
