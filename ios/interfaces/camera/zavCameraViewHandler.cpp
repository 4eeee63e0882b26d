// Joins the camera pipeline to a GL view: owns one camera frame recorder in the global share group, and on
// every processed frame draws the recorder's result into the view with aspect fill (covering the view,
// centred), on the recorder's queue with the recorder's context.

#include "ios/interfaces/camera/zavCameraViewHandler.h"

#include "ios/interfaces/core/zavDeviceModel.h"

#include <cmath>

#include "source/common/zavLog.h"
#include "platform/dispatch/zavDisplayLink.h"
#include "platform/dispatch/zavMainLoop.h"

namespace ZAV {

using namespace platform;

// The handler is put in a shared_ptr before setup because setup and setGlkView call
// shared_from_this, which needs an owning shared_ptr. setup runs first so that setGlkView finds
// the recorder and can give the view that recorder's context.
std::shared_ptr<ZAVCameraViewHandler> ZAVCameraViewHandler::initWithGLKView(const std::shared_ptr<GLView>& view) {
    std::shared_ptr<ZAVCameraViewHandler> handler(new ZAVCameraViewHandler());
    handler->setup();
    handler->setGlkView(view);
    return handler;
}

// Drops the recorder and view references and unbinds the current GL context on the thread that
// destroys the handler.
ZAVCameraViewHandler::~ZAVCameraViewHandler() {
    clear();
    ZAV_LOG_INFO("###view handler dealloc...");
}

void ZAVCameraViewHandler::setup() {
    // The recorder is made with the global shared context. setGlkView later hands that recorder's
    // GL context to the view, so the view draws with it.
    auto recorder = ZAVCameraFrameRecorder::initWithContext(ZAVSharedGLContext::globalGLContext());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cameraRecorder = recorder;
        // The area stays zero until _fitViewWithRatio computes one. glkViewDrawInRect only uses it
        // while viewport updates are on.
        m_viewArea = Rect{0, 0, 0, 0};
    }
    // Registered after the lock is released. frameUpdated, the delegate call, takes m_mutex itself
    // through glkView and cameraRecorder.
    recorder->setUpdateDelegate(shared_from_this());
    m_shouldUpdateViewport = false;
    // Re-arms the first-frame hand-off, so the next frame goes through the main loop again (see
    // frameUpdated).
    m_firstFrame = true;
    m_firstFrameCalled = false;
    m_shouldResetViewport = false;
}

void ZAVCameraViewHandler::setGlkView(const std::shared_ptr<GLView>& view) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Held only weakly, so the handler does not keep the view alive. A null view just clears
        // the stored one and skips the set-up below.
        m_glkView = view;
    }
    if (!view) return;
    view->drawableColorFormat = 0;
    auto recorder = cameraRecorder();
    auto context = recorder ? recorder->sharedContext() : nullptr;
    // The view gets the recorder's GL context, the same one frameUpdated makes current before
    // calling display.
    if (context) view->setContext(context->context());
    // The view's delegate is weak, so the view does not keep the handler alive either.
    view->setDelegate(std::weak_ptr<GLViewDelegate>(shared_from_this()));
    // With set-needs-display off, the view is drawn only when frameUpdated calls display.
    view->enableSetNeedsDisplay = false;
    // Transparent black, matching the glClearColor used on each draw.
    for (float& c : view->backgroundColor) c = 0.0f;
}

// The recorder is moved out under the lock and cleared after the lock is released, so its clean-up
// never runs with m_mutex held. From then on cameraRecorder returns null, and every forwarding
// method does nothing or returns its default.
void ZAVCameraViewHandler::clear() {
    std::shared_ptr<ZAVCameraFrameRecorder> recorder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        recorder = std::move(m_cameraRecorder);
        m_glkView.reset();
    }
    if (recorder) recorder->clear();
    GLContext::setCurrent(nullptr);
}

std::shared_ptr<GLView> ZAVCameraViewHandler::glkView() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_glkView.lock();
}

std::shared_ptr<ZAVCameraFrameRecorder> ZAVCameraViewHandler::cameraRecorder() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cameraRecorder;
}

Rect ZAVCameraViewHandler::viewArea() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_viewArea;
}

void ZAVCameraViewHandler::fitViewSizeKeepRatio(bool shouldFit) {
    // Turning fitting on also asks for a fresh area on the next draw. Turning it off stops
    // glkViewDrawInRect from setting the viewport at all.
    m_shouldUpdateViewport = shouldFit;
    m_shouldResetViewport = shouldFit;
}

