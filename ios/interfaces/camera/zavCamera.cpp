// The camera view: setting up and following the capture session from the host's properties, and the
// photo and movie answers it sends back.

#include "ios/interfaces/camera/zavCamera.h"

#include <algorithm>
#include <cmath>

#include "platform/host/zavApplication.h"
#include "platform/host/zavApplicationInputs.h"
#include "platform/capture/zavCaptureRegistry.h"
#include "platform/files/zavFileOps.h"
#include "source/common/zavLog.h"
#include "platform/files/zavOutputFiles.h"
#include "ios/interfaces/host/zavHostPictures.h"
#include "ios/interfaces/host/zavHostSources.h"

namespace ZAV {

using namespace platform;

namespace {

bool boolParam(const Json& params, const char* key) {
    if (!params.is_object() || !params.contains(key)) return false;
    const Json& v = params[key];
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    return false;
}

float floatParam(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_number()) return 0.0f;
    return object[key].get<float>();
}

bool validRatio(float r) { return std::isfinite(r) && r > 0.0f; }

constexpr const char* kNoPicture = "the camera gave no picture";

// The caches directory's "video.mp4" takes one recording at a time: the camera view whose
// recording it is, from its start until its end is reported (none: null).
std::mutex g_movieMutex;
const void* g_movieOwner = nullptr;

bool claimMovie(const void* view) {
    std::lock_guard<std::mutex> lock(g_movieMutex);
    if (g_movieOwner && g_movieOwner != view) return false;
    g_movieOwner = view;
    return true;
}

void releaseMovie(const void* view) {
    std::lock_guard<std::mutex> lock(g_movieMutex);
    if (g_movieOwner == view) g_movieOwner = nullptr;
}

}  // namespace

int64_t zavPhotoOrientationCode(const std::string& orientation, bool mirrored) {
    int64_t code = 0;
    if (orientation == "left") code = 2;
    else if (orientation == "right") code = 3;
    else if (orientation == "down") code = 1;
    return mirrored ? code + 4 : code;
}

Rect zavCropToRatio(double W, double H, float R) {
    Rect r{0, 0, W, H};
    if (!validRatio(R) || W <= 0 || H <= 0) return r;
    if (W / H < R) r = Rect{0, (H - W / R) / 2, W, W / R};
    else if (W / H > R) r = Rect{(W - H * R) / 2, 0, H * R, H};
    if (r.x < 0) r.x = 0;
    if (r.y < 0) r.y = 0;
    return r;
}

void ZAVCamera::TakesInFlight::begin() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
}

void ZAVCamera::TakesInFlight::end() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_count == 0) m_none.notify_all();
}

void ZAVCamera::TakesInFlight::waitForNone() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_none.wait(lock, [this] { return m_count == 0; });
}

// One take: answered by exactly one "onTaken", and in flight until then. Its work holds it;
// should that work be dropped on the way without an answer (a block abandoned when memory
// ran out, say), the take answers with why when the last of it goes.
class ZAVCamera::Take {
public:
    Take(std::weak_ptr<ZAVCamera> view, std::shared_ptr<TakesInFlight> takes, std::string type)
        : m_view(std::move(view)), m_takes(std::move(takes)), m_type(std::move(type)) {
        m_takes->begin();
    }
    ~Take() { fail("the " + m_type + " was dropped before it was made"); }
    Take(const Take&) = delete;
    Take& operator=(const Take&) = delete;

    // The answer, once; later calls do nothing.
    void send(const Json& body) {
        if (m_answered.exchange(true)) return;
        if (auto view = m_view.lock()) view->sendTaken(body);
        m_takes->end();
    }
    void fail(const std::string& reason) { send(Json{{"type", m_type}, {"error", reason}}); }
    // Nothing to answer (an end asked for by the view itself found no recording): out of flight, silently.
    void drop() {
        if (!m_answered.exchange(true)) m_takes->end();
    }
    // A photo's answer: its file, or why there is none.
    void photo(const std::optional<std::string>& url, const std::string& error) {
        if (url)
            send(Json{{"type", "photo"}, {"uri", *url}});
        else
            fail(error);
    }

private:
    std::weak_ptr<ZAVCamera> m_view;
    std::shared_ptr<TakesInFlight> m_takes;
    std::string m_type;
    std::atomic<bool> m_answered{false};
};

