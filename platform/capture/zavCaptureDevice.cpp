// Capture devices of the stand-in: what a camera or microphone is (identity, position, lens type, zoom and
// exposure ranges, modes, presets with their sizes and frame rates) and its settings, which change only
// between lockForConfiguration and unlockForConfiguration.

#include "platform/capture/zavCaptureDevice.h"

#include <algorithm>

#include "source/common/zavLog.h"

namespace platform {

const char* const kCaptureDeviceTypeWideAngle = "wide-angle";
const char* const kCaptureDeviceTypeTelephoto = "telephoto";
const char* const kCaptureDeviceTypeUltraWide = "ultra-wide";
const char* const kCaptureDeviceTypeTriple = "triple";
const char* const kCaptureDeviceTypeMicrophone = "microphone";

const char* const kCaptureSessionPresetPhoto = "photo";
const char* const kCaptureSessionPreset1920x1080 = "1920x1080";
const char* const kCaptureSessionPreset1280x720 = "1280x720";
const char* const kCaptureSessionPreset640x480 = "640x480";

namespace {
// A linear search, since each mode list is short.
bool contains(const std::vector<int64_t>& modes, int64_t mode) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}
// The point must be normalised with both coordinates in 0..1 inclusive. A NaN coordinate fails
// every comparison, so it is refused.
bool validPoint(CapturePoint p) { return p.x >= 0.0 && p.x <= 1.0 && p.y >= 0.0 && p.y <= 1.0; }
}  // namespace

// The starting zoom is at least 1.0 even when minZoom is lower. With minZoom 0.5 it starts at 1.0,
// and with minZoom 2 it starts at 2. Focus and exposure start continuous when supported and
// otherwise keep 0, which is locked.
CaptureDevice::CaptureDevice(CaptureDeviceInfo info) : m_info(std::move(info)) {
    m_zoom = std::max(1.0, m_info.minZoom);
    if (isFocusModeSupported(kCaptureFocusModeContinuousAutoFocus)) m_focusMode = kCaptureFocusModeContinuousAutoFocus;
    if (isExposureModeSupported(kCaptureExposureModeContinuousAutoExposure))
        m_exposureMode = kCaptureExposureModeContinuousAutoExposure;
}

bool CaptureDevice::isFocusModeSupported(int64_t mode) const { return contains(m_info.focusModes, mode); }
bool CaptureDevice::isExposureModeSupported(int64_t mode) const { return contains(m_info.exposureModes, mode); }
bool CaptureDevice::isFlashModeSupported(int64_t mode) const { return contains(m_info.flashModes, mode); }
bool CaptureDevice::isTorchModeSupported(int64_t mode) const { return contains(m_info.torchModes, mode); }

// A preset counts only if it is a key of the device's preset map.
bool CaptureDevice::supportsPreset(const std::string& preset) const { return m_info.presets.count(preset) != 0; }

// An unknown preset gives a format of all zeros rather than an error.
CaptureFormat CaptureDevice::format(const std::string& preset) const {
    auto it = m_info.presets.find(preset);
    return it == m_info.presets.end() ? CaptureFormat{} : it->second;
}

// While setLockFails(true) is in force, every call fails and m_locked keeps its old value. The
// lock is a flag, not a count: two locks followed by one unlock leave the device unlocked.
bool CaptureDevice::lockForConfiguration(std::string* error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lockFails) {
        if (error) *error = "the device " + m_info.uniqueId + " cannot be locked for configuration";
        return false;
    }
    m_locked = true;
    return true;
}

void CaptureDevice::unlockForConfiguration() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_locked = false;
}

void CaptureDevice::setLockFails(bool fails) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lockFails = fails;
}

// Callers already hold m_mutex, so this must not take it again, because std::mutex is not
// recursive. It logs which setter ran without the lock.
bool CaptureDevice::checkLocked(const char* what) const {
    if (m_locked) return true;
    ZAV_LOG_ERROR("%s on %s without the configuration lock", what, m_info.uniqueId.c_str());
    return false;
}

// Each getter takes the mutex, so a read cannot race a setter running on another thread.
#define ZAV_DEVICE_GETTER(type, name, field) \
    type CaptureDevice::name() const {       \
        std::lock_guard<std::mutex> lock(m_mutex); \
        return field;                        \
    }
