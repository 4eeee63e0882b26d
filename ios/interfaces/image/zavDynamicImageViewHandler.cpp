// Shows an animated picture (a sequence of images with a delay each, or the frames of a GIF file) through the
// image view handler's filters.

#include "ios/interfaces/image/zavDynamicImageViewHandler.h"

#include <algorithm>
#include <cmath>

#include "platform/image/zavGifIO.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "ios/interfaces/core/zavImageTextures.h"
#include "source/common/zavLog.h"

namespace ZAV {

// The handler is built with new, not make_shared, because its constructor is protected. The view
// is set before _setupView so that setup can reach the shared context; with no context the frame
// drawer is never made, and drawFrameLocked then only binds the target and runs the filters.
std::shared_ptr<ZAVDynamicImageViewHandler> ZAVDynamicImageViewHandler::initWithGLKView(
    const std::shared_ptr<platform::GLView>& view) {
    std::shared_ptr<ZAVDynamicImageViewHandler> handler(new ZAVDynamicImageViewHandler());
    handler->setGlkView(view);
    handler->_setupView();
    return handler;
}

// A null image leaves the handler empty. Otherwise setUIImage clears any frames before the still
// picture is loaded.
std::shared_ptr<ZAVDynamicImageViewHandler> ZAVDynamicImageViewHandler::initWithGLKView(
    const std::shared_ptr<platform::GLView>& view, const ZAVPlatformImageRef& image) {
    auto handler = initWithGLKView(view);
    if (image) handler->setUIImage(image);
    return handler;
}

// clear() stops the timer and deletes the frames and the drawer on the processing queue with the
// context current, then clears the base handler.
ZAVDynamicImageViewHandler::~ZAVDynamicImageViewHandler() {
    clear();
    // Frames clear() could not delete (no context any more) are let go, never deleted here: another
    // share group's context may be current on this thread.
    for (OwnedFrame& f : m_vecImageFrames) f.texture.release();
}

// Elapsed time is read from the clock of the same main loop that runs the animation timer, so the
// delays in animationLoop are measured against the clock that drives the ticks.
double ZAVDynamicImageViewHandler::now() const { return platform::MainLoop::main().clock()->now(); }

// The base setup runs first. The drawer is then made once, on the processing queue with the
// context current; later calls keep the existing drawer.
void ZAVDynamicImageViewHandler::_setupView() {
    ZAVImageViewHandler::_setupView();
    auto context = sharedContext();
    if (!context) return;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
        if (!m_frameDrawer) m_frameDrawer.reset(TextureDrawer::create());
    });
}

// The order is frames first (which also stops the timer), then the drawer, then the base handler.
void ZAVDynamicImageViewHandler::clear() {
    clearTextures();
    auto context = sharedContext();
    if (context) {
        context->syncProcessingQueue([&] {
            context->makeCurrent();
            std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
            m_frameDrawer.reset();
        });
    }
    ZAVImageViewHandler::clear();
}

// The timer is stopped even when there is nothing to delete. The frames' GLTexture destructors run
// inside the queued block, where the context is current. The index is reset only when frames were
// actually cleared.
void ZAVDynamicImageViewHandler::clearTextures() {
    std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
    stopAnimationLocked();
    auto context = sharedContext();
    if (!context || m_vecImageFrames.empty()) return;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        m_vecImageFrames.clear();
        m_currentImageIndex = 0;
    });
}

unsigned ZAVDynamicImageViewHandler::totalImages() const {
    std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
    return unsigned(m_vecImageFrames.size());
}

// The GLuint names are copies for reading only. The textures stay owned by m_vecImageFrames and
// stop being valid once clearTextures or clear runs.
std::vector<ImageFrame> ZAVDynamicImageViewHandler::frames() const {
    std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
    std::vector<ImageFrame> frames;
    frames.reserve(m_vecImageFrames.size());
    for (const OwnedFrame& f : m_vecImageFrames) frames.push_back({f.texture.get(), f.delay});
    return frames;
}

// A still picture replaces the frames: clearTextures also stops any running animation.
bool ZAVDynamicImageViewHandler::setUIImage(const ZAVPlatformImageRef& image) {
    clearTextures();
    return ZAVImageViewHandler::setUIImage(image);
}