ZAVCamera::ZAVCamera() { ZAVSharedGLContext::useGlobalGLContext(); }

ZAVCamera::~ZAVCamera() {
    std::shared_ptr<ZAVCameraViewHandler> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handler = std::move(m_cameraViewHandler);
    }
    if (handler) handler->clear();
}

std::weak_ptr<ZAVCamera> ZAVCamera::weakSelf() { return std::static_pointer_cast<ZAVCamera>(shared_from_this()); }

std::shared_ptr<ZAVCameraViewHandler> ZAVCamera::cameraViewHandler() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cameraViewHandler;
}

std::shared_ptr<GLView> ZAVCamera::glkView() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_glkView;
}

float ZAVCamera::viewRatio() const {
    auto view = glkView();
    if (!view) return 0.0f;
    return float(view->frame().width / view->frame().height);
}

void ZAVCamera::initGL() {
    if (cameraViewHandler()) return;
    const Rect f = frame();
    auto view = std::make_shared<GLView>(Rect{0, 0, f.width, f.height});
    view->setContentScaleFactor(mainScreenScale());
    auto handler = ZAVCameraViewHandler::initWithGLKView(view);
    clipsToBounds = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_glkView = view;
        m_cameraViewHandler = handler;
    }
    addSubview(view);
}

bool ZAVCamera::setAttr(const Json& attr, std::vector<std::string>* refused) {
    m_look.setAttr(attr, refused);
    return m_look.filterWithoutIntensityNoteDue();
}

void ZAVCamera::setFlash(const std::optional<std::string>& flash) {
    const int64_t mode = flash == "on" ? 1 : flash == "off" ? 0 : 2;
    if (auto handler = cameraViewHandler()) handler->setCameraFlashMode(mode);
}

void ZAVCamera::setDevice(const Json& device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_device = device;
}

void ZAVCamera::setType(const std::string& type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_type = type;
}

void ZAVCamera::setOnInit(EventBlock block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onInit = std::move(block);
}

void ZAVCamera::setOnTaken(EventBlock block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onTaken = std::move(block);
}

void ZAVCamera::sendTakeFailed(const Json& type, const std::string& reason) {
    sendTaken(Json{{"type", type}, {"error", reason}});
}

void ZAVCamera::sendTaken(const Json& body) {
    EventBlock block;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        block = m_onTaken;
    }
    if (block) block(body);
}

void ZAVCamera::didSetProps(const std::vector<std::string>& changed) {
    ZAV_LOG_INFO("didSetProps");
    // Held until the updateFilter that this batch's "attr" brings about (or one before it)
    // has put the look in place; a view that goes lets it go with itself.
    if (std::find(changed.begin(), changed.end(), "attr") != changed.end() && m_look.changed()) {
        auto hold = std::make_shared<FrameWorkHold>();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lookHold = std::move(hold);
    }
    std::weak_ptr<ZAVCamera> weak = weakSelf();
    ZAVProcessingContext::mainASyncProcessingQueue([weak, changed] {
        auto self = weak.lock();
        if (!self) return;
        self->initGL();
        std::optional<std::string> cameraId;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            if (self->m_device.is_object() && self->m_device.contains("id") && self->m_device["id"].is_string())
                cameraId = self->m_device["id"].get<std::string>();
        }
        auto handler = self->cameraViewHandler();
        auto device = handler ? handler->cameraDevice() : nullptr;
        if (device && device->captureIsRunning()) self->change(cameraId, changed);
        else self->setUp(cameraId);
    });
}

void ZAVCamera::setUp(const std::optional<std::string>& cameraId) {
    auto handler = cameraViewHandler();
    if (!handler) return;
    ZAV_LOG_INFO("initCamera %s", cameraId ? cameraId->c_str() : "(null)");
    const uint64_t number = ++m_captureNumber;
    if (!handler->setupCamera(kCaptureSessionPresetPhoto, cameraId.value_or(std::string()))) {
        m_drawn.failed(number, "the camera could not be set up");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lookHold.reset();  // no frames will show a look
        return;
    }
    handler->setMirrorMode(true);
    auto device = handler->cameraDevice();
    std::string type;
    EventBlock onInit;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        type = m_type;
        onInit = m_onInit;
    }
    if (type == "video") device->addAudioInputsAndOutputs();
    handler->fitViewSizeKeepRatio(true);
    const platform::Size r = device->cameraResolution();
    if (onInit) onInit(Json{{"preview", {{"width", r.height}, {"height", r.width}}}});
    std::weak_ptr<ZAVCamera> weak = weakSelf();
    ZAVSharedGLContext::globalAsyncProcessingQueue([weak, device, number] {
        ZAV_LOG_INFO("startPreview");
        device->startCameraCapture();
        if (auto self = weak.lock()) {
            // The frames presented from now on come from the running camera.
            self->m_drawn.installed(ZAVDrawTracker::kSource, number, self->presentCount());
            self->updateFilter();
        }
    });
    applyZoomAndExposure();
}

