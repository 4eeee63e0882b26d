// The base of every frame pipeline: its GL context and queue, the video handler, the result drawer and the
// render lock they share (see the header).

#include "ios/interfaces/movie/zavFrameRenderer.h"

#include <vector>

#include "source/common/zavLog.h"
#include "source/filters/zavMutipleEffectFilter.h"

namespace ZAV {

// Builds through the protected constructor and hands back a shared_ptr; takeShot relies on that,
// since it calls weak_from_this, which yields an empty pointer for a renderer not owned by a
// shared_ptr.
std::shared_ptr<ZAVFrameRenderer> ZAVFrameRenderer::initWithContext(const std::shared_ptr<ZAVSharedGLContext>& context) {
    std::shared_ptr<ZAVFrameRenderer> renderer(new ZAVFrameRenderer());
    renderer->initRenderer(context);
    return renderer;
}

// Must run before anything else: onQueue returns false without a context. The default result flip
// (1, -1) is stored so that setupRenderer, setMaskTextureRatio and the plain drawer restored by
// _setMaskTexture all start from it.
void ZAVFrameRenderer::initRenderer(const std::shared_ptr<ZAVSharedGLContext>& context) {
    {
        std::lock_guard<std::mutex> lock(m_contextMutex);
        m_sharedContext = ZAVSharedGLContext::createSharedContext(context);
    }
    m_drawerFlipScaleX = 1.0f;
    m_drawerFlipScaleY = -1.0f;
    m_isUsingMask = false;
    setupRenderer();
}

ZAVFrameRenderer::~ZAVFrameRenderer() { clearRenderer(); }

std::shared_ptr<ZAVSharedGLContext> ZAVFrameRenderer::sharedContext() const {
    std::lock_guard<std::mutex> lock(m_contextMutex);
    return m_sharedContext;
}

// Runs the block synchronously with the context current, so it may capture the caller's locals by
// reference. It returns false without running when the renderer is spent or has no context;
// endRecording uses that to fall back to the caller's thread.
bool ZAVFrameRenderer::onQueue(const std::function<void()>& block) {
    if (m_spent.load()) return false;
    std::shared_ptr<ZAVSharedGLContext> context = sharedContext();
    if (!context) return false;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        block();
    });
    return true;
}

// When initHandler fails, m_videoHandler keeps its previous value (null on first set-up) and the
// result is false. The drawer is rebuilt either way. hasHandler is read after onQueue returns,
// which works only because the block ran synchronously.
bool ZAVFrameRenderer::setupRenderer() {
    bool hasHandler = false;
    onQueue([&] {
        auto handler = std::make_unique<ZAVVideoHandlerCV>();
        if (handler->initHandler()) {
            handler->setReverseTargetSize(m_reverseTargetSize.load());
            std::lock_guard<std::mutex> lock(m_handlerPointerMutex);
            m_videoHandler = std::move(handler);
        }
        // The old drawer is released before the new one is created, and both happen while the
        // context is current.
        m_textureDrawer.reset();
        m_textureDrawer.reset(TextureDrawer::create());
        if (m_textureDrawer) m_textureDrawer->setFlipScale(m_drawerFlipScaleX, m_drawerFlipScaleY);
        hasHandler = m_videoHandler != nullptr;
    });
    return hasHandler;
}

void ZAVFrameRenderer::clear() { clearRenderer(); }

// exchange(true) makes teardown happen once; a later clear() or the destructor returns at once.
// Holding m_renderLock on the queue means no draw or readResult is midway. The handler is moved
// out under the pointer mutex, so takeShot's check sees null, and it is destroyed with the context
// current. Dropping the context last makes every later onQueue return false.
void ZAVFrameRenderer::clearRenderer() {
    if (m_spent.exchange(true)) return;
    std::shared_ptr<ZAVSharedGLContext> context = sharedContext();
    if (context) {
        context->syncProcessingQueue([&] {
            context->makeCurrent();
            std::lock_guard<std::mutex> lock(m_renderLock);
            std::unique_ptr<ZAVVideoHandlerCV> handler;
            {
                std::lock_guard<std::mutex> pointerLock(m_handlerPointerMutex);
                handler = std::move(m_videoHandler);
            }
            handler.reset();
            m_textureDrawer.reset();
        });
    }
    std::lock_guard<std::mutex> lock(m_contextMutex);
    m_sharedContext.reset();
}

// m_renderLock is not recursive, so a caller already holding it must use fastDrawResult, which
// takes no lock.
void ZAVFrameRenderer::drawResult() {
    std::lock_guard<std::mutex> lock(m_renderLock);
    fastDrawResult();
}

// Does nothing once clearRenderer has removed the handler and drawer.
void ZAVFrameRenderer::fastDrawResult() {
    if (!m_videoHandler || !m_textureDrawer) return;
    m_textureDrawer->drawTextureOfSize(m_videoHandler->targetTexture(), m_videoHandler->width(),
                                       m_videoHandler->height());
}