// A loaded handler of the same size is reused as it is. Otherwise it is re-initialised empty at
// the new size and m_resized is set, so the caller calls sizeChanged once it has left the
// processing queue. For example, a loaded 640x480 handler given a 320x240 GIF is re-initialised
// and m_resized becomes true.
bool ZAVDynamicImageViewHandler::fitHandlerTo(ZAVImageHandlerIOS& handler, int width, int height) {
    if (width == handler.width() && height == handler.height() && handler.isLoaded()) {
        // Frames replace whatever still picture was loaded: its kept source goes.
        handler.dropKeptSource();
        return true;
    }
    if (!handler.initWithRawBufferData(nullptr, width, height, 3, false)) return false;
    ZAV_LOG_INFO("handler reinit: width %d, height %d", width, height);
    m_resized = true;
    return true;
}

// The view area is recomputed only when the display mode is not kStretch.
void ZAVDynamicImageViewHandler::sizeChanged(int width, int height) {
    setImageSize(platform::Size{double(width), double(height)});
    if (displayMode() != kStretch) _updateViewArea();
}

// The frames mutex is held for the whole load, so no timer tick sees a half-built list; it is
// recursive, so clearTextures can lock it again inside. When both delay keys are given, delayTimes
// wins over stableDelayTime.
bool ZAVDynamicImageViewHandler::setUIImagesWithConfig(const ZAVDynamicImageConfig& config, bool start) {
    std::unique_lock<std::recursive_mutex> lock(m_framesMutex);
    clearTextures();
    const std::vector<ZAVPlatformImageRef> none;
    // An absent "images" key reads as an empty list, which the check below refuses.
    const std::vector<ZAVPlatformImageRef>& images = config.images ? *config.images : none;
    const float stable = config.stableDelayTime ? float(*config.stableDelayTime) : 0.0f;
    // Refused cases: no images; no delayTimes and a stable delay of 0; delayTimes of another
    // length (3 images with 2 delays, say); or a null first image.
    if (images.empty() || (!config.delayTimes && stable == 0.0f) ||
        (config.delayTimes && config.delayTimes->size() != images.size()) || !images.front()) {
        ZAV_LOG_INFO("❌Invalid image config!");
        return false;
    }
    // Every image becomes a texture of its own size: the count and the sum must fit the budget.
    size_t bytes = 0;
    // A null image counts 0 bytes here. It passes the budget but later ends the texture loop at
    // its place.
    for (const ZAVPlatformImageRef& image : images) {
        const platform::Size size = image ? image->size() : platform::Size{};
        bytes += platform::animationBytes(1, size_t(std::max(size.width, 0.0)), size_t(std::max(size.height, 0.0)));
    }
    if (images.size() > platform::maxGifFrames() || bytes > platform::maxAnimationBytes()) {
        ZAV_LOG_INFO("❌Invalid image config! %zu frames take %zu bytes as textures; an animation may have %zu frames "
                     "and take %zu bytes held at once",
                     images.size(), bytes, platform::maxGifFrames(), platform::maxAnimationBytes());
        return false;
    }
    auto context = sharedContext();
    if (!context) return false;
    // An image sequence has no GIF loop count.
    m_gifLoopCount = platform::kGifNoLoopCount;
    m_vecImageFrames.reserve(images.size());
    bool reinitFailed = false;
    int width = 0, height = 0;
    m_resized = false;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        auto handlerLock = lockHandler();
        ZAVImageHandlerIOS* handler = _getHandler();
        if (!handler) {
            reinitFailed = true;
            return;
        }
        // The handler takes the first image's size. Later images may differ in size; each still
        // becomes a texture of its own size.
        const platform::Size size = images.front()->size();
        width = int(size.width), height = int(size.height);
        if (width <= 0 || height <= 0 || !fitHandlerTo(*handler, width, height)) {
            reinitFailed = true;
            return;
        }
        // The loop stops at the first image that yields no texture. The frames before it are kept,
        // so 5 images whose third fails leave 2 frames and a true result.
        for (size_t i = 0; i < images.size(); ++i) {
            const float delay = config.delayTimes ? float((*config.delayTimes)[i]) : stable;
            const ZAVTextureInfo info = images[i] ? zavTextureFromUIImage(images[i]) : ZAVTextureInfo{};
            if (info.texture == 0) {
                ZAV_LOG_INFO("❌Create texture failed!!");
                break;
            }
            m_vecImageFrames.push_back({GLTexture(info.texture), delay});
        }
    });
    if (reinitFailed) return false;
    // sizeChanged runs outside the processing queue and only after the handler was re-initialised.
    if (m_resized) sizeChanged(width, height);
    if (start) startAnimation();
    return !m_vecImageFrames.empty();
}

