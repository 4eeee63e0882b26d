// The camera pipeline's capture session: one camera input, a video data output of bi-planar full-range YUV
// frames, an optional microphone with an audio data output, and a JPEG still output.

#include "ios/interfaces/camera/zavCameraDevice.h"

#include "platform/capture/zavAudioRoute.h"
#include "platform/capture/zavCaptureRegistry.h"
#include "source/common/zavLog.h"
#include "platform/dispatch/zavSerialQueue.h"

namespace ZAV {

using namespace platform;

namespace {
// Every registry lookup in this file goes through this one shared registry.
std::shared_ptr<CaptureRegistry> captureRegistry() { return CaptureRegistry::shared(); }
}  // namespace

// Shorthand for a 640x480 session on the back camera, resolved through the position overload
// below.
std::shared_ptr<ZAVCameraDevice> ZAVCameraDevice::init() {
    return initWithSessionPreset(kCaptureSessionPreset640x480, int64_t(CapturePosition::Back));
}

// Turns a camera position into a device id and builds from that id, so both overloads share the
// same setup path.
std::shared_ptr<ZAVCameraDevice> ZAVCameraDevice::initWithSessionPreset(const std::string& preset,
                                                                        int64_t cameraPosition) {
    std::shared_ptr<CaptureDevice> chosen;
    const auto cameras = captureRegistry()->devices(CaptureMediaType::Video);
    for (const auto& d : cameras)
        if (int64_t(d->position()) == cameraPosition) chosen = d;  // the last one at that position
    // With no camera at the asked position, the registry's default video device is used; with no
    // video device at all, the result is null.
    if (!chosen) chosen = captureRegistry()->defaultDevice(CaptureMediaType::Video);
    if (!chosen) return nullptr;
    return initWithSessionPreset(preset, chosen->uniqueId());
}

std::shared_ptr<ZAVCameraDevice> ZAVCameraDevice::initWithSessionPreset(const std::string& preset,
                                                                        const std::string& deviceId) {
    // The constructor is private, so the object is made with new; it must be owned by a shared_ptr
    // before setup runs, because setup hands weak_from_this() to the outputs as their sample
    // delegate.
    std::shared_ptr<ZAVCameraDevice> device(new ZAVCameraDevice());
    // A setup that cannot get a camera, an input or the video output gives no object at all.
    if (!device->setup(preset, deviceId)) return nullptr;
    return device;
}

bool ZAVCameraDevice::setup(const std::string& preset, const std::string& deviceId) {
    m_cameraId = deviceId;
    // Video samples are delivered on the high-priority global queue and audio samples on the
    // low-priority one.
    m_cameraProcessingQueue = &globalQueue(QueuePriority::High);
    m_audioProcessingQueue = &globalQueue(QueuePriority::Low);
    m_frameRate = 0;
    m_capturePaused = false;
    m_captureSessionPreset = preset;

    auto session = CaptureSession::create();
    session->beginConfiguration();
    session->setSessionPreset(preset);

    // An id that is unknown or names a device without video falls back to the default video
    // device, so the stored m_cameraId can differ from the camera actually used.
    auto camera = captureRegistry()->device(deviceId);
    if (!camera || !camera->hasMediaType(CaptureMediaType::Video)) camera = captureRegistry()->defaultDevice(CaptureMediaType::Video);
    if (!camera) return false;

    std::string error;
    // Continuous autofocus is switched on when the camera offers it; a failed lock leaves the
    // error text filled, which the input step below reads.
    if (camera->lockForConfiguration(&error)) {
        if (camera->isFocusModeSupported(kCaptureFocusModeContinuousAutoFocus))
            camera->setFocusMode(kCaptureFocusModeContinuousAutoFocus);
        camera->unlockForConfiguration();
    }
    std::string inputError;
    auto videoInput = CaptureInput::create(camera, &inputError);
    if (!error.empty() || !videoInput) {
        // The error slot is shared with the lock: make the input a second time.
        error.clear();
        videoInput = CaptureInput::create(camera, &error);
        if (!videoInput) return false;
    }
    // An input the session refuses is not treated as fatal here; setup goes on to the outputs.
    if (session->canAddInput(videoInput)) session->addInput(videoInput);

    auto videoOutput = CaptureVideoDataOutput::create();
    // Frames that arrive while the delegate is still busy are dropped rather than queued.
    videoOutput->setAlwaysDiscardsLateVideoFrames(true);
    const auto formats = videoOutput->availablePixelFormats();
    // Full-range 420f is used when the output lists it; otherwise the video-range '420v' format is
    // used.
    const bool fullRange = std::find(formats.begin(), formats.end(), kPixelFormat420f) != formats.end();
    videoOutput->setPixelFormat(fullRange ? kPixelFormat420f : fourCC('4', '2', '0', 'v'));
    videoOutput->setSampleBufferDelegate(weak_from_this(), m_cameraProcessingQueue);
    // The video data output is required: without it setup fails and the factory returns null.
    if (!session->canAddOutput(videoOutput)) {
        ZAV_LOG_INFO("Add video output failed!");
        return false;
    }
    session->addOutput(videoOutput);
    auto still = CaptureStillImageOutput::create();
    // The JPEG still output is optional; when the session refuses it, m_stillImageOutput stays
    // null.
    if (session->canAddOutput(still)) {
        still->setCodec("jpeg");
        session->addOutput(still);
    } else {
        ZAV_LOG_INFO("Add still image output failed!");
        still.reset();
    }
    session->commitConfiguration();
    {
        // The session and its parts are published under the mutex only after commitConfiguration,
        // so the locked getters never see a half-configured session.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_captureSession = session;
        m_inputCamera = camera;
        m_videoInput = videoInput;
        m_videoOutput = videoOutput;
        m_stillImageOutput = still;
    }
    ZAV_LOG_INFO("ZAVCameraDevice-initWithSessionPreset: %s", preset.c_str());
    // Reads the frame size from the video output once the preset has been applied.
    flushResolution();
    return true;
}

ZAVCameraDevice::~ZAVCameraDevice() {
    // Destruction runs the same teardown as an explicit cleanup call; after an earlier cleanup it
    // returns at once because the session is gone.
    cleanup();
    ZAV_LOG_INFO("ZAVCameraDevice dealloc...");
}

void ZAVCameraDevice::cleanup() {
    std::shared_ptr<CaptureSession> session = captureSession();
    // No session means setup never finished or cleanup already ran.
    if (!session) return;
    // Capture is stopped before the delegates are detached, so no new sample arrives while the
    // outputs are being taken apart.
    stopCameraCapture();
    std::shared_ptr<CaptureVideoDataOutput> video;
    std::shared_ptr<CaptureAudioDataOutput> audio;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        video = m_videoOutput;
        audio = m_audioOutput;
    }
    // An empty delegate and null queue detach the device from each output before they leave the
    // session.
    if (video) video->setSampleBufferDelegate({}, nullptr);
    if (audio) audio->setSampleBufferDelegate({}, nullptr);
    removeInputsAndOutputs();
    // Sweeps every output still on the session, including the still output, which
    // removeInputsAndOutputs does not touch.
    for (const auto& out : session->outputs()) session->removeOutput(out);
    // The output delegate and the session are dropped last, under the mutex, so captureSession()
    // returns null from here on.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputDelegate.reset();
    m_captureSession.reset();
}

