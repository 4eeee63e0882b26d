#pragma once
// The capture stand-in's world: the registry of devices (loaded from JSON, or
// the default one), where each camera's picture and the microphone's sound come
// from, and the delivery mode (real time, or stepped by a test).
//
// JSON form (every key optional; absent keys keep the defaults):
//   {"mode": "realtime" | "stepped",
//    "devices": [{"id", "name", "model", "position": 0|1|2, "type", "virtual": bool,
//                 "constituents": [types], "switchOverZoomFactors": [..], "zoom": [min, max],
//                 "exposureBias": [min, max], "focusModes": [..], "exposureModes": [..],
//                 "flashModes": [..], "torchModes": [..], "focusPointOfInterest": bool,
//                 "exposurePointOfInterest": bool, "frameRates": [min, max], "tint": [r, g, b],
//                 "presets": {"photo": {"video": [w, h], "still": [w, h]}, ...},
//                 "videoFile": "movie.mp4"}],
//    "video": {"file": "movie.mp4"},
//    "microphone": {"id", "name"} | null,
//    "audio": {"toneFrequency": 440, "sampleRate": 48000, "channels": 1, "file": "sound.wav"}}
// "devices" replaces the whole camera list when given. A camera with a movie
// ("videoFile", or "video" for every camera without one) shows its frames,
// looped, in place of the generated picture; "audio" "file" is the
// microphone's sound in place of the tone, resampled to the rate and channels
// and looped. Relative paths are taken from the configuration file's folder.

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/zavCaptureDevice.h"
#include "platform/capture/zavCaptureFileSource.h"

namespace platform {

enum class CaptureMode { Realtime, Stepped };

struct CaptureAudioConfig {
    double toneFrequency = 440.0;
    int sampleRate = 48000;
    int channels = 1;
    // The decoded sound file, when the sound comes from one.
    std::shared_ptr<const AudioFileSource> file;
};

class CaptureRegistry {
public:
    // Back wide-angle camera with flash and torch, front wide-angle camera,
    // virtual back triple camera, one microphone; pattern pictures, 440 Hz tone.
    static std::shared_ptr<CaptureRegistry> makeDefault();
    // The default registry changed by the JSON; null with the reason on malformed
    // input or a file that cannot be read. Relative paths are taken from baseDir.
    static std::shared_ptr<CaptureRegistry> fromJson(const nlohmann::json& json, std::string* error,
                                                     const std::string& baseDir = std::string());
    static std::shared_ptr<CaptureRegistry> fromFile(const std::string& path, std::string* error);

    // The registry the capture classes use (the default one until replaced).
    static std::shared_ptr<CaptureRegistry> shared();
    static void setShared(std::shared_ptr<CaptureRegistry> registry);

    // Every device, cameras first, in the registry's order.
    std::vector<std::shared_ptr<CaptureDevice>> devices() const;
    std::vector<std::shared_ptr<CaptureDevice>> devices(CaptureMediaType type) const;
    std::shared_ptr<CaptureDevice> device(const std::string& uniqueId) const;
    // The first camera at the back (else the first camera); the microphone.
    std::shared_ptr<CaptureDevice> defaultDevice(CaptureMediaType type) const;

    CaptureMode mode() const;
    void setMode(CaptureMode mode);
    const CaptureAudioConfig& audio() const { return m_audio; }

private:
    std::vector<std::shared_ptr<CaptureDevice>> m_cameras;
    std::shared_ptr<CaptureDevice> m_microphone;
    CaptureAudioConfig m_audio;
    mutable std::mutex m_mutex;
    CaptureMode m_mode = CaptureMode::Realtime;
};

// The description of each default device (tests build variants from them).
CaptureDeviceInfo defaultBackCameraInfo();
CaptureDeviceInfo defaultFrontCameraInfo();
CaptureDeviceInfo defaultTripleCameraInfo();
CaptureDeviceInfo defaultMicrophoneInfo();

}  // namespace platform