ZAV_DEVICE_GETTER(double, videoZoomFactor, m_zoom)
ZAV_DEVICE_GETTER(double, exposureTargetBias, m_bias)
ZAV_DEVICE_GETTER(int64_t, focusMode, m_focusMode)
ZAV_DEVICE_GETTER(int64_t, exposureMode, m_exposureMode)
ZAV_DEVICE_GETTER(int64_t, flashMode, m_flashMode)
ZAV_DEVICE_GETTER(int64_t, torchMode, m_torchMode)
ZAV_DEVICE_GETTER(CapturePoint, focusPointOfInterest, m_focusPoint)
ZAV_DEVICE_GETTER(CapturePoint, exposurePointOfInterest, m_exposurePoint)
ZAV_DEVICE_GETTER(int, activeMaxFrameRate, m_maxRate)
ZAV_DEVICE_GETTER(int, activeMinFrameRate, m_minRate)
#undef ZAV_DEVICE_GETTER

bool CaptureDevice::setVideoZoomFactor(double factor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!checkLocked("setVideoZoomFactor")) return false;
    // The negated test also refuses NaN. With a range of 1..10, the factor 0.5 is refused and the
    // zoom stays unchanged.
    if (!(factor >= m_info.minZoom && factor <= m_info.maxZoom)) {
        ZAV_LOG_ERROR("zoom factor %g is outside %g..%g", factor, m_info.minZoom, m_info.maxZoom);
        return false;
    }
    m_zoom = factor;
    return true;
}

bool CaptureDevice::setExposureTargetBias(double bias) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!checkLocked("setExposureTargetBias")) return false;
    // The bounds are inclusive, so with the default range -8..8 both -8 and 8 are accepted. NaN is
    // refused.
    if (!(bias >= m_info.minExposureBias && bias <= m_info.maxExposureBias)) {
        ZAV_LOG_ERROR("exposure bias %g is outside %g..%g", bias, m_info.minExposureBias, m_info.maxExposureBias);
        return false;
    }
    m_bias = bias;
    return true;
}

// #name turns the setter's own name into the text used for the lock check and the log. A mode is
// taken only if it is in that setting's list, so an empty flash or torch list refuses every mode.
#define ZAV_DEVICE_MODE_SETTER(name, field, supported)                                   \
    bool CaptureDevice::name(int64_t mode) {                                              \
        std::lock_guard<std::mutex> lock(m_mutex);                                        \
        if (!checkLocked(#name)) return false;                                            \
        if (!contains(m_info.supported, mode)) {                                          \
            ZAV_LOG_ERROR("%s: mode %lld is not supported by %s", #name, (long long)mode, \
                          m_info.uniqueId.c_str());                                       \
            return false;                                                                 \
        }                                                                                 \
        field = mode;                                                                     \
        return true;                                                                      \
    }
ZAV_DEVICE_MODE_SETTER(setFocusMode, m_focusMode, focusModes)
ZAV_DEVICE_MODE_SETTER(setExposureMode, m_exposureMode, exposureModes)
ZAV_DEVICE_MODE_SETTER(setFlashMode, m_flashMode, flashModes)
ZAV_DEVICE_MODE_SETTER(setTorchMode, m_torchMode, torchModes)
#undef ZAV_DEVICE_MODE_SETTER

bool CaptureDevice::setFocusPointOfInterest(CapturePoint point) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!checkLocked("setFocusPointOfInterest")) return false;
    // The point is refused when the device does not support a focus point, even if the point
    // itself is in range.
    if (!m_info.focusPointOfInterest || !validPoint(point)) {
        ZAV_LOG_ERROR("focus point (%g, %g) refused by %s", point.x, point.y, m_info.uniqueId.c_str());
        return false;
    }
    m_focusPoint = point;
    return true;
}

bool CaptureDevice::setExposurePointOfInterest(CapturePoint point) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!checkLocked("setExposurePointOfInterest")) return false;
    // Works like the focus point, but uses the exposure-point capability.
    if (!m_info.exposurePointOfInterest || !validPoint(point)) {
        ZAV_LOG_ERROR("exposure point (%g, %g) refused by %s", point.x, point.y, m_info.uniqueId.c_str());
        return false;
    }
    m_exposurePoint = point;
    return true;
}

bool CaptureDevice::setActiveFrameRates(int minRate, int maxRate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!checkLocked("setActiveFrameRates")) return false;
    // Either rate may be 0, meaning the default, and any other value must lie within the device's
    // range. With a range of 1..30, (15, 0) is accepted and (0, 60) is refused.
    auto ok = [&](int r) { return r == 0 || (r >= m_info.minFrameRate && r <= m_info.maxFrameRate); };
    if (!ok(minRate) || !ok(maxRate)) {
        ZAV_LOG_ERROR("frame rates %d..%d are outside %d..%d", minRate, maxRate, m_info.minFrameRate,
                      m_info.maxFrameRate);
        return false;
    }
    // Both rates are stored only after both have passed, so a refused call leaves the old pair
    // intact.
    m_minRate = minRate;
    m_maxRate = maxRate;
    return true;
}

}  // namespace platform