std::shared_ptr<ZAVCameraDeviceOutputDelegate> ZAVCameraDevice::delegate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outputDelegate.lock();
}

void ZAVCameraDevice::setDelegate(std::weak_ptr<ZAVCameraDeviceOutputDelegate> delegate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputDelegate = std::move(delegate);
}

bool ZAVCameraDevice::addAudioInputsAndOutputs() {
    auto session = captureSession();
    if (!session) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second call while an audio output exists adds nothing and returns false.
        if (m_audioOutput) return false;
    }
    session->beginConfiguration();
    auto microphone = captureRegistry()->defaultDevice(CaptureMediaType::Audio);
    std::shared_ptr<CaptureInput> input;
    // A missing or refused microphone is only logged; the audio output is still created, so audio
    // can be attached without an input.
    if (!microphone) {
        ZAV_LOG_INFO("Couldn't add audio input");
    } else {
        input = CaptureInput::create(microphone, nullptr);
        if (session->canAddInput(input)) session->addInput(input);
        else ZAV_LOG_INFO("Couldn't add audio input");
    }
    auto output = CaptureAudioDataOutput::create();
    if (session->canAddOutput(output)) session->addOutput(output);
    else ZAV_LOG_INFO("Couldn't add audio output");
    // Audio samples are delivered on the low-priority queue picked in setup.
    output->setSampleBufferDelegate(weak_from_this(), m_audioProcessingQueue);
    session->commitConfiguration();
    {
        // The fields are set even when the session refused the input or output, and a non-null
        // m_audioOutput is what later calls treat as audio being on.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_microphoneDevice = microphone;
        m_audioInput = input;
        m_audioOutput = output;
    }
    ZAV_LOG_INFO("ZAVCameraDevice-addAudioInputsAndOutputs");
    return true;
}

