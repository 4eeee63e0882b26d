// The capture stand-in's world: the registry of devices (loaded from JSON, or the default one), where each
// camera's picture and the microphone's sound come from, and the delivery mode (real time, or stepped by a
// test).

#include "platform/capture/zavCaptureRegistry.h"

#include <algorithm>
#include <cmath>

#include "platform/capture/zavCaptureFileSource.h"
#include "platform/files/zavFileOps.h"
#include "platform/image/zavImageIO.h"
#include "platform/json/zavJsonFields.h"
#include "platform/json/zavJsonLimits.h"

namespace platform {

using nlohmann::json;

namespace {

// Each preset name maps to a capture format. The photo preset pairs 1440x1080 with 4032x3024, and
// the others give the same size twice.
std::map<std::string, CaptureFormat> defaultPresets() {
    return {
        {kCaptureSessionPresetPhoto, {1440, 1080, 4032, 3024}},
        {kCaptureSessionPreset1920x1080, {1920, 1080, 1920, 1080}},
        {kCaptureSessionPreset1280x720, {1280, 720, 1280, 720}},
        {kCaptureSessionPreset640x480, {640, 480, 640, 480}},
    };
}

// Guards only g_shared, the registry returned by shared().
std::mutex g_sharedMutex;
std::shared_ptr<CaptureRegistry> g_shared;

// Puts the reason in *error and answers false.
bool refuse(std::string* error, const std::string& reason) {
    if (error) *error = reason;
    return false;
}

std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

// An array of count numbers under key (absent: unchanged).
bool readNumbers(const json& j, const char* key, size_t count, double* out, std::string* error) {
    // An absent key leaves out as it was, so defaults stand.
    if (!j.contains(key)) return true;
    const json& v = j[key];
    // All or nothing: if any element is wrong, none of out is written.
    if (!v.is_array() || v.size() != count || !std::all_of(v.begin(), v.end(), [](const json& n) { return n.is_number(); }))
        return refuse(error, quoted(key) + " must be an array of " + std::to_string(count) + " numbers");
    for (size_t k = 0; k < count; ++k) out[k] = v[k].get<double>();
    return true;
}

// A whole number under key within [lo, hi] (absent: unchanged). Any other value is
// refused before it is converted: a double out of an int's range never reaches one.
bool readInt(const json& j, const char* key, int lo, int hi, int& out, const std::string& who, std::string* error) {
    if (!j.contains(key)) return true;
    const json& v = j[key];
    // A non-number becomes NaN, which fails the range test because every comparison with NaN is
    // false. For example, 2.5 fails the floor test and 1e20 fails the range test.
    const double d = v.is_number() ? v.get<double>() : std::nan("");
    if (!(d >= lo && d <= hi) || d != std::floor(d))
        return refuse(error, who + quoted(key) + " must be a whole number from " + std::to_string(lo) + " to " +
                                 std::to_string(hi));
    out = int(d);
    return true;
}

bool readPair(const json& j, const char* key, double& a, double& b, std::string* error) {
    // Seeded with the current values, so an absent key leaves both unchanged.
    double pair[2] = {a, b};
    if (!readNumbers(j, key, 2, pair, error)) return false;
    a = pair[0];
    b = pair[1];
    return true;
}

bool readModes(const json& j, const char* key, std::vector<int64_t>& out, std::string* error) {
    if (!j.contains(key)) return true;
    const json& v = j[key];
    if (!v.is_array()) return refuse(error, quoted(key) + " must be an array");
    // A present array replaces the whole list, and an empty array leaves no modes. On refusal, out
    // may already hold the modes read before the bad one.
    out.clear();
    for (const auto& m : v) {
        // Only JSON integers are taken: 1.0 written as a float is refused.
        if (!m.is_number_integer() || m.get<int64_t>() < 0 || m.get<int64_t>() > 2)
            return refuse(error, quoted(key) + " holds a mode other than 0, 1 or 2");
        out.push_back(m.get<int64_t>());
    }
    return true;
}

bool readSize(const json& v, int& w, int& h) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer()) return false;
    // Read at full width first: a number past an int's range is refused, never narrowed.
    const int64_t w64 = v[0].get<int64_t>(), h64 = v[1].get<int64_t>();
    // The range is checked on 64-bit values before narrowing to int.
    if (w64 < 2 || h64 < 2 || w64 > int64_t(kMaxImageSide) || h64 > int64_t(kMaxImageSide)) return false;
    w = int(w64);
    h = int(h64);
    // Even sizes (4:2:0 chroma), within what a picture may have.
    return w >= 2 && h >= 2 && w % 2 == 0 && h % 2 == 0 && imageSizeAllowed(size_t(w), size_t(h));
}

