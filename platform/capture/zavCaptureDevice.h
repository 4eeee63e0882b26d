#pragma once
// Capture devices of the stand-in: what a camera or microphone is (identity,
// position, lens type, zoom and exposure ranges, modes, presets with their
// sizes and frame rates) and its settings, which change only between
// lockForConfiguration and unlockForConfiguration.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class CapturePosition : int64_t { Unspecified = 0, Back = 1, Front = 2 };
enum class CaptureMediaType { Video, Audio };

// Focus and exposure modes: 0 locked, 1 auto once, 2 continuous. Flash and torch: 0 off, 1 on, 2 auto.
constexpr int64_t kCaptureFocusModeLocked = 0;
constexpr int64_t kCaptureFocusModeAutoFocus = 1;
constexpr int64_t kCaptureFocusModeContinuousAutoFocus = 2;
constexpr int64_t kCaptureExposureModeLocked = 0;
constexpr int64_t kCaptureExposureModeAutoExpose = 1;
constexpr int64_t kCaptureExposureModeContinuousAutoExposure = 2;

// Lens types.
extern const char* const kCaptureDeviceTypeWideAngle;    // "wide-angle"
extern const char* const kCaptureDeviceTypeTelephoto;    // "telephoto"
extern const char* const kCaptureDeviceTypeUltraWide;    // "ultra-wide"
extern const char* const kCaptureDeviceTypeTriple;       // "triple"
extern const char* const kCaptureDeviceTypeMicrophone;   // "microphone"

// Session presets.
extern const char* const kCaptureSessionPresetPhoto;     // "photo"
extern const char* const kCaptureSessionPreset1920x1080; // "1920x1080"
extern const char* const kCaptureSessionPreset1280x720;  // "1280x720"
extern const char* const kCaptureSessionPreset640x480;   // "640x480"

struct CaptureFormat {
    int videoWidth = 0;  // landscape, as the sensor delivers
    int videoHeight = 0;
    int stillWidth = 0;
    int stillHeight = 0;
};

// What a device is; fixed once the registry is loaded.
struct CaptureDeviceInfo {
    std::string uniqueId;
    std::string name;
    std::string model;
    CaptureMediaType mediaType = CaptureMediaType::Video;
    CapturePosition position = CapturePosition::Unspecified;
    std::string deviceType;
    bool isVirtual = false;
    std::vector<std::string> constituentTypes;  // lens types of a virtual device, in order
    std::vector<double> switchOverZoomFactors;
    double minZoom = 1.0;
    double maxZoom = 1.0;
    double minExposureBias = -8.0;
    double maxExposureBias = 8.0;
    std::vector<int64_t> focusModes{0, 1, 2};
    std::vector<int64_t> exposureModes{0, 1, 2};
    std::vector<int64_t> flashModes;  // empty: no flash
    std::vector<int64_t> torchModes;  // empty: no torch
    bool focusPointOfInterest = true;
    bool exposurePointOfInterest = true;
    std::map<std::string, CaptureFormat> presets;
    int minFrameRate = 1;
    int maxFrameRate = 30;
    // Tint of the generated picture (RGB multipliers), so that cameras tell apart.
    double tint[3] = {1.0, 1.0, 1.0};
    // A movie whose frames the camera shows in place of the generated picture (empty: none).
    std::string videoFile;
};

struct CapturePoint {
    double x = 0.5;
    double y = 0.5;
};

class CaptureDevice {
public:
    explicit CaptureDevice(CaptureDeviceInfo info);

    const CaptureDeviceInfo& info() const { return m_info; }
    const std::string& uniqueId() const { return m_info.uniqueId; }
    CapturePosition position() const { return m_info.position; }
    bool hasMediaType(CaptureMediaType type) const { return m_info.mediaType == type; }
    bool hasFlash() const { return !m_info.flashModes.empty(); }
    bool hasTorch() const { return !m_info.torchModes.empty(); }
    bool isFocusModeSupported(int64_t mode) const;
    bool isExposureModeSupported(int64_t mode) const;
    bool isFlashModeSupported(int64_t mode) const;
    bool isTorchModeSupported(int64_t mode) const;
    bool isFocusPointOfInterestSupported() const { return m_info.focusPointOfInterest; }
    bool isExposurePointOfInterestSupported() const { return m_info.exposurePointOfInterest; }
    bool supportsPreset(const std::string& preset) const;
    CaptureFormat format(const std::string& preset) const;

    // The configuration lock: false (with the reason) when it cannot be had,
    // also when a test made the device refuse it.
    bool lockForConfiguration(std::string* error);
    void unlockForConfiguration();
    void setLockFails(bool fails);

    // Settings. Setters need the configuration lock and a supported value; they
    // return false (with an error frame) otherwise.
    double videoZoomFactor() const;
    bool setVideoZoomFactor(double factor);
    double exposureTargetBias() const;
    bool setExposureTargetBias(double bias);
    int64_t focusMode() const;
    bool setFocusMode(int64_t mode);
    int64_t exposureMode() const;
    bool setExposureMode(int64_t mode);
    int64_t flashMode() const;
    bool setFlashMode(int64_t mode);
    int64_t torchMode() const;
    bool setTorchMode(int64_t mode);
    CapturePoint focusPointOfInterest() const;
    bool setFocusPointOfInterest(CapturePoint point);
    CapturePoint exposurePointOfInterest() const;
    bool setExposurePointOfInterest(CapturePoint point);
    // Frame durations as a rate; 0 is the default (the device's own rate).
    int activeMaxFrameRate() const;
    int activeMinFrameRate() const;
    bool setActiveFrameRates(int minRate, int maxRate);

private:
    bool checkLocked(const char* what) const;

    const CaptureDeviceInfo m_info;
    mutable std::mutex m_mutex;
    bool m_locked = false;
    bool m_lockFails = false;
    double m_zoom = 1.0;
    double m_bias = 0.0;
    int64_t m_focusMode = 0;
    int64_t m_exposureMode = 0;
    int64_t m_flashMode = 0;
    int64_t m_torchMode = 0;
    CapturePoint m_focusPoint;
    CapturePoint m_exposurePoint;
    int m_minRate = 0;
    int m_maxRate = 0;
};

}  // namespace platform