bool ZAVCameraDevice::removeAudioInputsAndOutputs() {
    auto session = captureSession();
    std::shared_ptr<CaptureInput> input;
    std::shared_ptr<CaptureAudioDataOutput> output;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing to remove returns false; otherwise the fields are cleared under the lock before
        // the session is touched.
        if (!m_audioOutput) return false;
        input = m_audioInput;
        output = m_audioOutput;
        m_audioInput.reset();
        m_audioOutput.reset();
        m_microphoneDevice.reset();
    }
    // After cleanup there is no session, so only the fields are reset.
    if (session) {
        session->beginConfiguration();
        if (input) session->removeInput(input);
        session->removeOutput(output);
        session->commitConfiguration();
    }
    return true;
}

// Takes the camera and audio parts off the session in one configuration pass; the still output
// stays attached.
void ZAVCameraDevice::removeInputsAndOutputs() {
    auto session = captureSession();
    if (!session) return;
    session->beginConfiguration();
    {
        // The mutex is held across the session changes so no getter sees an input that has already
        // left the session.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_videoInput) {
            session->removeInput(m_videoInput);
            session->removeOutput(m_videoOutput);
            m_videoInput.reset();
            m_videoOutput.reset();
        }
        if (m_audioOutput) {
            if (m_audioInput) session->removeInput(m_audioInput);
            session->removeOutput(m_audioOutput);
            m_audioInput.reset();
            m_audioOutput.reset();
            m_microphoneDevice.reset();
        }
    }
    session->commitConfiguration();
}

void ZAVCameraDevice::startCameraCapture() {
    auto session = captureSession();
    // A session that is already running keeps its recorded resolution; the resolution is refreshed
    // only on a real start.
    if (!session || session->isRunning()) return;
    flushResolution();
    session->startRunning();
}

void ZAVCameraDevice::stopCameraCapture() {
    auto session = captureSession();
    if (session && session->isRunning()) session->stopRunning();
}

bool ZAVCameraDevice::captureIsRunning() const {
    auto session = captureSession();
    return session && session->isRunning();
}

// Pausing does not stop the session; captureOutput drops every sample while the flag is set.
void ZAVCameraDevice::pauseCameraCapture() { m_capturePaused = true; }

void ZAVCameraDevice::resumeCameraCapture() {
    // Leaving a pause refreshes the resolution, in case it changed while samples were being
    // dropped.
    if (m_capturePaused) flushResolution();
    m_capturePaused = false;
}

void ZAVCameraDevice::flushResolution() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_videoOutput) return;
    // Each dimension passes through float before being stored as double, so the stored size holds
    // the float-rounded values.
    m_cameraResolution = platform::Size{double(float(m_videoOutput->width())), double(float(m_videoOutput->height()))};
}

void ZAVCameraDevice::captureOutput(CaptureOutput& output, const std::shared_ptr<SampleBuffer>& sampleBuffer) {
    // Samples are dropped while the session is not running or capture is paused.
    if (!captureIsRunning() || m_capturePaused) return;
    auto target = delegate();  // locked for this sample only
    if (!target) return;
    // Audio-data outputs go to dealAudioSampleBuffer; every other output kind, video included,
    // goes to dealVideoSampleBuffer.
    if (output.kind() == CaptureOutput::Kind::AudioData) target->dealAudioSampleBuffer(sampleBuffer);
    else target->dealVideoSampleBuffer(sampleBuffer);
}