void ZAVCamera::change(const std::optional<std::string>& cameraId, const std::vector<std::string>& changed) {
    auto handler = cameraViewHandler();
    auto device = handler ? handler->cameraDevice() : nullptr;
    if (!device) return;
    auto has = [&](const char* name) { return std::find(changed.begin(), changed.end(), name) != changed.end(); };
    if (cameraId && device->setCamera(*cameraId)) {
        handler->setMirrorMode(true);
        ZAV_LOG_INFO("changeCamera %s", cameraId->c_str());
        m_drawn.installed(ZAVDrawTracker::kSource, ++m_captureNumber, presentCount());
    }
    if (has("attr")) {
        std::weak_ptr<ZAVCamera> weak = weakSelf();
        ZAVSharedGLContext::globalAsyncProcessingQueue([weak] {
            if (auto self = weak.lock()) self->updateFilter();
        });
    }
    if (has("type")) {
        std::string type;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            type = m_type;
        }
        if (type == "video") device->addAudioInputsAndOutputs();
        else device->removeAudioInputsAndOutputs();
    }
    if (has("exposure") || has("zoom")) applyZoomAndExposure();
}

void ZAVCamera::applyZoomAndExposure() {
    auto handler = cameraViewHandler();
    auto device = handler ? handler->cameraDevice() : nullptr;
    auto camera = device ? device->inputCamera() : nullptr;
    if (!camera || !camera->lockForConfiguration(nullptr)) return;
    const double zoom = m_zoom.load(), exposure = m_exposure.load();
    const auto& info = camera->info();
    if (info.minZoom <= zoom && zoom <= info.maxZoom) camera->setVideoZoomFactor(zoom);
    if (info.minExposureBias <= exposure && exposure <= info.maxExposureBias) camera->setExposureTargetBias(exposure);
    camera->unlockForConfiguration();
}

void ZAVCamera::hostSetFrame(const Rect& f) {
    ZAV_LOG_INFO("SetFrame %f:%f [%f]", f.width, f.height, f.width / f.height);
    HostView::hostSetFrame(f);
    auto handler = cameraViewHandler();
    if (!handler) return;
    if (auto view = glkView()) view->setFrame(bounds());
    handler->fitViewSizeKeepRatio(true);
}

void ZAVCamera::awaitEventAnswers() {
    m_takes->waitForNone();
    finishRecording();
}

void ZAVCamera::finishRecording() {
    auto handler = cameraViewHandler();
    if (!handler || !handler->isRecording()) return;
    takeVideo(std::string(), true);
    m_takes->waitForNone();
}

void ZAVCamera::removeFromSuperview() {
    ZAV_LOG_INFO("removeFromSuperview");
    // The takes asked for so far settle first, while the camera and its queues are there:
    // each photo is made and written (or fails with why), a recording's end puts its movie
    // in place, and each says so; a recording still under way is ended and reported the
    // same way. None of their work runs on after the view, into the app's exit.
    m_takes->waitForNone();
    finishRecording();
    std::shared_ptr<ZAVCameraViewHandler> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handler = std::move(m_cameraViewHandler);
        m_lookHold.reset();
    }
    if (handler) {
        // A recording that could not be ended is abandoned: its writer removes the unfinished file.
        if (handler->isRecording()) handler->cancelRecording();
        handler->clear();
    }
    releaseMovie(this);
    HostView::removeFromSuperview();
}