// The first frame is decoded before the lock is taken and the old frames are cleared, so an
// unreadable file or a refused budget leaves the current animation untouched.
bool ZAVDynamicImageViewHandler::setGifImage(const std::string& path, std::string* reason) {
    std::string error;
    auto refuse = [&] {
        if (reason) *reason = error;
        return false;
    };
    std::unique_ptr<platform::GifDecoder> decoder = platform::GifDecoder::openFile(path, &error);
    if (!decoder) return refuse();
    const int width = decoder->width(), height = decoder->height();
    // Every frame is kept as a texture: all of them must fit the budget, checked before the first.
    if (!platform::animationWithinBudget(decoder->frameCount(), size_t(width), size_t(height), "as textures", &error))
        return refuse();
    platform::RGBAImage frame;
    double delay = 0.0;
    if (!decoder->nextFrame(frame, delay, &error)) {  // no image: the old frames stay
        if (error.empty()) error = "GIF without a frame";
        return refuse();
    }

    // Only from here on are the old frames cleared; no context returns false without setting
    // *reason.
    std::unique_lock<std::recursive_mutex> lock(m_framesMutex);
    clearTextures();
    auto context = sharedContext();
    if (!context) return false;
    bool reinitFailed = false;
    m_resized = false;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        auto handlerLock = lockHandler();
        ZAVImageHandlerIOS* handler = _getHandler();
        if (!handler || !fitHandlerTo(*handler, width, height)) {
            reinitFailed = true;
            return;
        }
        // Every frame has the screen's size: one scratch buffer serves them all.
        std::vector<uint8_t> scratch(size_t(width) * size_t(height) * 4);
        // Each frame's pixels are moved into the raster, which empties frame before nextFrame
        // refills it.
        for (;;) {
            auto raster = platform::Raster::create(frame.width, frame.height, std::move(frame.pixels));
            const GLuint texture = zavTextureFromCGImage(raster.get(), scratch.data());
            m_vecImageFrames.push_back({GLTexture(texture), float(delay)});
            // The next frame is decoded first, then the budget is checked again with the frames
            // already held plus it. For example, with room for 10 frames and 10 stored, the 11th
            // decoded frame fails the check, sets error and is never made a texture.
            if (!decoder->nextFrame(frame, delay, &error)) break;
            // The count made when the file opened may have stopped early at damaged data.
            if (!platform::animationWithinBudget(m_vecImageFrames.size() + 1, size_t(width), size_t(height),
                                                 "as textures", &error))
                break;
        }
    });
    // A stop after some frames still returns true, and its reason is passed out through *reason.
    if (!error.empty()) ZAV_LOG_INFO("GIF decoding stopped after %zu frames: %s", m_vecImageFrames.size(), error.c_str());
    if (reason) *reason = error;
    // The loop count is taken even when the handler could not be re-initialised.
    m_gifLoopCount = decoder->loopCount();
    if (reinitFailed) return false;
    if (m_resized) sizeChanged(width, height);
    return !m_vecImageFrames.empty();
}