bool ZAVCameraDevice::replaceVideoInput(const std::shared_ptr<CaptureInput>& input) {
    auto session = captureSession();
    if (!session) return false;
    // The lock is held for the whole swap, so cameraId() and inputCamera() never report a camera
    // other than the one on the session.
    std::lock_guard<std::mutex> lock(m_mutex);
    session->beginConfiguration();
    // The old input is removed first, because the session may refuse a second camera input while
    // the old one is still attached.
    if (m_videoInput) session->removeInput(m_videoInput);
    bool accepted = false;
    if (session->canAddInput(input)) {
        session->addInput(input);
        m_videoInput = input;
        m_inputCamera = input->device();
        m_cameraId = input->device()->uniqueId();
        accepted = true;
    } else if (m_videoInput) {
        session->addInput(m_videoInput);
    }
    session->commitConfiguration();
    return accepted;
}

bool ZAVCameraDevice::setCamera(const std::string& cameraId) {
    // Asking for the camera already in use does nothing and returns false.
    if (cameraId == this->cameraId()) return false;
    auto device = captureRegistry()->device(cameraId);
    std::string error;
    std::shared_ptr<CaptureInput> input;
    if (device && device->hasMediaType(CaptureMediaType::Video)) input = CaptureInput::create(device, &error);
    // Unknown ids, devices without video and failed input creation are logged and return false
    // before the session is touched.
    if (!input) {
        ZAV_LOG_INFO("%s: %s", "setCamera", error.empty() ? "(null)" : error.c_str());
        return false;
    }
    replaceVideoInput(input);
    flushResolution();
    if (device->lockForConfiguration(nullptr)) {
        // Runs after replaceVideoInput, so the factor is computed from the newly installed camera.
        const double zoom = getNeutralZoomFactor();
        device->setVideoZoomFactor(zoom);
        if (device->isFocusModeSupported(kCaptureFocusModeContinuousAutoFocus))
            device->setFocusMode(kCaptureFocusModeContinuousAutoFocus);
        device->unlockForConfiguration();
    }
    return true;
}

bool ZAVCameraDevice::switchCamera() {
    if (!hasFrontFacingCameraPresent()) return false;
    // A front camera swaps to the back; any other position, including 0 for no input, swaps to the
    // front.
    const auto target = cameraPosition() == int64_t(CapturePosition::Back) ? CapturePosition::Front
                                                                           : CapturePosition::Back;
    std::shared_ptr<CaptureInput> input;
    for (const auto& d : captureRegistry()->devices(CaptureMediaType::Video))
        if (d->position() == target) {
            input = CaptureInput::create(d, nullptr);
            break;
        }
    // Short-circuits when no camera sits at the target position; the resolution is refreshed
    // either way.
    const bool accepted = input && replaceVideoInput(input);
    flushResolution();
    return accepted;
}

double ZAVCameraDevice::getNeutralZoomFactor() const {
    auto camera = inputCamera();
    if (!camera) return 1.0;
    const auto& info = camera->info();
    // b holds the index of the last wide-angle constituent, or -1 when there is none.
    int b = -1;
    for (size_t i = 0; i < info.constituentTypes.size(); ++i)
        if (info.constituentTypes[i] == kCaptureDeviceTypeWideAngle) b = int(i);
    // The factor index is b - 1 for b above 1, otherwise 0: for constituents [ultra-wide, wide,
    // telephoto], b = 1 gives k = 0, and for [ultra-wide, telephoto, wide], b = 2 gives k = 1.
    const size_t k = b > 1 ? size_t(b - 1) : 0;
    // Without a factor at that index the neutral zoom is 1.0.
    return k < info.switchOverZoomFactors.size() ? info.switchOverZoomFactors[k] : 1.0;
}

int64_t ZAVCameraDevice::cameraPosition() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // 0 stands for "no video input"; otherwise it is the input device's position as an integer.
    return m_videoInput ? int64_t(m_videoInput->device()->position()) : 0;
}

// All four mode getters answer 0 when there is no camera.
int64_t ZAVCameraDevice::flashMode() const { auto c = inputCamera(); return c ? c->flashMode() : 0; }
int64_t ZAVCameraDevice::torchMode() const { auto c = inputCamera(); return c ? c->torchMode() : 0; }
int64_t ZAVCameraDevice::focusMode() const { auto c = inputCamera(); return c ? c->focusMode() : 0; }
int64_t ZAVCameraDevice::exposureMode() const { auto c = inputCamera(); return c ? c->exposureMode() : 0; }