void ZAVCameraViewHandler::_fitViewWithRatio() {
    auto view = glkView();
    auto recorder = cameraRecorder();
    if (!view || !recorder) return;
    const float w = float(view->drawableWidth()), h = float(view->drawableHeight());
    float r = 0.0f;
    // A mask's aspect ratio takes precedence over the camera's. r is used as the content's width
    // over its height.
    if (recorder->isUsingMask()) {
        r = recorder->maskAspectRatio();
    } else if (auto device = recorder->cameraDevice()) {
        const platform::Size res = device->cameraResolution();
        r = float(res.height / res.width);
    }
    // Nothing to fit yet (no resolution or no drawable): try again on a later frame.
    if (!(std::isfinite(r) && r > 0.0f && std::isfinite(w) && w > 0.0f && std::isfinite(h) && h > 0.0f)) return;
    double W, H;
    // Aspect fill: content narrower than the view matches the width and overflows the height;
    // otherwise it matches the height. Example: a 1000x1000 drawable with r = 0.5625 gives 0.5625
    // <= 1, so W = 1000, H = trunc(1777.8) = 1777, x = 0, y = round(-388.5) = -389.
    if (r / (w / h) <= 1.0f) {
        W = w;
        H = std::trunc(w / r);
    } else {
        H = h;
        W = std::trunc(r * h);
    }
    Rect area;
    area.width = std::round(W);
    area.height = std::round(H);
    // Negative offsets centre the overflowing side, so equal amounts are cut off at both edges.
    area.x = std::round((double(w) - W) * 0.5);
    area.y = std::round((double(h) - H) * 0.5);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_viewArea = area;
    }
    // Cleared only after a valid area is stored, so failed attempts are repeated on later draws.
    m_shouldResetViewport = false;
}

void ZAVCameraViewHandler::frameUpdated() {
    // Until the main-loop hand-off has run, every frame returns without drawing. exchange lets
    // only one caller see false, so the hand-off is posted once.
    if (m_firstFrame.load()) {
        if (!m_firstFrameCalled.exchange(true)) {
            ZAV_LOG_INFO("第一帧等待主线程执行...");
            std::weak_ptr<ZAVCameraViewHandler> weak = shared_from_this();
            // The frame that waited for the hand-off is shown once it has run (counted as frame
            // work until then): a host that delivers the camera's frames one by one sees the
            // first one drawn, not only those after it.
            auto shown = std::make_shared<platform::FrameWorkHold>();
            // The weak pointer keeps the posted task from extending the handler's life. If the
            // handler is gone by then, the task returns at once.
            MainLoop::main().post([weak, shown] {
                ZAV_LOG_INFO("第一帧开始执行...");
                auto self = weak.lock();
                if (!self) return;
                // Cleared on the main loop, so later frames draw directly in frameUpdated even
                // before the queued first draw runs.
                self->m_firstFrame = false;
                auto recorder = self->cameraRecorder();
                auto context = recorder ? recorder->sharedContext() : nullptr;
                if (!context) return;
                // The first draw is queued on the recorder's processing queue. The recorder and
                // context are captured strongly, so they stay valid even if clear runs in the
                // meantime.
                context->asyncProcessingQueue([weak, recorder, context, shown] {
                    auto me = weak.lock();
                    auto view = me ? me->glkView() : nullptr;
                    // Drawing is skipped if the handler or view is gone or the recorder is spent.
                    // The hold is still released, so the frame stops counting as pending.
                    if (view && !recorder->isSpent()) {
                        // display draws through glkViewDrawInRect, which needs the recorder's
                        // context current on this thread.
                        context->makeCurrent();
                        view->display();
                    }
                    shown->release();
                });
            });
        }
        return;
    }
    if (auto view = glkView()) view->display();  // draws through glkViewDrawInRect on this queue
}

// Binds the drawable, clears it to transparent, sets the aspect-fill viewport if fitting is on,
// then draws the recorder's latest result.
void ZAVCameraViewHandler::glkViewDrawInRect(GLView& view, const Rect&) {
    auto recorder = cameraRecorder();
    if (!recorder) return;
    view.bindDrawable();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (m_shouldUpdateViewport.load()) {
        // The area is recomputed only when a reset is requested (fitting switched on, preset
        // changed, or setShouldResetViewport), not on every frame.
        if (m_shouldResetViewport.load()) _fitViewWithRatio();
        const Rect a = viewArea();
        // The viewport can start at negative coordinates and extend past the drawable. GL clips
        // what falls outside, which crops the overflowing side.
        glViewport(GLint(a.x), GLint(a.y), GLsizei(a.width), GLsizei(a.height));
    }
    recorder->fastDrawResult();
}

void ZAVCameraViewHandler::stopCameraSync() {
    auto recorder = cameraRecorder();
    auto device = recorder ? recorder->cameraDevice() : nullptr;
    auto context = recorder ? recorder->sharedContext() : nullptr;
    // Does nothing unless a capture device exists and is running, and the recorder has a context.
    if (!device || !device->captureIsRunning() || !context) return;
    // The stop goes through the context's synchronous processing-queue call rather than running
    // directly on the caller's thread.
    context->syncProcessingQueue([device] { device->stopCameraCapture(); });
}

