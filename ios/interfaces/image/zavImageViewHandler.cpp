// Shows one still picture, filtered, in a GL view.

#include "ios/interfaces/image/zavImageViewHandler.h"

#include <cmath>

#include "ios/interfaces/core/zavAppImage.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "source/common/zavLog.h"
#include "platform/ui/zavSafeConvert.h"

namespace ZAV {

// Wraps the handler in a shared_ptr before anything else, because setGlkView passes
// weak_from_this() to the view as its delegate and that only works on an object a shared_ptr
// already owns; then the GL context and image handler are created.
std::shared_ptr<ZAVImageViewHandler> ZAVImageViewHandler::initWithGLKView(const std::shared_ptr<platform::GLView>& view) {
    std::shared_ptr<ZAVImageViewHandler> handler(new ZAVImageViewHandler());
    handler->setGlkView(view);
    handler->_setupView();
    return handler;
}

// A null image gives an empty handler, and a failed setUIImage is not reported here: callers only
// see it later, when resultImage() returns null or setUIImage() returns false.
std::shared_ptr<ZAVImageViewHandler> ZAVImageViewHandler::initWithGLKView(const std::shared_ptr<platform::GLView>& view,
                                                                          const ZAVPlatformImageRef& image) {
    auto handler = initWithGLKView(view);
    if (image) handler->setUIImage(image);
    return handler;
}

// Teardown goes through clear(), so the image handler is destroyed on the processing queue, like
// every other use of it.
ZAVImageViewHandler::~ZAVImageViewHandler() { clear(); }

// Only the first call does anything: once a shared context exists, a later call logs and returns,
// so the image handler is never created a second time.
void ZAVImageViewHandler::_setupView() {
    std::shared_ptr<ZAVSharedGLContext> context;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_sharedContext) {
            ZAV_LOG_INFO("Invalid call to setupView!");
            return;
        }
        // The context is copied out so the state lock is released before waiting on the processing
        // queue.
        m_sharedContext = ZAVSharedGLContext::createGlobalSharedContext();
        context = m_sharedContext;
    }
    m_displayMode.store(kStretch);
    if (!context) return;
    context->syncProcessingQueue([this, context] {
        context->makeCurrent();
        std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
        m_imageHandler = std::make_unique<ZAVImageHandlerIOS>();
        // A y scale of -1 mirrors the result vertically when it is drawn.
        if (TextureDrawer* drawer = m_imageHandler->resultDrawer()) drawer->setFlipScale(1.0f, -1.0f);
    });
}

void ZAVImageViewHandler::setGlkView(const std::shared_ptr<platform::GLView>& view) {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_glkView = view;
    }
    if (!view) return;
    // The view only holds a weak reference to its delegate, so it does not keep this handler
    // alive.
    view->setDelegate(weak_from_this());
    view->drawableColorFormat = 0;
    view->setContext(ZAVSharedGLContext::globalGLContext() ? ZAVSharedGLContext::globalGLContext()->context() : nullptr);
    // With this off, the view redraws only on an explicit display(); see displayView().
    view->enableSetNeedsDisplay = false;
    for (float& c : view->backgroundColor) c = 0.0f;
}

std::shared_ptr<platform::GLView> ZAVImageViewHandler::glkView() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_glkView.lock();
}

std::shared_ptr<ZAVSharedGLContext> ZAVImageViewHandler::sharedContext() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_sharedContext;
}

platform::Size ZAVImageViewHandler::imageSize() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_imageSize;
}

void ZAVImageViewHandler::setImageSize(const platform::Size& size) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_imageSize = size;
}

platform::Rect ZAVImageViewHandler::viewArea() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_viewArea;
}

void ZAVImageViewHandler::displayView() {
    if (auto view = glkView()) view->display();
}

// Every frame clears to transparent black first, so with no image handler or no result texture the
// view shows nothing. In stretch mode the viewport is left as bound, filling the whole drawable.
void ZAVImageViewHandler::glkViewDrawInRect(platform::GLView& view, const platform::Rect&) {
    view.bindDrawable();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
    if (!m_imageHandler || m_imageHandler->targetTexture() == 0) return;
    if (m_displayMode.load() != kStretch) {
        // The area is recomputed lazily here, on the next draw, after setViewDisplayMode() marks
        // it stale.
        if (m_shouldValidateViewArea.load()) _updateViewArea();
        const platform::Rect area = viewArea();
        const int w = platform::clampToInt(area.width), h = platform::clampToInt(area.height);
        if (w <= 0 || h <= 0) return;  // nothing to show in an empty area
        glViewport(platform::clampToInt(area.x), platform::clampToInt(area.y), w, h);
    }
    m_imageHandler->drawResult();
}