namespace {
// Locks the camera, sets the mode, unlocks; logs the failure in the given form.
bool setModeLocked(const std::shared_ptr<CaptureDevice>& camera, const char* failureFormat,
                   bool (CaptureDevice::*setter)(int64_t), int64_t mode) {
    std::string error;
    if (!camera->lockForConfiguration(&error)) {
        ZAV_LOG_INFO(failureFormat, error.c_str());
        return false;
    }
    (camera.get()->*setter)(mode);
    camera->unlockForConfiguration();
    return true;
}
}  // namespace

bool ZAVCameraDevice::setFlashMode(int64_t mode) {
    auto c = inputCamera();
    // An unsupported or flashless camera is refused before any configuration lock is taken.
    if (!c || !c->hasFlash() || !c->isFlashModeSupported(mode)) return false;
    return setModeLocked(c, "set flash light mode failed: %s", &CaptureDevice::setFlashMode, mode);
}

bool ZAVCameraDevice::setTorchMode(int64_t mode) {
    auto c = inputCamera();
    if (!c || !c->hasTorch() || !c->isTorchModeSupported(mode)) return false;
    return setModeLocked(c, "set torch mode failed: %s", &CaptureDevice::setTorchMode, mode);
}

bool ZAVCameraDevice::setFocusMode(int64_t mode) {
    auto c = inputCamera();
    if (!c || !c->isFocusModeSupported(mode)) return false;
    return setModeLocked(c, "set focus mode failed: %s", &CaptureDevice::setFocusMode, mode);
}

bool ZAVCameraDevice::setExposureMode(int64_t mode) {
    auto c = inputCamera();
    if (!c || !c->isExposureModeSupported(mode)) return false;
    return setModeLocked(c, "set exposure mode failed: %s", &CaptureDevice::setExposureMode, mode);
}

bool ZAVCameraDevice::focusPoint(double x, double y) {
    auto c = inputCamera();
    if (!c) return false;
    // A camera with neither a focus nor an exposure point of interest returns false without
    // locking.
    if (!c->isFocusPointOfInterestSupported() && !c->isExposurePointOfInterestSupported()) {
        ZAV_LOG_INFO("❕对焦失败!");
        return false;
    }
    // The y coordinate is flipped for the front camera, so a point on the view maps to the same
    // spot on its frames.
    if (c->position() == CapturePosition::Front) y = 1.0 - y;
    // A failed lock still returns true, leaving focus and exposure unchanged.
    if (c->lockForConfiguration(nullptr)) {
        if (c->isFocusPointOfInterestSupported()) {
            c->setFocusPointOfInterest({x, y});
            // After a focus point is set, continuous autofocus is preferred, with single autofocus
            // as the fallback.
            c->setFocusMode(c->isFocusModeSupported(kCaptureFocusModeContinuousAutoFocus)
                                ? kCaptureFocusModeContinuousAutoFocus
                                : kCaptureFocusModeAutoFocus);
        } else if (c->isFocusModeSupported(kCaptureFocusModeContinuousAutoFocus)) {
            c->setFocusMode(kCaptureFocusModeContinuousAutoFocus);
        }
        // The exposure point is set only where auto-expose is supported, then continuous
        // auto-exposure is preferred.
        if (c->isExposurePointOfInterestSupported() && c->isExposureModeSupported(kCaptureExposureModeAutoExpose)) {
            c->setExposurePointOfInterest({x, y});
            c->setExposureMode(c->isExposureModeSupported(kCaptureExposureModeContinuousAutoExposure)
                                   ? kCaptureExposureModeContinuousAutoExposure
                                   : kCaptureExposureModeAutoExpose);
        } else if (c->isExposureModeSupported(kCaptureExposureModeContinuousAutoExposure)) {
            c->setExposureMode(kCaptureExposureModeContinuousAutoExposure);
        }
        c->unlockForConfiguration();
        ZAV_LOG_INFO("😋对焦完成!");
    }
    return true;
}