void ZAVFrameRenderer::drawTexture(GLuint texture) {
    if (!m_videoHandler || !m_textureDrawer) return;
    m_textureDrawer->drawTexture(texture);
}

// Like the other setters, this does nothing when the renderer is spent or the handler or its YUV
// drawer is missing.
void ZAVFrameRenderer::setYUVDrawerFlipScale(float flipScaleX, float flipScaleY) {
    onQueue([&] {
        if (m_videoHandler && m_videoHandler->yuvDrawer()) m_videoHandler->yuvDrawer()->setFlipScale(flipScaleX, flipScaleY);
    });
}

void ZAVFrameRenderer::setYUVDrawerRotation(float radians) {
    onQueue([&] {
        if (m_videoHandler && m_videoHandler->yuvDrawer()) m_videoHandler->yuvDrawer()->setRotation(radians);
    });
}

void ZAVFrameRenderer::setResultDrawerFlipScale(float flipScaleX, float flipScaleY) {
    onQueue([&] {
        if (m_videoHandler && m_textureDrawer) m_textureDrawer->setFlipScale(flipScaleX, flipScaleY);
    });
}

void ZAVFrameRenderer::setResultDrawerRotation(float radians) {
    onQueue([&] {
        if (m_videoHandler && m_textureDrawer) m_textureDrawer->setRotation(radians);
    });
}

// Runs on the caller's thread. The atomic is stored first so that a handler built later by
// setupRenderer receives the same value.
void ZAVFrameRenderer::setReverseTargetSize(bool reverse) {
    m_reverseTargetSize = reverse;
    std::lock_guard<std::mutex> lock(m_handlerPointerMutex);
    if (m_videoHandler) m_videoHandler->setReverseTargetSize(reverse);
}

// Unlocked raw pointer that stays valid only until clearRenderer destroys the handler.
ZAVVideoHandlerCV* ZAVFrameRenderer::getVideoHandler() { return m_videoHandler.get(); }

GLuint ZAVFrameRenderer::getResultTexture() {
    if (!m_videoHandler || !m_textureDrawer) return 0;
    return m_videoHandler->targetTexture();
}

// Takes ownership of the drawer; when there is no handler or result drawer, it is deleted on
// return.
void ZAVFrameRenderer::replaceYUVDrawer(TextureDrawerYUV* drawer, bool deleteOlder) {
    std::unique_ptr<TextureDrawerYUV> handedOver(drawer);  // deleted here unless the handler takes it
    if (!m_videoHandler || !m_textureDrawer) return;
    m_videoHandler->replaceYUVDrawer(handedOver.release(), deleteOlder);
}

// Filters are cleared first, so a null or empty config leaves the handler with none.
void ZAVFrameRenderer::setFilterWithConfig(const char* config) {
    onQueue([&] {
        if (!m_videoHandler || !m_textureDrawer) return;
        m_videoHandler->clearFilters(true);
        if (!config || !*config) return;
        auto filter = std::make_unique<ZAVMutipleEffectFilter>();
        filter->setTextureLoader(zavLoadTextureFromAppImage, nullptr);
        if (!filter->loadEffectString(config)) {
            filter.reset();
            ZAV_LOG_ERROR_TIGHT("setFilterWithConfig failed!");
        }
        m_videoHandler->addFilter(filter.release());
    });
}

// Applies the same value to every non-null filter the handler holds.
void ZAVFrameRenderer::setFilterIntensity(float value) {
    onQueue([&] {
        if (!m_videoHandler || !m_textureDrawer) return;
        for (ZAVImageFilterInterfaceAbstract* filter : m_videoHandler->filters())
            if (filter) filter->setIntensity(value);
    });
}

// The unique_ptr owns the filter from entry. When the queue runs, the filter is either passed to
// the handler or deleted there.
void ZAVFrameRenderer::setFilterWithAddress(ZAVImageFilterInterfaceAbstract* filter) {
    std::unique_ptr<ZAVImageFilterInterfaceAbstract> handedOver(filter);
    onQueue([&] {
        if (!m_videoHandler || !m_textureDrawer) {
            handedOver.reset();  // its GL objects go with the context current
            return;
        }
        m_videoHandler->clearFilters(true);
        if (handedOver) m_videoHandler->addFilter(handedOver.release());
    });
    // A spent renderer ran nothing: the filter goes with the handle, as nothing will own it.
}

