#include "zavCaptureRegistry.h"

#include "zavImageIO.h"

namespace platform {

using nlohmann::json;

namespace {

std::map<std::string, CaptureFormat> defaultPresets() {
    return {
        {kCaptureSessionPresetPhoto, {1440, 1080, 4032, 3024}},
        {kCaptureSessionPreset1920x1080, {1920, 1080, 1920, 1080}},
        {kCaptureSessionPreset1280x720, {1280, 720, 1280, 720}},
        {kCaptureSessionPreset640x480, {640, 480, 640, 480}},
    };
}

std::mutex g_sharedMutex;
std::shared_ptr<CaptureRegistry> g_shared;

bool readPair(const json& j, const char* key, double& a, double& b, std::string* error) {
    if (!j.contains(key)) return true;
    const json& v = j[key];
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) {
        if (error) *error = std::string("\"") + key + "\" must be an array of two numbers";
        return false;
    }
    a = v[0].get<double>();
    b = v[1].get<double>();
    return true;
}

bool readModes(const json& j, const char* key, std::vector<int64_t>& out, std::string* error) {
    if (!j.contains(key)) return true;
    const json& v = j[key];
    if (!v.is_array()) {
        if (error) *error = std::string("\"") + key + "\" must be an array";
        return false;
    }
    out.clear();
    for (const auto& m : v) {
        if (!m.is_number_integer() || m.get<int64_t>() < 0 || m.get<int64_t>() > 2) {
            if (error) *error = std::string("\"") + key + "\" holds a mode other than 0, 1 or 2";
            return false;
        }
        out.push_back(m.get<int64_t>());
    }
    return true;
}

bool readSize(const json& v, int& w, int& h) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer()) return false;
    w = v[0].get<int>();
    h = v[1].get<int>();
    // Even sizes (4:2:0 chroma), within what a picture may have.
    return w >= 2 && h >= 2 && w % 2 == 0 && h % 2 == 0 && imageSizeAllowed(size_t(w), size_t(h));
}

bool readDevice(const json& j, CaptureDeviceInfo& d, std::string* error) {
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string() || j["id"].get<std::string>().empty()) {
        if (error) *error = "a device needs a non-empty string \"id\"";
        return false;
    }
    d.uniqueId = j["id"].get<std::string>();
    d.name = j.value("name", d.uniqueId);
    d.model = j.value("model", std::string("zav stand-in camera"));
    int position = j.value("position", 1);
    if (position < 0 || position > 2) {
        if (error) *error = "device " + d.uniqueId + ": \"position\" must be 0, 1 or 2";
        return false;
    }
    d.position = CapturePosition(position);
    d.deviceType = j.value("type", std::string(kCaptureDeviceTypeWideAngle));
    d.isVirtual = j.value("virtual", false);
    if (j.contains("constituents")) d.constituentTypes = j["constituents"].get<std::vector<std::string>>();
    if (j.contains("switchOverZoomFactors"))
        d.switchOverZoomFactors = j["switchOverZoomFactors"].get<std::vector<double>>();
    if (!readPair(j, "zoom", d.minZoom, d.maxZoom, error) ||
        !readPair(j, "exposureBias", d.minExposureBias, d.maxExposureBias, error))
        return false;
    if (!(d.minZoom >= 1.0 && d.maxZoom >= d.minZoom && d.maxExposureBias >= d.minExposureBias)) {
        if (error) *error = "device " + d.uniqueId + ": empty zoom or exposure range";
        return false;
    }
    if (!readModes(j, "focusModes", d.focusModes, error) || !readModes(j, "exposureModes", d.exposureModes, error) ||
        !readModes(j, "flashModes", d.flashModes, error) || !readModes(j, "torchModes", d.torchModes, error))
        return false;
    d.focusPointOfInterest = j.value("focusPointOfInterest", d.focusPointOfInterest);
    d.exposurePointOfInterest = j.value("exposurePointOfInterest", d.exposurePointOfInterest);
    double minRate = d.minFrameRate, maxRate = d.maxFrameRate;
    if (!readPair(j, "frameRates", minRate, maxRate, error)) return false;
    d.minFrameRate = int(minRate);
    d.maxFrameRate = int(maxRate);
    if (d.minFrameRate < 1 || d.maxFrameRate < d.minFrameRate || d.maxFrameRate > 240) {
        if (error) *error = "device " + d.uniqueId + ": frame rates must lie in 1..240";
        return false;
    }
    if (j.contains("tint")) {
        const json& t = j["tint"];
        if (!t.is_array() || t.size() != 3) {
            if (error) *error = "device " + d.uniqueId + ": \"tint\" must be three numbers";
            return false;
        }
        for (int k = 0; k < 3; ++k) d.tint[k] = t[k].get<double>();
    }
    if (j.contains("presets")) {
        d.presets.clear();
        for (const auto& [name, p] : j["presets"].items()) {
            CaptureFormat f;
            if (!p.is_object() || !p.contains("video") || !readSize(p["video"], f.videoWidth, f.videoHeight)) {
                if (error) *error = "device " + d.uniqueId + ": preset " + name + " needs an even \"video\" size";
                return false;
            }
            f.stillWidth = f.videoWidth;
            f.stillHeight = f.videoHeight;
            if (p.contains("still") && !readSize(p["still"], f.stillWidth, f.stillHeight)) {
                if (error) *error = "device " + d.uniqueId + ": preset " + name + " has a bad \"still\" size";
                return false;
            }
            d.presets[name] = f;
        }
    }
    return true;
}

}  // namespace