// No budget check is made, because only one frame is alive at a time. The existing frames are
// still cleared, and the loop count is set before any decoding.
bool ZAVDynamicImageViewHandler::filterGifFrames(const std::string& path, const FrameVisitor& visit,
                                                 std::string* reason) {
    std::string error;
    auto refuse = [&] {
        if (reason) *reason = error;
        return false;
    };
    std::unique_ptr<platform::GifDecoder> decoder = platform::GifDecoder::openFile(path, &error);
    if (!decoder) return refuse();
    std::unique_lock<std::recursive_mutex> lock(m_framesMutex);
    clearTextures();
    m_gifLoopCount = decoder->loopCount();
    auto context = sharedContext();
    if (!context) {
        error = "no GL context";
        return refuse();
    }
    const int width = decoder->width(), height = decoder->height();
    bool visited = false, stopped = false;
    m_resized = false;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        auto handlerLock = lockHandler();
        ZAVImageHandlerIOS* handler = _getHandler();
        if (!handler || !fitHandlerTo(*handler, width, height)) {
            error = "the handler cannot take a picture of " + std::to_string(width) + "x" + std::to_string(height);
            return;
        }
        // The pixel buffer is kept while the frames are visited, so resultUIImage has pixels to
        // hand out. It is switched back off afterwards only if it was off before.
        const bool kept = handler->bufferLength() != 0;
        if (!kept) handler->setKeepPixelBuffer(true);
        // One frame at a time: decoded, made a texture, drawn and filtered, handed out, let go.
        std::vector<uint8_t> scratch(size_t(width) * size_t(height) * 4);
        platform::RGBAImage frame;
        double delay = 0.0;
        while (decoder->nextFrame(frame, delay, &error)) {
            auto raster = platform::Raster::create(frame.width, frame.height, std::move(frame.pixels));
            const GLTexture texture(zavTextureFromCGImage(raster.get(), scratch.data()));
            // The raster goes before drawing, leaving only the texture alive. The texture itself
            // is deleted at the end of each pass, still on the queue with the context current.
            raster.reset();
            if (!texture) {
                error = "a frame could not be made a texture";
                break;
            }
            drawFrameLocked(*handler, texture.get());
            visited = true;
            if (!visit(handler->resultUIImage(), delay)) {
                stopped = true;
                break;
            }
        }
        if (!kept) handler->setKeepPixelBuffer(false);
    });
    if (m_resized) sizeChanged(width, height);
    // Outcomes: a frame-less GIF with no decoder error gets a reason; a decoder error after
    // visited frames returns false with that error; visit returning false with no error gives
    // false and leaves *reason untouched.
    if (!visited && error.empty() && !stopped) error = "GIF without a frame";
    if (!error.empty()) return refuse();
    return visited && !stopped;
}

int ZAVDynamicImageViewHandler::gifLoopCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
    return m_gifLoopCount;
}

// Order matters: the handler's target is bound before the frame is drawn into it, and the filters
// run on what was drawn. Without a drawer the filters run on whatever the target already holds.
void ZAVDynamicImageViewHandler::drawFrameLocked(ZAVImageHandlerIOS& handler, GLuint texture) {
    handler.bindTarget();
    if (m_frameDrawer) m_frameDrawer->drawTexture(texture);
    handler.runFilters();
}

// Only draws and filters the frame. Nothing is displayed here; startAnimation and animationLoop
// call display themselves.
void ZAVDynamicImageViewHandler::flushFrameWithTexture(GLuint texture) {
    auto context = sharedContext();
    if (!context) return;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        auto handlerLock = lockHandler();
        ZAVImageHandlerIOS* handler = _getHandler();
        if (!handler) return;
        drawFrameLocked(*handler, texture);
    });
}

// Timing restarts at frame 0 with no still time; m_lastImageFrame = 0 marks the animation as
// running for animationLoop.
bool ZAVDynamicImageViewHandler::startAnimation() {
    GLuint first = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
        if (m_vecImageFrames.empty()) return false;
        stopAnimationLocked();
        m_currentStillTime = 0.0;
        m_lastFrameTime = now();
        m_currentImageIndex = 0;
        m_lastImageFrame = 0;
        // The timer holds the handler weakly: a handler let go stops its timer.
        std::weak_ptr<ZAVDynamicImageViewHandler> weak =
            std::static_pointer_cast<ZAVDynamicImageViewHandler>(shared_from_this());
        auto& loop = platform::MainLoop::main();
        // The timer ticks every kAnimationInterval (1/30 s); each tick decides whether the frame
        // on screen has lasted long enough.
        m_animTimer = loop.addTimer(kAnimationInterval, [weak] {
            if (auto self = weak.lock()) self->animationLoop();
        });
        first = m_vecImageFrames.front().texture.get();
        // The first frame is drawn right away rather than one delay later. The view is displayed
        // after the frames lock is released.
        flushFrameWithTexture(first);
    }
    if (auto view = glkView()) view->display();
    return true;
}

// Setting -1 marks the animation as stopped, and animationLoop refuses to run while it is -1.
void ZAVDynamicImageViewHandler::stopAnimationLocked() {
    if (m_animTimer != 0) platform::MainLoop::main().cancel(m_animTimer);
    m_animTimer = 0;
    m_lastImageFrame = -1;
}