// A path of the configuration, relative ones taken from baseDir.
bool readPath(const json& j, const char* key, const std::string& baseDir, std::string& out, std::string* error) {
    if (!j.contains(key)) return true;
    if (!j[key].is_string() || j[key].get<std::string>().empty())
        return refuse(error, quoted(key) + " must be a file path");
    out = j[key].get<std::string>();
    // A path starting with '/' is kept as it is. Otherwise it is joined to baseDir, and with an
    // empty baseDir it stays relative as given.
    if (out.front() != '/' && !baseDir.empty()) out = baseDir + "/" + out;
    return true;
}

bool readPresets(const json& j, CaptureDeviceInfo& d, std::string* error) {
    if (!j.contains("presets")) return true;
    if (!j["presets"].is_object())
        return refuse(error, jsonMemberMismatch("device " + d.uniqueId + ": ", "presets", "an object", j["presets"]));
    // A present object replaces the default presets, so an empty one leaves the device with none.
    d.presets.clear();
    for (const auto& [name, p] : j["presets"].items()) {
        CaptureFormat f;
        if (!p.is_object() || !p.contains("video") || !readSize(p["video"], f.videoWidth, f.videoHeight))
            return refuse(error, "device " + d.uniqueId + ": preset " + name + " needs an even \"video\" size");
        // The still size defaults to the video size.
        f.stillWidth = f.videoWidth;
        f.stillHeight = f.videoHeight;
        if (p.contains("still") && !readSize(p["still"], f.stillWidth, f.stillHeight))
            return refuse(error, "device " + d.uniqueId + ": preset " + name + " has a bad \"still\" size");
        d.presets[name] = f;
    }
    return true;
}

bool readDevice(const json& j, const std::string& baseDir, CaptureDeviceInfo& d, std::string* error) {
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string() || j["id"].get<std::string>().empty())
        return refuse(error, "a device needs a non-empty string \"id\"");
    d.uniqueId = j["id"].get<std::string>();
    // The name, model and type default to these values when the JSON leaves them out.
    d.name = d.uniqueId;
    d.model = "zav stand-in camera";
    d.deviceType = kCaptureDeviceTypeWideAngle;
    d.isVirtual = false;
    const std::string who = "device " + d.uniqueId + ": ";
    if (!readJsonMember(j, "name", who, d.name, error) || !readJsonMember(j, "model", who, d.model, error) ||
        !readJsonMember(j, "type", who, d.deviceType, error) || !readJsonMember(j, "virtual", who, d.isVirtual, error) ||
        !readJsonMember(j, "constituents", who, d.constituentTypes, error) ||
        !readJsonMember(j, "switchOverZoomFactors", who, d.switchOverZoomFactors, error))
        return false;
    // When the key is absent, position becomes 1, whatever d held before.
    int position = 1;
    if (!readInt(j, "position", 0, 2, position, who, error)) return false;
    d.position = CapturePosition(position);
    if (!readPair(j, "zoom", d.minZoom, d.maxZoom, error) ||
        !readPair(j, "exposureBias", d.minExposureBias, d.maxExposureBias, error))
        return false;
    // The negated form also refuses NaN bounds.
    if (!(d.minZoom >= 1.0 && d.maxZoom >= d.minZoom && d.maxExposureBias >= d.minExposureBias))
        return refuse(error, "device " + d.uniqueId + ": empty zoom or exposure range");
    if (!readModes(j, "focusModes", d.focusModes, error) || !readModes(j, "exposureModes", d.exposureModes, error) ||
        !readModes(j, "flashModes", d.flashModes, error) || !readModes(j, "torchModes", d.torchModes, error))
        return false;
    if (!readJsonMember(j, "focusPointOfInterest", who, d.focusPointOfInterest, error) ||
        !readJsonMember(j, "exposurePointOfInterest", who, d.exposurePointOfInterest, error))
        return false;
    double minRate = d.minFrameRate, maxRate = d.maxFrameRate;
    if (!readPair(j, "frameRates", minRate, maxRate, error)) return false;
    // Tested as numbers before they become whole frame rates.
    if (!(minRate >= 1 && maxRate >= minRate && maxRate < 241))
        return refuse(error, who + "frame rates must lie in 1..240");
    d.minFrameRate = int(minRate);
    d.maxFrameRate = int(maxRate);
    if (d.maxFrameRate < d.minFrameRate || d.maxFrameRate > 240) return refuse(error, who + "frame rates must lie in 1..240");
    // Tint, presets and videoFile are read in this order, and the first failure stops the rest.
    return readNumbers(j, "tint", 3, d.tint, error) && readPresets(j, d, error) &&
           readPath(j, "videoFile", baseDir, d.videoFile, error);
}