void ZAVCamera::updateFilter() {
    std::shared_ptr<FrameWorkHold> hold;  // released when this returns: the look is in place
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hold = std::move(m_lookHold);
    }
    auto handler = cameraViewHandler();
    auto recorder = handler ? handler->cameraRecorder() : nullptr;
    auto context = recorder ? recorder->sharedContext() : nullptr;
    if (!context) return;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        // The look as it is when it is put in place: the last of several changes in a row wins.
        const ZAVLookFields::Snapshot look = m_look.snapshot();
        // The frame shown is drawn again with it and presented, rather than when the next
        // frame comes (in stepped capture, when the host delivers it).
        if (installLook(*recorder, look))
            if (auto delegate = recorder->updateDelegate()) delegate->frameUpdated();
        m_look.applied(look);
    });
}

bool ZAVCamera::installLook(ZAVCameraFrameRecorder& recorder, const ZAVLookFields::Snapshot& look) {
    if (ZAVVideoHandlerCV* videoHandler = recorder.getVideoHandler()) {
        std::lock_guard<std::mutex> lock(recorder.renderLock());
        zavApplyLook(*videoHandler, look, false, false);
    }
    m_recorderLook = look;
    // Frames are filtered and presented on this queue: the next one shows the look.
    m_drawn.installed(ZAVDrawTracker::kLook, look.generation, presentCount());
    return recorder.redrawLastFrame();
}

ZAVPlatformImageRef ZAVCamera::previewThroughLook(ZAVCameraFrameRecorder& recorder,
                                                  const ZAVLookFields::Snapshot& look) {
    // The result is the last frame through the look on it.
    const ZAVLookFields::Snapshot shown = m_recorderLook;
    if (shown.generation == look.generation) return recorder.resultImageOnQueue();
    // The look this photo came after is not in place yet (or a later one is): the frame is
    // drawn with it, then with the later look again when there is one.
    ZAVPlatformImageRef image = installLook(recorder, look) ? recorder.resultImageOnQueue() : nullptr;
    if (shown.generation > look.generation) installLook(recorder, shown);
    return image;
}

size_t ZAVCamera::presentCount() const {
    auto view = glkView();
    return view ? view->displayCount() : 0;
}

platform::HostView::DrawState ZAVCamera::drawState(std::string* why) const {
    const DrawState state = m_drawn.state(m_captureNumber.load(), m_look.generation(), presentCount(), why);
    // Stepped, the camera draws only the frames the host delivers: nothing comes by waiting.
    if (state == DrawState::Drawing && platform::CaptureRegistry::shared()->mode() == platform::CaptureMode::Stepped)
        return DrawState::Drawn;
    return state;
}

void ZAVCamera::setFocus(const Json& point) {
    auto handler = cameraViewHandler();
    if (!handler) return;
    if (point.is_object()) {
        handler->focusPoint(double(floatParam(point, "x")), double(floatParam(point, "y")));
        return;
    }
    handler->focusPoint(0.5, 0.5);
    if (auto device = handler->cameraDevice()) {
        device->setFocusMode(kCaptureFocusModeContinuousAutoFocus);
        device->setExposureMode(kCaptureExposureModeContinuousAutoExposure);
    }
}