// Meant to run on the queue. A nonzero texture replaces the result drawer with a mask drawer under
// the render lock. If that drawer cannot be made, the mask is deleted and the current drawer
// stays. Texture 0 restores a plain drawer with the stored flip.
void ZAVFrameRenderer::_setMaskTexture(GLuint texture, float aspectRatio) {
    GLTexture mask(texture);  // taken over: deleted here unless a drawer takes it
    if (!m_videoHandler) return;
    if (mask) {
        m_isUsingMask = true;
        std::unique_ptr<TextureDrawerWithMask> drawer(TextureDrawerWithMask::create());
        if (!drawer) {
            ZAV_LOG_ERROR_TIGHT("init mask drawer failed!");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_renderLock);
            drawer->setMaskTexture(mask.release());
            drawer->setMaskFlipScale(1.0f, -1.0f);
            m_textureDrawer = std::move(drawer);
        }
        setMaskTextureRatio(aspectRatio);
        return;
    }
    // Without a mask in use, an existing plain drawer is kept, so a repeated removal does not
    // rebuild it.
    if (!m_isUsingMask.load() && m_textureDrawer) return;
    std::lock_guard<std::mutex> lock(m_renderLock);
    m_isUsingMask = false;
    m_textureDrawer.reset();
    m_textureDrawer.reset(TextureDrawer::create());
    if (m_textureDrawer) m_textureDrawer->setFlipScale(m_drawerFlipScaleX, m_drawerFlipScaleY);
}

void ZAVFrameRenderer::setMaskTexture(GLuint texture, float aspectRatio) {
    const bool ran = onQueue([&] { _setMaskTexture(texture, aspectRatio); });
    // This branch is reached only when onQueue did not run _setMaskTexture.
    if (!ran && texture != 0 && platform::GLContext::current()) {
        // Spent: the texture was handed over and nothing will own it. Deleted where
        // a context of its group is current (the caller's, when it has one).
        GLTexture handedOver(texture);
    }
}

// Scales from the stored base flip, not the drawer's current one. For example, ratio 2 gives (0.5,
// -1), ratio 0.5 gives (1, -0.5) and ratio 1 leaves (1, -1).
void ZAVFrameRenderer::setMaskTextureRatio(float ratio) {
    if (!m_videoHandler || !m_textureDrawer) return;
    const float fx = m_drawerFlipScaleX, fy = m_drawerFlipScaleY;
    if (ratio > 1.0f)
        m_textureDrawer->setFlipScale(fx / ratio, fy);
    else
        m_textureDrawer->setFlipScale(fx, fy * ratio);
}

// A null image, a failed upload or a zero height gives ratio 1. Texture 0 then removes any mask
// rather than setting one.
void ZAVFrameRenderer::setMaskUIImage(const ZAVPlatformImageRef& image) {
    onQueue([&] {
        ZAVTextureInfo info;
        if (image) info = zavTextureFromUIImage(image);
        const float ratio = (info.texture != 0 && info.height > 0) ? float(info.width) / float(info.height) : 1.0f;
        _setMaskTexture(info.texture, ratio);
    });
}

// The completion is called once: at once with null when the renderer is spent, has no context or
// has no handler. Otherwise it is called later on the processing queue, still holding the render
// lock, so it must not draw through drawResult.
void ZAVFrameRenderer::takeShot(ShotCompletion completion) {
    std::shared_ptr<ZAVSharedGLContext> context = sharedContext();
    bool hasHandler = false;
    {
        std::lock_guard<std::mutex> lock(m_handlerPointerMutex);
        hasHandler = m_videoHandler != nullptr;
    }
    if (m_spent.load() || !context || !hasHandler) {
        ZAV_LOG_INFO("Err: taking shot after release!!");
        if (completion) completion(nullptr);
        return;
    }
    // Held weakly: the owner decides the renderer's life, and a renderer released
    // meanwhile answers with no image.
    std::weak_ptr<ZAVFrameRenderer> weak = weak_from_this();
    context->asyncProcessingQueue([weak, context, completion = std::move(completion)] {
        context->makeCurrent();
        std::shared_ptr<ZAVFrameRenderer> self = weak.lock();
        if (!self || !self->m_videoHandler) {
            ZAV_LOG_INFO("video handler not initialized!!");
            if (completion) completion(nullptr);
            return;
        }
        std::lock_guard<std::mutex> lock(self->m_renderLock);
        const ZAVPlatformImageRef image = self->readResult();
        if (completion) completion(image);
    });
}

// Reads on the caller's thread, so a context of the group must be current there. A caller already
// holding m_renderLock would deadlock here.
ZAVPlatformImageRef ZAVFrameRenderer::resultImageOnQueue() {
    if (m_spent.load() || !m_videoHandler) return nullptr;
    std::lock_guard<std::mutex> lock(m_renderLock);
    return readResult();
}

// Takes width × height × 4 RGBA bytes; for 1920×1080 that is 8,294,400 bytes with a 7,680-byte
// row. The result is null on zero size, no target texture, a failed read or a pending GL error.
ZAVPlatformImageRef ZAVFrameRenderer::readResult() {
    if (!m_videoHandler) return nullptr;
    ZAVVideoHandlerCV& handler = *m_videoHandler;
    const int width = handler.width(), height = handler.height();
    ZAVPlatformImageRef image;
    if (width > 0 && height > 0 && handler.targetTexture() != 0) {
        std::vector<uint8_t> buffer(size_t(width) * size_t(height) * 4);
        if (handler.readResultPixels(buffer.data(), 3) && glGetError() == GL_NO_ERROR)
            image = zavUIImageFromRGBABuffer(buffer.data(), width, height, 8, size_t(width) * 4);
    }
    return image;
}

}  // namespace ZAV