void ZAVCameraDevice::setCaptureSessionPreset(const std::string& preset) {
    // Setting the current preset again is logged and skipped, so the session is not reconfigured.
    if (preset == captureSessionPreset()) {
        ZAV_LOG_INFO("❗️重复设定preset， 跳过...");
        return;
    }
    auto session = captureSession();
    // Only presets the session reports it can take are applied; others are logged and the stored
    // preset stays as it was.
    if (session && session->canSetSessionPreset(preset)) {
        session->beginConfiguration();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_captureSessionPreset = preset;
        }
        session->setSessionPreset(preset);
        session->commitConfiguration();
        // The new preset can change the frame size, so the resolution is read again after commit.
        flushResolution();
        const platform::Size r = cameraResolution();
        ZAV_LOG_INFO("Camera Resolution Changed: %g x %g", r.width, r.height);
    } else {
        ZAV_LOG_INFO("❌unsupported config: %s", preset.c_str());
    }
}

void ZAVCameraDevice::setFrameRate(int rate) {
    // The rate is stored even when there is no camera to apply it to.
    m_frameRate = rate;
    auto c = inputCamera();
    if (!c) return;
    // The device answers the active frame-duration setters; 0 restores its default.
    const int r = rate >= 1 ? rate : 0;
    if (c->lockForConfiguration(nullptr)) {
        c->setActiveFrameRates(r, r);
        c->unlockForConfiguration();
    }
}

std::shared_ptr<CaptureConnection> ZAVCameraDevice::videoCaptureConnection() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Null once the video output has been removed.
    return m_videoOutput ? m_videoOutput->connection(CaptureMediaType::Video) : nullptr;
}

nlohmann::json ZAVCameraDevice::getCameras() const {
    nlohmann::json cameras = nlohmann::json::array();
    for (const auto& d : captureRegistry()->devices(CaptureMediaType::Video)) {
        const auto& info = d->info();
        // Virtual devices are skipped, as are types other than wide-angle, telephoto and
        // ultra-wide, and positions other than front and back.
        if (info.isVirtual) continue;
        if (info.deviceType != kCaptureDeviceTypeWideAngle && info.deviceType != kCaptureDeviceTypeTelephoto &&
            info.deviceType != kCaptureDeviceTypeUltraWide)
            continue;
        if (d->position() != CapturePosition::Front && d->position() != CapturePosition::Back) continue;
        // "type" holds the position as an integer.
        cameras.push_back({{"id", info.uniqueId}, {"type", int(d->position())}, {"deviceType", info.deviceType}});
    }
    return cameras;
}

bool ZAVCameraDevice::isHeadphoneAvailable() {
    bool available = false;
    for (const auto& port : AudioRoute::currentOutputs()) {
        ZAV_LOG_INFO("Available port name: %s, type: %s", port.name.c_str(), port.type.c_str());
        // The result is true when any current output route is wired headphones or Bluetooth A2DP;
        // every port is logged.
        if (port.type == kAudioPortHeadphones || port.type == kAudioPortBluetoothA2DP) available = true;
    }
    return available;
}

bool ZAVCameraDevice::isBackFacingCameraPresent() {
    // Checks the registry rather than this session, so it answers even before setup.
    for (const auto& d : captureRegistry()->devices(CaptureMediaType::Video))
        if (d->position() == CapturePosition::Back) return true;
    return false;
}

bool ZAVCameraDevice::hasFrontFacingCameraPresent() {
    for (const auto& d : captureRegistry()->devices(CaptureMediaType::Video))
        if (d->position() == CapturePosition::Front) return true;
    return false;
}

// The getters below each copy their field under the mutex, so callers get a value that stays valid
// after the lock is released.
std::shared_ptr<CaptureSession> ZAVCameraDevice::captureSession() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_captureSession;
}

std::string ZAVCameraDevice::cameraId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cameraId;
}

void ZAVCameraDevice::setCameraId(const std::string& cameraId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cameraId = cameraId;
}

platform::Size ZAVCameraDevice::cameraResolution() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cameraResolution;
}

std::shared_ptr<CaptureStillImageOutput> ZAVCameraDevice::stillImageOutput() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stillImageOutput;
}

void ZAVCameraDevice::setStillImageOutput(std::shared_ptr<CaptureStillImageOutput> output) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stillImageOutput = std::move(output);
}

std::string ZAVCameraDevice::captureSessionPreset() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_captureSessionPreset;
}

std::shared_ptr<CaptureDevice> ZAVCameraDevice::inputCamera() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inputCamera;
}

}  // namespace ZAV