void ZAVCamera::take(const Json& params) {
    const Json typeParam = params.is_object() && params.contains("type") ? params["type"] : Json();
    auto handler = cameraViewHandler();
    if (!handler) {
        sendTakeFailed(typeParam, "the camera is not set up yet");
        return;
    }
    std::optional<Location> location;
    if (params.is_object() && params.contains("location") && params["location"].is_object())
        location = Location::make(double(floatParam(params["location"], "latitude")),
                                  double(floatParam(params["location"], "longitude")));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_location = location;
    }
    const int64_t position = handler->cameraPosition();
    const bool mirror = boolParam(params, "mirror"), silent = boolParam(params, "silent");
    const std::string orientationText =
        params.is_object() && params.contains("orientation") && params["orientation"].is_string()
            ? params["orientation"].get<std::string>()
            : std::string();
    const bool mirrored = position == 2 && (mirror != silent);
    // Each take keeps its own orientation and location, whatever later takes set.
    const int64_t code = zavPhotoOrientationCode(orientationText, mirrored);
    m_orientation = code;
    const std::string type = params.is_object() && params.contains("type") && params["type"].is_string()
                                 ? params["type"].get<std::string>()
                                 : std::string();
    std::weak_ptr<ZAVCamera> weak = weakSelf();
    if (type == "video") {
        takeVideo(orientationText, false);
        return;
    }
    if (type != "photo") {
        sendTakeFailed(typeParam, "\"type\" must be \"photo\" or \"video\"");
        return;
    }
    // Every photo request ends in one "onTaken": the file's uri, or why there is none. The
    // look is the one the view has now, whatever comes on the next lines.
    auto photo = std::make_shared<Take>(weak, m_takes, "photo");
    auto report = [photo](const std::optional<std::string>& url, const std::string& error) { photo->photo(url, error); };
    const ZAVLookFields::Snapshot look = m_look.snapshot();
    if (!silent) {
        handler->takePicture(
            [weak, look, code, location, report](const ZAVPlatformImageRef& image,
                                                 const std::shared_ptr<ExifDictionary>& metadata) {
                if (!image) return report(std::nullopt, kNoPicture);
                try {
                    ZAVSharedGLContext::globalSyncProcessingQueue([&] {
                        ZAVSharedGLContext::useGlobalGLContext();
                        zavProcessImage(image, look, [&](const ZAVPlatformImageRef& result) {
                            if (!result) return report(std::nullopt, "the photo could not be filtered");
                            if (auto self = weak.lock()) self->saveImage(result, metadata, code, location, report);
                        });
                    });
                } catch (const std::bad_alloc&) {
                    report(std::nullopt, "the photo could not be made: out of memory");
                }
            },
            nullptr, 0.0f, false);
        return;
    }
    // The preview frame, on the queue where frames are filtered.
    auto recorder = handler->cameraRecorder();
    auto context = recorder ? recorder->sharedContext() : nullptr;
    if (!context) return report(std::nullopt, kNoPicture);
    context->asyncProcessingQueue([weak, recorder, context, look, code, location, report] {
        auto self = weak.lock();
        if (!self || recorder->isSpent()) return report(std::nullopt, kNoPicture);
        context->makeCurrent();
        try {
            const ZAVPlatformImageRef image = self->previewThroughLook(*recorder, look);
            if (!image) return report(std::nullopt, kNoPicture);
            self->saveImage(image, nullptr, code, location, report);
        } catch (const std::bad_alloc&) {
            report(std::nullopt, "the photo could not be made: out of memory");
        }
    });
}

void ZAVCamera::takeVideo(const std::string& orientation, bool endOnly) {
    auto handler = cameraViewHandler();
    auto recorder = handler ? handler->cameraRecorder() : nullptr;
    auto context = recorder ? recorder->sharedContext() : nullptr;
    if (!context) {
        sendTakeFailed("video", "the camera is not set up yet");
        return;
    }
    const std::string path = cachesDirectory() + "/video.mp4";
    const std::string url = "file://" + path;
    const float R = viewRatio();
    const platform::Size res = handler->cameraDevice() ? handler->cameraDevice()->cameraResolution() : platform::Size{};
    std::weak_ptr<ZAVCamera> weak = weakSelf();
    auto ending = m_ending;
    auto take = std::make_shared<Take>(weak, m_takes, "video");
    // Start or end is decided on the recorder's queue, after the frame in flight. Each
    // request ends in one "onTaken": started (no "uri"), finished with its "uri", or an "error".
    const void* self = this;
    context->asyncProcessingQueue([take, handler, recorder, context, path, url, R, res, orientation, ending, self,
                                   endOnly] {
        context->makeCurrent();
        auto failed = [take](const std::string& reason) {
            ZAV_LOG_INFO("Not recording: %s", reason.c_str());
            take->fail(reason);
        };
        if (endOnly && !recorder->isRecording()) return take->drop();
        if (recorder->isRecording()) {
            ending->store(true);
            recorder->endRecording([take, path, url, ending, context, self] {
                // The end is told back on the recorder's queue, where takes are decided: one
                // queued while the movie was being finished found the recording still ending.
                auto ended = [take, path, url, ending, self] {
                    ending->store(false);
                    releaseMovie(self);
                    if (fileExists(path))
                        take->send(Json{{"type", "video"}, {"uri", url}});
                    else
                        take->fail("the recording ended without a movie");
                };
                if (context->isOnContextQueue()) ended();
                else context->asyncProcessingQueue(ended);
            });
            return;
        }
        if (ending->load()) return failed("the previous recording is still being finished");
        if (!validRatio(R)) return failed("the camera view has no size yet");
        // The movie replaces no input of the app (a video view's source, say), nor another
        // camera view's recording still under way.
        std::string why;
        if (!outputIsNotAnApplicationInput(path, &why)) return failed(why);
        if (!claimMovie(self))
            return failed("another camera view is recording into " + path + ": one recording at a time");
        ZAV_LOG_INFO("Start recording...\n");
        if (fileExists(path)) removeFile(path);
        const double S = res.height / res.width;
        Rect crop{0, 0, 1, 1};
        if (S < R) crop = Rect{0, (1 - S / R) / 2, 1, S / R};
        else if (S > R) crop = Rect{(1 - R / S) / 2, 0, R / S, 1};
        if (crop.x < 0) crop.x = 0;
        if (crop.y < 0) crop.y = 0;
        ZAV_LOG_INFO("x: %.1f, y: %.1f, w: %.1f, h: %.1f", crop.x, crop.y, crop.width, crop.height);
        Json settings = Json::object();
        if (!orientation.empty()) settings["orientation"] = orientation;
        handler->startRecording(zavHostFilePath(url, ZAVHostPathRule::Source), platform::Size{1080, double(1080.0f / R)}, crop, settings);
        take->send(Json{{"type", "video"}});
    });
}