void ZAVCameraViewHandler::setCameraSessionPreset(const std::string& preset) {
    if (auto device = cameraDevice()) device->setCaptureSessionPreset(preset);
    // A new preset can change the capture resolution and so the ratio. When fitting is on, the
    // next draw recomputes the area.
    if (m_shouldUpdateViewport.load()) m_shouldResetViewport = true;
}

// The writer gets its crop area and is prepared, then recording starts from the next frame. If the
// recorder makes no writer, none of these steps runs.
void ZAVCameraViewHandler::startRecording(const std::string& url, platform::Size size, const Rect& cropArea) {
    auto recorder = cameraRecorder();
    if (!recorder) return;
    recorder->startRecording(url, size);
    if (auto writer = recorder->videoWriter()) {
        writer->setCropArea(cropArea);
        writer->prepareForFrames();
        recorder->recordFromNextFrame();
    }
}

// Same as the overload above, with outputSetting passed to the recorder's startRecording.
void ZAVCameraViewHandler::startRecording(const std::string& url, platform::Size size, const Rect& cropArea,
                                          const nlohmann::json& outputSetting) {
    auto recorder = cameraRecorder();
    if (!recorder) return;
    recorder->startRecording(url, size, outputSetting);
    if (auto writer = recorder->videoWriter()) {
        writer->setCropArea(cropArea);
        writer->prepareForFrames();
        recorder->recordFromNextFrame();
    }
}

bool ZAVCameraViewHandler::zavFaceBeautifySupported() {
    // Computed once per process in a function-local static, so the device is parsed and logged
    // only on the first call.
    static const bool supported = [] {
        const ZAVDeviceModel& model = zavDeviceModelInfo();
        // Family 0 means the machine name contained none of ipod, iphone or ipad (see
        // zavParseDeviceModel).
        if (model.family == 0) {
            ZAV_LOG_INFO("Not a real apple device, skipping the face beautify!");
            return false;
        }
        // Minimum generation per family. Example: family 2 with major 10 passes since 10 > 4,
        // while major 4 does not.
        const bool ok = (model.family == 1 && model.major > 5) || (model.family == 2 && model.major > 4) ||
                        (model.family == 3 && model.major > 2);
        if (ok) ZAV_LOG_INFO("😋CPU is enough to process face beautify!");
        else ZAV_LOG_INFO("😱CPU is too old to process face beautify! Disabled for now!");
        return ok;
    }();
    return supported;
}

void ZAVCameraViewHandler::enableFaceBeautify(bool enable) {
    auto recorder = cameraRecorder();
    if (!recorder) return;
    if (enable) {
        // On an unsupported device, enabling is ignored and any existing global filter is kept.
        if (!zavFaceBeautifySupported()) return;
        auto device = recorder->cameraDevice();
        // Without a device, a default-constructed Size supplies the numbers written into the rule.
        const platform::Size r = device ? device->cameraResolution() : platform::Size{};
        // The rule carries the camera resolution as it is at the time of this call.
        const std::string rule = zavFormat("#unpack @beautify face 1.0 %g %g", r.width, r.height);
        recorder->setGlobalFilter(rule.c_str());
    } else if (recorder->hasGlobalFilter()) {
        recorder->setGlobalFilter(nullptr);
    }
}

void ZAVCameraViewHandler::setGlobalFilterIntensity(float intensity) {
    // The value is logged even when there is no recorder to apply it to.
    if (auto recorder = cameraRecorder()) recorder->setGlobalFilterIntensity(intensity);
    ZAV_LOG_INFO("美颜参数值: %g", intensity);
}

// ---------------------------------------------------------------------------
// Forwarding

#define ZAV_RECORDER_OR(value) \
    auto recorder = cameraRecorder(); \
    if (!recorder) return value