// Centres the picture in the drawable. Example: a 1000x500 drawable and a 400x400 picture give
// ir=1 and r=0.5. Fit picks the height branch, 500x500 at x=250, y=0. Fill picks the width branch,
// 1000x1000 at x=0, y=-250, so the overflow is cut evenly on both sides.
void ZAVImageViewHandler::_updateViewArea() {
    auto view = glkView();
    const int mode = m_displayMode.load();
    // Stretch or an unknown mode leaves the area and the stale flag as they were.
    if (mode != kAspectFill && mode != kAspectFit) {
        ZAV_LOG_INFO("Error occured, please check the code...");
        return;
    }
    const float W = view ? static_cast<float>(view->drawableWidth()) : 0.0f;
    const float H = view ? static_cast<float>(view->drawableHeight()) : 0.0f;
    // imageSize() and glkView() take m_stateMutex themselves, and it is not recursive, so they
    // must run before the lock below.
    const platform::Size size = imageSize();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // An empty drawable or picture has no ratio: show nothing rather than divide by zero.
    if (!(W > 0.0f) || !(H > 0.0f) || !(size.width > 0.0) || !(size.height > 0.0)) {
        m_viewArea = platform::Rect{0, 0, 0, 0};
        m_shouldValidateViewArea.store(false);
        return;
    }
    const float ir = static_cast<float>(size.width) / static_cast<float>(size.height);
    const float r = ir / (W / H);
    float w, h;
    if (mode == kAspectFill) {
        if (r > 1.0f) {
            w = std::trunc(H * ir);
            h = H;
        } else {
            w = W;
            h = std::trunc(W / ir);
        }
    } else {
        if (r >= 1.0f) {
            w = W;
            h = std::trunc(W / ir);
        } else {
            w = std::trunc(H * ir);
            h = H;
        }
    }
    m_viewArea = platform::Rect{(W - w) * 0.5, (H - h) * 0.5, w, h};
    m_shouldValidateViewArea.store(false);
}

// Any int is stored. Only fill and fit get an area computed; any other value besides stretch is
// still stored but draws nothing, because _updateViewArea() then leaves the area as it was.
void ZAVImageViewHandler::setViewDisplayMode(int mode) {
    m_displayMode.store(mode);
    if (mode != kStretch) m_shouldValidateViewArea.store(true);
    displayView();
}

// Loads the picture on the processing queue. If initialisation fails, the image handler is
// destroyed, and since only _setupView() creates one, every later load returns false. Size and
// area are updated only on success.
bool ZAVImageViewHandler::setUIImage(const ZAVPlatformImageRef& image) {
    if (!image) return false;
    auto context = sharedContext();
    bool exists = false;
    if (context) {
        context->syncProcessingQueue([&] {
            context->makeCurrent();
            std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
            if (m_imageHandler) {
                if (!m_imageHandler->initWithUIImage(image, true, true)) {
                    m_imageHandler.reset();
                    ZAV_LOG_INFO("❌初始化Image Handler失败!\n");
                }
            } else {
                ZAV_LOG_INFO("❌handler is null!!");
            }
            exists = m_imageHandler != nullptr;
        });
    }
    if (exists) {
        setImageSize(image->size());
        if (m_displayMode.load() != kStretch) _updateViewArea();
        displayView();
    }
    return exists;
}

bool ZAVImageViewHandler::hasFilters() {
    std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
    return m_imageHandler && !m_imageHandler->filters().empty();
}

// Checks first, so install is not run when there is no handler or context, then checks again on
// the queue, since clear() may have reset the handler in between. The filters are cleared and the
// source restored before install runs, so the result reflects only the new filters. The return
// value says whether any filter ended up installed.
bool ZAVImageViewHandler::resetFilters(const std::function<void(ZAVImageHandlerIOS&)>& install) {
    auto context = sharedContext();
    {
        std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
        if (!m_imageHandler || !context) return false;
    }
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
        if (!m_imageHandler) return;
        m_imageHandler->clearFilters(true);
        m_imageHandler->revertToSource(false);
        install(*m_imageHandler);
    });
    displayView();
    return hasFilters();
}

// A null or empty config just removes all filters and shows the source unfiltered. An unreadable
// config is logged and also leaves none, so the call returns false.
bool ZAVImageViewHandler::setFilterWithConfig(const char* config) {
    return resetFilters([config](ZAVImageHandlerIOS& handler) {
        if (!config || !*config) {
            glFinish();
            return;
        }
        if (ZAVMutipleEffectFilter* filter = zavCreateEffectFilter(config, 1.0f)) {
            handler.addFilter(filter);
            handler.runFilters();
        } else {
            ZAV_LOG_INFO("Invalid Filter Config: %s", config);
        }
    });
}

bool ZAVImageViewHandler::setFilter(ZAVImageFilterInterfaceAbstract* filter) {
    return installFilter(filter, false);
}