void ZAVCamera::saveImage(const ZAVPlatformImageRef& image, const std::shared_ptr<ExifDictionary>& metadata,
                          int64_t orientation, std::optional<Location> location,
                          std::function<void(const std::optional<std::string>&, const std::string&)> completion) {
    auto finish = [&](const std::optional<std::string>& url, const std::string& error = std::string()) {
        if (completion) completion(url, error);
    };
    auto upright = image ? image->uprightRaster() : nullptr;
    if (!upright) return finish(std::nullopt, kNoPicture);
    const Rect crop = zavCropToRatio(upright->width(), upright->height(), viewRatio());
    const int x = int(std::lround(crop.x)), y = int(std::lround(crop.y));
    const int w = std::min(upright->width() - x, int(std::lround(crop.width)));
    const int h = std::min(upright->height() - y, int(std::lround(crop.height)));
    std::vector<uint8_t> cut(size_t(std::max(w, 0)) * std::max(h, 0) * 4);
    for (int row = 0; row < h; ++row)
        std::memcpy(&cut[size_t(row) * w * 4], upright->pixels() + (size_t(y + row) * upright->width() + x) * 4,
                    size_t(w) * 4);
    auto raster = Raster::create(w, h, std::move(cut));
    auto oriented = raster ? PlatformImage::create(raster, image->scale(), ImageOrientation(orientation)) : nullptr;
    auto pixels = oriented ? oriented->uprightRaster() : nullptr;
    if (!pixels) {
        const std::string why = zavFormat("the picture cannot be cut to %gx%g", crop.width, crop.height);
        ZAV_LOG_ERROR("saveImage: %s", why.c_str());
        return finish(std::nullopt, why);
    }
    // Upright pixels: the file says orientation 1 and gives its pixel size.
    ExifDictionary tags;
    if (metadata) tags = *metadata;
    else tags[kExifDictionaryExif]["DateTimeOriginal"] = exifDateString(std::time(nullptr));
    if (location) tags[kExifDictionaryGPS] = gpsDictionary(*location);
    tags[kExifDictionaryTIFF]["Orientation"] = "1";
    tags[kExifDictionaryExif]["PixelXDimension"] = std::to_string(pixels->width());
    tags[kExifDictionaryExif]["PixelYDimension"] = std::to_string(pixels->height());
    const std::string path = cachesDirectory() + "/" + zavFormat("%lf.jpg", zavCacheFileTime());
    std::string error;
    std::vector<uint8_t> jpeg, tagged;
    auto uprightImage = PlatformImage::create(pixels, 1.0, ImageOrientation::Up);
    if (!uprightImage || !encodeImageJPEG(*uprightImage, 1.0, jpeg, &error) ||
        !writeExif(jpeg, tags, false, tagged, &error) || !writeFileAtomically(path, tagged, &error)) {
        ZAV_LOG_ERROR("saveImage: %s could not be written: %s", path.c_str(), error.c_str());
        return finish(std::nullopt, "the photo could not be written: " + error);
    }
    finish("file://" + path);
}

}  // namespace ZAV