bool readAudio(const json& a, const std::string& baseDir, CaptureAudioConfig& audio, std::string* error) {
    if (!a.is_object()) return refuse(error, jsonMemberMismatch("", "audio", "an object", a));
    if (!readJsonMember(a, "toneFrequency", "\"audio\": ", audio.toneFrequency, error)) return false;
    // The rate is read before the frequency test, because the Nyquist limit depends on it.
    if (!readInt(a, "sampleRate", 8000, 192000, audio.sampleRate, "\"audio\": ", error) ||
        !readInt(a, "channels", 1, 2, audio.channels, "\"audio\": ", error))
        return false;
    // A tone above the rate's Nyquist frequency is no tone; an endless one none at all.
    if (!(audio.toneFrequency >= 0.0 && audio.toneFrequency <= audio.sampleRate / 2.0))
        return refuse(error, "\"audio\": \"toneFrequency\" must be a number from 0 to half the sample rate");
    std::string file;
    if (!readPath(a, "file", baseDir, file, error)) return false;
    if (!file.empty()) {
        // The sound file is decoded now, at the already checked rate and channel count, so a bad
        // file fails the whole configuration.
        audio.file = AudioFileSource::open(file, audio.sampleRate, audio.channels, error);
        if (!audio.file) return false;
    }
    return true;
}

// A camera of the default kind: wide angle, the four presets, a tint of its own.
CaptureDeviceInfo wideAngleCameraInfo(const char* id, const char* name, CapturePosition position, double maxZoom,
                                      const double (&tint)[3]) {
    CaptureDeviceInfo d;
    d.uniqueId = id;
    d.name = name;
    d.model = "zav stand-in camera";
    d.position = position;
    d.deviceType = kCaptureDeviceTypeWideAngle;
    d.minZoom = 1.0;
    d.maxZoom = maxZoom;
    d.presets = defaultPresets();
    std::copy(std::begin(tint), std::end(tint), d.tint);
    return d;
}

}  // namespace

CaptureDeviceInfo defaultBackCameraInfo() {
    // The back camera has a maximum zoom of 10 and a slightly lowered blue tint.
    CaptureDeviceInfo d = wideAngleCameraInfo("back", "Back Camera", CapturePosition::Back, 10.0, {1.0, 1.0, 0.8});
    d.flashModes = {0, 1, 2};
    d.torchModes = {0, 1, 2};
    return d;
}

CaptureDeviceInfo defaultFrontCameraInfo() {
    // The front camera has a maximum zoom of 4, a lowered red tint, and no focus point.
    CaptureDeviceInfo d = wideAngleCameraInfo("front", "Front Camera", CapturePosition::Front, 4.0, {0.8, 1.0, 1.0});
    d.focusPointOfInterest = false;
    return d;
}

CaptureDeviceInfo defaultTripleCameraInfo() {
    // Derived from the back camera, so it has the same flash, torch, zoom range and tint.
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
    // A microphone has no focus or exposure modes.
    d.focusModes.clear();
    d.exposureModes.clear();
    d.focusPointOfInterest = false;
    d.exposurePointOfInterest = false;
    return d;
}

// The cameras come in the order back, front, triple, so defaultDevice for video returns "back".
std::shared_ptr<CaptureRegistry> CaptureRegistry::makeDefault() {
    auto r = std::make_shared<CaptureRegistry>();
    r->m_cameras.push_back(std::make_shared<CaptureDevice>(defaultBackCameraInfo()));
    r->m_cameras.push_back(std::make_shared<CaptureDevice>(defaultFrontCameraInfo()));
    r->m_cameras.push_back(std::make_shared<CaptureDevice>(defaultTripleCameraInfo()));
    r->m_microphone = std::make_shared<CaptureDevice>(defaultMicrophoneInfo());
    return r;
}