// ZAV_RECORDER_OR declares a local recorder. It returns the given value (or nothing, for void
// methods) when the handler has none, for example after clear.
bool ZAVCameraViewHandler::setupCamera() { ZAV_RECORDER_OR(false); return recorder->setupCamera(); }
bool ZAVCameraViewHandler::setupCamera(const std::string& preset, const std::string& deviceId) {
    ZAV_RECORDER_OR(false);
    return recorder->setupCamera(preset, deviceId);
}
bool ZAVCameraViewHandler::setupCamera(const std::string& preset, int64_t position, bool mirrored,
                                       const std::function<void()>& authorizationFailed) {
    ZAV_RECORDER_OR(false);
    return recorder->setupCamera(preset, position, mirrored, authorizationFailed);
}
std::shared_ptr<ZAVCameraDevice> ZAVCameraViewHandler::cameraDevice() const {
    ZAV_RECORDER_OR(nullptr);
    return recorder->cameraDevice();
}
// Returns 0 when there is no device, as getFlashMode and getTorchMode do.
int64_t ZAVCameraViewHandler::cameraPosition() const {
    auto device = cameraDevice();
    return device ? device->cameraPosition() : 0;
}
bool ZAVCameraViewHandler::switchCamera(bool mirror) { ZAV_RECORDER_OR(false); return recorder->switchCamera(mirror); }
void ZAVCameraViewHandler::setMirrorMode(bool mirror) { ZAV_RECORDER_OR(); recorder->setMirrorMode(mirror); }
bool ZAVCameraViewHandler::focusPoint(double x, double y) { ZAV_RECORDER_OR(false); return recorder->focusPoint(x, y); }
int64_t ZAVCameraViewHandler::getFlashMode() const { auto d = cameraDevice(); return d ? d->flashMode() : 0; }
// Returns false when there is no device; otherwise returns whatever the device reports.
bool ZAVCameraViewHandler::setCameraFlashMode(int64_t mode) { auto d = cameraDevice(); return d && d->setFlashMode(mode); }
int64_t ZAVCameraViewHandler::getTorchMode() const { auto d = cameraDevice(); return d ? d->torchMode() : 0; }
bool ZAVCameraViewHandler::setTorchMode(int64_t mode) { auto d = cameraDevice(); return d && d->setTorchMode(mode); }
void ZAVCameraViewHandler::takePicture(ZAVCameraFrameRecorder::PictureCompletion completion, const char* config,
                                       float intensity, bool mirrored) {
    auto recorder = cameraRecorder();
    // Without a recorder the completion is still called, with null results, so a caller waiting on
    // it is not left waiting.
    if (!recorder) {
        if (completion) completion(nullptr, nullptr);
        return;
    }
    recorder->takePicture(std::move(completion), config, intensity, mirrored);
}
void ZAVCameraViewHandler::takeShot(ZAVFrameRenderer::ShotCompletion completion) {
    auto recorder = cameraRecorder();
    if (!recorder) {
        if (completion) completion(nullptr);
        return;
    }
    recorder->takeShot(std::move(completion));
}
void ZAVCameraViewHandler::startRecording(const std::string& url, platform::Size size) {
    ZAV_RECORDER_OR();
    recorder->startRecording(url, size);
}
void ZAVCameraViewHandler::endRecording(ZAVFrameRecorder::Completion completion) {
    auto recorder = cameraRecorder();
    // The completion runs at once when there is no recorder, as in the other endRecording
    // overloads.
    if (!recorder) {
        if (completion) completion();
        return;
    }
    recorder->endRecording(std::move(completion));
}
void ZAVCameraViewHandler::endRecording(ZAVFrameRecorder::Completion completion, int level) {
    auto recorder = cameraRecorder();
    if (!recorder) {
        if (completion) completion();
        return;
    }
    recorder->endRecording(std::move(completion), level);
}
void ZAVCameraViewHandler::endRecording(ZAVFrameRecorder::Completion completion, const std::string& quality,
                                        bool optimize) {
    auto recorder = cameraRecorder();
    if (!recorder) {
        if (completion) completion();
        return;
    }
    recorder->endRecording(std::move(completion), quality, optimize);
}
void ZAVCameraViewHandler::cancelRecording() { ZAV_RECORDER_OR(); recorder->cancelRecording(); }
bool ZAVCameraViewHandler::isRecording() const { ZAV_RECORDER_OR(false); return recorder->isRecording(); }
void ZAVCameraViewHandler::setFilterWithConfig(const char* config) { ZAV_RECORDER_OR(); recorder->setFilterWithConfig(config); }
void ZAVCameraViewHandler::setFilterIntensity(float value) { ZAV_RECORDER_OR(); recorder->setFilterIntensity(value); }
void ZAVCameraViewHandler::setMaskUIImage(const ZAVPlatformImageRef& image) { ZAV_RECORDER_OR(); recorder->setMaskUIImage(image); }
void ZAVCameraViewHandler::setMaskTexture(GLuint texture, float ratio) { ZAV_RECORDER_OR(); recorder->setMaskTexture(texture, ratio); }
bool ZAVCameraViewHandler::isUsingMask() const { ZAV_RECORDER_OR(false); return recorder->isUsingMask(); }
void ZAVCameraViewHandler::enableGlobalFilter(const char* config) { ZAV_RECORDER_OR(); recorder->setGlobalFilter(config); }
float ZAVCameraViewHandler::globalFilterIntensity() const { ZAV_RECORDER_OR(0.0f); return recorder->globalFilterIntensity(); }
bool ZAVCameraViewHandler::isGlobalFilterEnabled() const { ZAV_RECORDER_OR(false); return recorder->hasGlobalFilter(); }

#undef ZAV_RECORDER_OR

}  // namespace ZAV