bool ZAVImageViewHandler::setFilterWithWrapper(ZAVImageFilterInterfaceAbstract* filter) {
    return installFilter(filter, true);
}

// Ownership is taken at once. If the filter is not installed (no handler, or it went away before
// the queue ran), the unique_ptr deletes it. The by-reference capture is valid because
// syncProcessingQueue waits for the lambda.
bool ZAVImageViewHandler::installFilter(ZAVImageFilterInterfaceAbstract* filter, bool wrapped) {
    std::unique_ptr<ZAVImageFilterInterfaceAbstract> handedOver(filter);  // goes here unless installed
    {
        std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
        if (!m_imageHandler) return false;
    }
    return resetFilters([&handedOver, wrapped](ZAVImageHandlerIOS& handler) {
        if (!handedOver) {
            glFinish();
            return;
        }
        if (wrapped) {
            // The wrapped form places the filter inside a multiple-effect filter with an app-image
            // texture loader and a mixer. The handler then owns the wrapper, and the wrapper owns
            // the filter.
            auto effect = std::make_unique<ZAVMutipleEffectFilter>();
            effect->setTextureLoader(zavLoadTextureFromAppImage, nullptr);
            effect->initMixer();
            effect->appendFilter(handedOver.release());
            handler.addFilter(effect.release());
        } else {
            handler.addFilter(handedOver.release());
        }
        handler.runFilters();
    });
}

// Runs the installed filters again from the source, for example after their parameters changed,
// then redraws.
void ZAVImageViewHandler::flush() {
    auto context = sharedContext();
    {
        std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
        if (!m_imageHandler || !context) return;
    }
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
        if (!m_imageHandler) return;
        m_imageHandler->revertToSource(false);
        m_imageHandler->runFilters();
    });
    displayView();
}

// Updates coalesce: each call stores the latest value, but a task is queued only if a semaphore
// permit is free. The task reads m_currentIntensity when it runs, so skipped calls still take
// effect. The weak capture lets a queued task outlive the handler harmlessly.
void ZAVImageViewHandler::setFilterIntensity(float value) {
    if (!hasFilters()) return;
    m_currentIntensity.store(value);
    // At most two updates wait; a waiting one reads the latest value when it runs.
    if (!m_intensityAdjustSemaphore.try_acquire()) return;
    auto context = sharedContext();
    if (!context) {
        m_intensityAdjustSemaphore.release();
        return;
    }
    std::weak_ptr<ZAVImageViewHandler> weak = weak_from_this();
    context->asyncProcessingQueue([weak, context] {
        auto self = weak.lock();
        if (!self) return;
        context->makeCurrent();
        bool ran = false;
        {
            std::lock_guard<std::recursive_mutex> lock(self->m_handlerMutex);
            if (self->m_imageHandler) {
                const float intensity = self->m_currentIntensity.load();
                for (ZAVImageFilterInterfaceAbstract* f : self->m_imageHandler->filters()) f->setIntensity(intensity);
                if (!self->m_imageHandler->filters().empty()) {
                    self->m_imageHandler->revertToSource(false);
                    self->m_imageHandler->runFilters();
                    ran = true;
                }
            }
        }
        // Drawn outside the handler lock: the view takes its own lock first when the
        // main thread displays.
        if (ran) self->displayView();
        self->m_intensityAdjustSemaphore.release();
    });
}

// Null when there is no handler, no result texture or no context; otherwise the result is read on
// the processing queue with the context current.
ZAVPlatformImageRef ZAVImageViewHandler::resultImage() {
    auto context = sharedContext();
    {
        std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
        if (!m_imageHandler || m_imageHandler->targetTexture() == 0 || !context) return nullptr;
    }
    ZAVPlatformImageRef result;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
        if (m_imageHandler) result = m_imageHandler->resultUIImage();
    });
    return result;
}

// The lock covers only the read. The pointer is invalidated by clear() or by a failed
// setUIImage(), so it must not be kept past those.
ZAVImageHandlerIOS* ZAVImageViewHandler::_getHandler() {
    std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
    return m_imageHandler.get();
}

// Holds one intensity permit for the whole teardown, so it blocks while none is free.
void ZAVImageViewHandler::clear() {
    m_intensityAdjustSemaphore.acquire();
    std::shared_ptr<ZAVSharedGLContext> context;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Taking the context out under the lock makes every later call see no context and return
        // early.
        context = std::move(m_sharedContext);
        m_sharedContext.reset();
    }
    if (context) {
        // The image handler is destroyed on the processing queue with the context current, as it
        // was created.
        context->syncProcessingQueue([&] {
            context->makeCurrent();
            std::lock_guard<std::recursive_mutex> lock(m_handlerMutex);
            m_imageHandler.reset();
        });
        platform::GLContext::setCurrent(nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_glkView.reset();
    }
    m_intensityAdjustSemaphore.release();
}

}  // namespace ZAV