void ZAVDynamicImageViewHandler::stopAnimation() {
    std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
    stopAnimationLocked();
}

void ZAVDynamicImageViewHandler::animationLoop() {
    std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
    // A tick already queued after stopAnimation, clearTextures or a shrunk list finds this state
    // and does nothing.
    if (m_animTimer == 0 || m_vecImageFrames.empty() || m_lastImageFrame < 0 ||
        m_lastImageFrame >= int(m_vecImageFrames.size()))
        return;
    const double t = now();
    // Still time adds up across ticks. With ticks about 0.033 s apart and a delay of 0.05, the sum
    // passes the delay at the second tick (0.067) and the next frame is shown. A delay of 0
    // advances on every tick.
    m_currentStillTime += t - m_lastFrameTime;
    if (m_currentStillTime > m_vecImageFrames[size_t(m_lastImageFrame)].delay) {
        // Leftover time past the delay is dropped, and at most one frame advances per tick. The
        // index wraps modulo the frame count, so after the last frame comes frame 0.
        m_currentStillTime = 0.0;
        m_currentImageIndex = (m_currentImageIndex + 1) % int(m_vecImageFrames.size());
        m_lastImageFrame = m_currentImageIndex;
        const GLuint texture = m_vecImageFrames[size_t(m_lastImageFrame)].texture.get();
        auto context = sharedContext();
        auto view = glkView();
        if (context) {
            context->syncProcessingQueue([&] {
                context->makeCurrent();
                {
                    auto handlerLock = lockHandler();
                    if (ZAVImageHandlerIOS* handler = _getHandler()) drawFrameLocked(*handler, texture);
                }
                if (view) view->display();
            });
        }
    }
    // The tick time is stored on every tick, not only on an advance, so each tick adds only the
    // time since the previous one.
    m_lastFrameTime = t;
}

// The frame is drawn and filtered without a display call. m_lastImageFrame is left as it is, and
// the next advance continues from index + 1.
bool ZAVDynamicImageViewHandler::jumpToFrame(int index) {
    std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
    if (m_vecImageFrames.empty() || index < 0 || index >= int(m_vecImageFrames.size())) return false;
    m_currentImageIndex = index;
    m_currentStillTime = 0.0;
    flushFrameWithTexture(m_vecImageFrames[size_t(index)].texture.get());
    return true;
}

// A handler that keeps its source takes the base handler's filter path. Otherwise the filters are
// replaced here on the processing queue; a null, empty or invalid config leaves no filter and
// returns false.
bool ZAVDynamicImageViewHandler::setFilterWithConfig(const char* config) {
    bool keeps = false;
    {
        auto handlerLock = lockHandler();
        ZAVImageHandlerIOS* handler = _getHandler();
        keeps = handler && handler->keepsSource();
    }
    if (keeps) return ZAVImageViewHandler::setFilterWithConfig(config);
    auto context = sharedContext();
    if (!context) return false;
    bool has = false;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        auto handlerLock = lockHandler();
        ZAVImageHandlerIOS* handler = _getHandler();
        if (!handler) return;
        handler->clearFilters(true);
        if (config && *config) {
            if (ZAVMutipleEffectFilter* filter = zavCreateEffectFilter(config, 1.0f)) handler->addFilter(filter);
            else ZAV_LOG_INFO("Invalid Filter Config: %s", config);
        }
        has = !handler->filters().empty();
    });
    return has;
}

// A handler that keeps its source goes through the base handler first; when filters exist, the
// intensity is also set on each of them. That is done asynchronously and is skipped if the handler
// is gone by then. The task reads currentIntensity(), so the latest value set wins.
void ZAVDynamicImageViewHandler::setFilterIntensity(float value) {
    bool keeps = false, has = false;
    {
        auto handlerLock = lockHandler();
        ZAVImageHandlerIOS* handler = _getHandler();
        keeps = handler && handler->keepsSource();
        has = handler && !handler->filters().empty();
    }
    if (keeps) ZAVImageViewHandler::setFilterIntensity(value);
    if (!has) return;
    setCurrentIntensity(value);
    auto context = sharedContext();
    if (!context) return;
    std::weak_ptr<ZAVImageViewHandler> weak = weak_from_this();
    context->asyncProcessingQueue([weak, context] {
        auto self = weak.lock();
        if (!self) return;
        context->makeCurrent();
        auto handlerLock = self->lockHandler();
        if (ZAVImageHandlerIOS* handler = self->_getHandler()) {
            const float intensity = self->currentIntensity();
            for (ZAVImageFilterInterfaceAbstract* f : handler->filters()) f->setIntensity(intensity);
        }
    });
}