std::shared_ptr<CaptureRegistry> CaptureRegistry::fromJson(const json& j, std::string* error,
                                                            const std::string& baseDir) {
    if (!j.is_object()) {
        refuse(error, "the capture configuration must be a JSON object");
        return nullptr;
    }
    // Starting from the default registry means any absent key (mode, devices, microphone, audio)
    // keeps its default.
    auto r = makeDefault();
    try {
        if (j.contains("mode")) {
            const json& mode = j["mode"];
            if (mode == "realtime") r->m_mode = CaptureMode::Realtime;
            else if (mode == "stepped") r->m_mode = CaptureMode::Stepped;
            else if (!refuse(error, jsonMemberMismatch("", "mode", "\"realtime\" or \"stepped\"", mode))) return nullptr;
        }
        std::vector<CaptureDeviceInfo> cameras;
        // The default cameras are kept unless a "devices" array replaces them all.
        for (const auto& c : r->m_cameras) cameras.push_back(c->info());
        if (j.contains("devices")) {
            if (!j["devices"].is_array() && !refuse(error, "\"devices\" must be an array")) return nullptr;
            cameras.clear();
            for (const auto& dj : j["devices"]) {
                // Each configured device starts from the back camera without flash or torch, so it
                // has those only when its JSON lists them.
                CaptureDeviceInfo d = defaultBackCameraInfo();
                d.flashModes.clear();
                d.torchModes.clear();
                if (!readDevice(dj, baseDir, d, error)) return nullptr;
                // The id must be unique among the cameras read so far and must differ from the
                // microphone as it stands at this point.
                const bool taken = std::any_of(cameras.begin(), cameras.end(),
                                               [&](const auto& other) { return other.uniqueId == d.uniqueId; });
                const bool microphone = r->m_microphone && r->m_microphone->uniqueId() == d.uniqueId;
                if ((taken || microphone) && !refuse(error, "two devices have the id " + d.uniqueId))
                    return nullptr;
                cameras.push_back(d);
            }
        }
        // A movie for every camera that has none of its own.
        if (j.contains("video")) {
            std::string file;
            if (!j["video"].is_object() && !refuse(error, "\"video\" must be an object")) return nullptr;
            // The path is resolved against baseDir like each device's own videoFile.
            if (!readPath(j["video"], "file", baseDir, file, error)) return nullptr;
            for (auto& d : cameras)
                if (d.videoFile.empty()) d.videoFile = file;
        }
        r->m_cameras.clear();
        for (auto& d : cameras) {
            // The movie must show at least one frame.
            if (!d.videoFile.empty() && !VideoFileSource::open(d.videoFile, error)) return nullptr;
            r->m_cameras.push_back(std::make_shared<CaptureDevice>(d));
        }
        if (j.contains("microphone")) {
            const json& mj = j["microphone"];
            if (mj.is_null()) {
                // A null microphone removes it, so devices() then lists only cameras and
                // defaultDevice(Audio) is null.
                r->m_microphone.reset();
            } else {
                if (!mj.is_object() && !refuse(error, jsonMemberMismatch("", "microphone", "an object or null", mj)))
                    return nullptr;
                // Starts from the default microphone, and only id and name can be changed.
                CaptureDeviceInfo m = defaultMicrophoneInfo();
                if (!readJsonMember(mj, "id", "\"microphone\": ", m.uniqueId, error) ||
                    !readJsonMember(mj, "name", "\"microphone\": ", m.name, error))
                    return nullptr;
                r->m_microphone = std::make_shared<CaptureDevice>(m);
            }
        }
        if (j.contains("audio") && !readAudio(j["audio"], baseDir, r->m_audio, error)) return nullptr;
    } catch (const json::exception& e) {
        refuse(error, std::string("malformed capture configuration: ") + e.what());
        return nullptr;
    }
    return r;
}

std::shared_ptr<CaptureRegistry> CaptureRegistry::fromFile(const std::string& path, std::string* error) {
    std::vector<uint8_t> data;
    if (!readFile(path, data, error)) return nullptr;
    json j;
    std::string why;
    if (!parseJsonLimited(std::string(data.begin(), data.end()), j, &why)) {
        refuse(error, path + " is not valid JSON: " + why);
        return nullptr;
    }
    // "cfg/capture.json" gives "cfg" as the base. Both "capture.json" and "/capture.json" give an
    // empty base.
    const auto slash = path.find_last_of('/');
    auto registry = fromJson(j, &why, slash == std::string::npos ? std::string() : path.substr(0, slash));
    // What is wrong is said with the file it is in.
    if (!registry) refuse(error, path + ": " + why);
    return registry;
}

std::shared_ptr<CaptureRegistry> CaptureRegistry::shared() {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    // Made on first use. After setShared(nullptr), the next call makes a fresh default.
    if (!g_shared) g_shared = makeDefault();
    return g_shared;
}

void CaptureRegistry::setShared(std::shared_ptr<CaptureRegistry> registry) {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    g_shared = std::move(registry);
}

std::vector<std::shared_ptr<CaptureDevice>> CaptureRegistry::devices() const {
    auto all = m_cameras;
    // The microphone, when present, comes after every camera.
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
    // Searches cameras first, then the microphone, and returns the first matching id.
    for (const auto& d : devices())
        if (d->uniqueId() == uniqueId) return d;
    return nullptr;
}

std::shared_ptr<CaptureDevice> CaptureRegistry::defaultDevice(CaptureMediaType type) const {
    if (type == CaptureMediaType::Audio) return m_microphone;
    for (const auto& d : m_cameras)
        if (d->position() == CapturePosition::Back) return d;
    // With no back camera, the first camera is used, and null is returned when there are none.
    return m_cameras.empty() ? nullptr : m_cameras.front();
}

CaptureMode CaptureRegistry::mode() const {
    // The mode is read and written under the registry's own m_mutex, apart from g_sharedMutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

void CaptureRegistry::setMode(CaptureMode mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
}

}  // namespace platform