CaptureDeviceInfo defaultBackCameraInfo() {
    CaptureDeviceInfo d;
    d.uniqueId = "back";
    d.name = "Back Camera";
    d.model = "zav stand-in camera";
    d.position = CapturePosition::Back;
    d.deviceType = kCaptureDeviceTypeWideAngle;
    d.minZoom = 1.0;
    d.maxZoom = 10.0;
    d.flashModes = {0, 1, 2};
    d.torchModes = {0, 1, 2};
    d.presets = defaultPresets();
    d.tint[0] = 1.0, d.tint[1] = 1.0, d.tint[2] = 0.8;
    return d;
}

CaptureDeviceInfo defaultFrontCameraInfo() {
    CaptureDeviceInfo d;
    d.uniqueId = "front";
    d.name = "Front Camera";
    d.model = "zav stand-in camera";
    d.position = CapturePosition::Front;
    d.deviceType = kCaptureDeviceTypeWideAngle;
    d.minZoom = 1.0;
    d.maxZoom = 4.0;
    d.focusPointOfInterest = false;
    d.presets = defaultPresets();
    d.tint[0] = 0.8, d.tint[1] = 1.0, d.tint[2] = 1.0;
    return d;
}

CaptureDeviceInfo defaultTripleCameraInfo() {
    CaptureDeviceInfo d = defaultBackCameraInfo();
    d.uniqueId = "back-triple";
    d.name = "Back Triple Camera";
    d.deviceType = kCaptureDeviceTypeTriple;
    d.isVirtual = true;
    d.constituentTypes = {kCaptureDeviceTypeUltraWide, kCaptureDeviceTypeWideAngle, kCaptureDeviceTypeTelephoto};
    d.switchOverZoomFactors = {2.0, 6.0};
    return d;
}

CaptureDeviceInfo defaultMicrophoneInfo() {
    CaptureDeviceInfo d;
    d.uniqueId = "microphone";
    d.name = "Microphone";
    d.model = "zav stand-in microphone";
    d.mediaType = CaptureMediaType::Audio;
    d.deviceType = kCaptureDeviceTypeMicrophone;
    d.focusModes.clear();
    d.exposureModes.clear();
    d.focusPointOfInterest = false;
    d.exposurePointOfInterest = false;
    return d;
}

std::shared_ptr<CaptureRegistry> CaptureRegistry::makeDefault() {
    auto r = std::make_shared<CaptureRegistry>();
    r->m_cameras.push_back(std::make_shared<CaptureDevice>(defaultBackCameraInfo()));
    r->m_cameras.push_back(std::make_shared<CaptureDevice>(defaultFrontCameraInfo()));
    r->m_cameras.push_back(std::make_shared<CaptureDevice>(defaultTripleCameraInfo()));
    r->m_microphone = std::make_shared<CaptureDevice>(defaultMicrophoneInfo());
    return r;
}