// The frames mutex is held for the whole walk, so the timer cannot advance or clear frames in
// between. Each frame is drawn and filtered into the handler before its result image is read,
// which means the handler ends up holding the last frame visited.
bool ZAVDynamicImageViewHandler::forEachResultImage(
    const std::function<bool(const ZAVPlatformImageRef& image, double delay)>& visit) {
    std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
    if (m_vecImageFrames.empty()) return false;
    auto context = sharedContext();
    if (!context) return false;
    bool completed = false;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        auto handlerLock = lockHandler();
        ZAVImageHandlerIOS* handler = _getHandler();
        if (!handler) return;
        const bool kept = handler->bufferLength() != 0;
        if (!kept) handler->setKeepPixelBuffer(true);
        completed = true;
        for (const OwnedFrame& frame : m_vecImageFrames) {
            drawFrameLocked(*handler, frame.texture.get());
            if (!visit(handler->resultUIImage(), frame.delay)) {
                completed = false;
                break;
            }
        }
        if (!kept) handler->setKeepPixelBuffer(false);
    });
    return completed;
}

// The visitor never stops the walk, so a false result means there were no frames, context or
// handler, and then no image was collected.
std::optional<ZAVDynamicImageResult> ZAVDynamicImageViewHandler::getResultImages() {
    ZAVDynamicImageResult result;
    const bool any = forEachResultImage([&result](const ZAVPlatformImageRef& image, double delay) {
        result.delayTimes.push_back(delay);
        result.images.push_back(image);
        return true;
    });
    if (!any && result.images.empty()) return std::nullopt;
    return result;
}

// The encoder is created at the first frame's size, and only once a frame has been read back. A
// frame that cannot be read or encoded stops the walk, and the file is finished only when every
// frame went in.
bool ZAVDynamicImageViewHandler::writeGif(const std::string& path, int loopCount, std::string* error) {
    std::string why;
    std::unique_ptr<platform::GifEncoder> encoder;
    const bool encoded = forEachResultImage([&](const ZAVPlatformImageRef& image, double delay) {
        platform::RGBAImage frame;
        if (!image || !platform::uprightStraight(*image, frame, &why)) {
            if (why.empty()) why = "a filtered frame is missing";
            return false;
        }
        if (!encoder) encoder = platform::GifEncoder::createFile(path, frame.width, frame.height, loopCount, &why);
        return encoder && encoder->addFrame(frame, delay, &why);
    });
    const bool ok = encoded && encoder && encoder->finishFile(&why);
    // A failure with no reason (no frames, say) reports "no frames".
    if (!ok && error) *error = why.empty() ? "no frames" : why;
    return ok;
}

bool ZAVDynamicImageViewHandler::saveAsGif(const std::string& path, int loopCount) {
    if (totalImages() == 0) {
        ZAV_LOG_INFO("Save as gif failed!...");
        return false;
    }
    std::string error;
    // A negative loop count is raised to 0, so a loop extension is always written. A count of 0
    // means the GIF loops forever.
    if (!writeGif(path, std::max(loopCount, 0), &error)) {
        ZAV_LOG_INFO("failed to finalize image destination (%s)", error.c_str());
        return false;
    }
    return true;
}

int ZAVDynamicImageViewHandler::currentImageIndex() const {
    std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
    return m_currentImageIndex;
}

// Only the index is set: nothing is drawn, and the next advance shows index + 1.
void ZAVDynamicImageViewHandler::setCurrentImageIndex(int index) {
    std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
    m_currentImageIndex = index;
}

platform::MainLoop::Id ZAVDynamicImageViewHandler::animTimer() const {
    std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
    return m_animTimer;
}

int ZAVDynamicImageViewHandler::lastImageFrameIndex() const {
    std::lock_guard<std::recursive_mutex> lock(m_framesMutex);
    return m_lastImageFrame;
}

}  // namespace ZAV