std::shared_ptr<CaptureRegistry> CaptureRegistry::fromJson(const json& j, std::string* error) {
    if (!j.is_object()) {
        if (error) *error = "the capture configuration must be a JSON object";
        return nullptr;
    }
    auto r = makeDefault();
    try {
        if (j.contains("mode")) {
            const std::string mode = j["mode"].get<std::string>();
            if (mode == "realtime") r->m_mode = CaptureMode::Realtime;
            else if (mode == "stepped") r->m_mode = CaptureMode::Stepped;
            else {
                if (error) *error = "\"mode\" must be \"realtime\" or \"stepped\"";
                return nullptr;
            }
        }
        if (j.contains("devices")) {
            if (!j["devices"].is_array()) {
                if (error) *error = "\"devices\" must be an array";
                return nullptr;
            }
            r->m_cameras.clear();
            for (const auto& dj : j["devices"]) {
                CaptureDeviceInfo d = defaultBackCameraInfo();
                d.flashModes.clear();
                d.torchModes.clear();
                if (!readDevice(dj, d, error)) return nullptr;
                if (r->device(d.uniqueId)) {
                    if (error) *error = "two devices have the id " + d.uniqueId;
                    return nullptr;
                }
                r->m_cameras.push_back(std::make_shared<CaptureDevice>(d));
            }
        }
        if (j.contains("microphone")) {
            if (j["microphone"].is_null()) {
                r->m_microphone.reset();
            } else {
                CaptureDeviceInfo m = defaultMicrophoneInfo();
                m.uniqueId = j["microphone"].value("id", m.uniqueId);
                m.name = j["microphone"].value("name", m.name);
                r->m_microphone = std::make_shared<CaptureDevice>(m);
            }
        }
        if (j.contains("audio")) {
            const json& a = j["audio"];
            r->m_audio.toneFrequency = a.value("toneFrequency", r->m_audio.toneFrequency);
            r->m_audio.sampleRate = a.value("sampleRate", r->m_audio.sampleRate);
            r->m_audio.channels = a.value("channels", r->m_audio.channels);
            if (r->m_audio.sampleRate < 8000 || r->m_audio.sampleRate > 192000 || r->m_audio.channels < 1 ||
                r->m_audio.channels > 2 || !(r->m_audio.toneFrequency >= 0.0)) {
                if (error) *error = "\"audio\" needs a sample rate of 8000..192000 Hz and 1 or 2 channels";
                return nullptr;
            }
        }
    } catch (const json::exception& e) {
        if (error) *error = std::string("malformed capture configuration: ") + e.what();
        return nullptr;
    }
    return r;
}

std::shared_ptr<CaptureRegistry> CaptureRegistry::fromFile(const std::string& path, std::string* error) {
    std::vector<uint8_t> data;
    if (!readFile(path, data, error)) return nullptr;
    json j = json::parse(data.begin(), data.end(), nullptr, false);
    if (j.is_discarded()) {
        if (error) *error = path + " is not valid JSON";
        return nullptr;
    }
    return fromJson(j, error);
}

std::shared_ptr<CaptureRegistry> CaptureRegistry::shared() {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    if (!g_shared) g_shared = makeDefault();
    return g_shared;
}

void CaptureRegistry::setShared(std::shared_ptr<CaptureRegistry> registry) {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    g_shared = std::move(registry);
}

std::vector<std::shared_ptr<CaptureDevice>> CaptureRegistry::devices() const {
    auto all = m_cameras;
    if (m_microphone) all.push_back(m_microphone);
    return all;
}

std::vector<std::shared_ptr<CaptureDevice>> CaptureRegistry::devices(CaptureMediaType type) const {
    if (type == CaptureMediaType::Audio)
        return m_microphone ? std::vector<std::shared_ptr<CaptureDevice>>{m_microphone}
                            : std::vector<std::shared_ptr<CaptureDevice>>{};
    return m_cameras;
}

std::shared_ptr<CaptureDevice> CaptureRegistry::device(const std::string& uniqueId) const {
    for (const auto& d : devices())
        if (d->uniqueId() == uniqueId) return d;
    return nullptr;
}

std::shared_ptr<CaptureDevice> CaptureRegistry::defaultDevice(CaptureMediaType type) const {
    if (type == CaptureMediaType::Audio) return m_microphone;
    for (const auto& d : m_cameras)
        if (d->position() == CapturePosition::Back) return d;
    return m_cameras.empty() ? nullptr : m_cameras.front();
}

CaptureMode CaptureRegistry::mode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

void CaptureRegistry::setMode(CaptureMode mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
}

}  // namespace platform
