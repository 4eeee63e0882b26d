#pragma once
// The base of every frame pipeline: a GL context with its own serial queue, a
// video handler that turns YUV frames into an RGBA texture and runs the filters
// over it, a result drawer (plain, or masked) that draws the current result into
// whatever framebuffer is bound, and a render lock. Drawing, reading back or
// swapping the result drawer, and a subclass's work on a frame, each hold that
// lock, so none of them sees another half done.
//
// All GL work runs on sharedContext()'s queue with its context current. After
// clear() the renderer is spent: every operation then does nothing (takeShot
// answers with no image). The render lock lives as long as the object.

#include <GLES2/gl2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "source/common/zavImageFilter.h"
#include "ios/interfaces/core/zavAppImage.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "ios/interfaces/core/zavImageOrientation.h"
#include "ios/interfaces/core/zavImageTextures.h"
#include "ios/interfaces/core/zavProcessingContext.h"
#include "source/common/zavTextureDrawer.h"
#include "ios/interfaces/core/zavVideoHandlerCV.h"

namespace ZAV {

class ZAVFrameRenderer : public std::enable_shared_from_this<ZAVFrameRenderer> {
public:
    using ShotCompletion = std::function<void(const ZAVPlatformImageRef&)>;

    // A renderer with its own context in the share group of the given context
    // (none: a new group), already set up.
    static std::shared_ptr<ZAVFrameRenderer> initWithContext(const std::shared_ptr<ZAVSharedGLContext>& context);
    virtual ~ZAVFrameRenderer();
    ZAVFrameRenderer(const ZAVFrameRenderer&) = delete;
    ZAVFrameRenderer& operator=(const ZAVFrameRenderer&) = delete;

    // Makes the video handler and the plain result drawer; whether the handler exists.
    virtual bool setupRenderer();
    // Releases the GL objects and the context; the renderer is spent afterwards.
    virtual void clear();

    // The result drawn into the bound framebuffer, with the render lock / without it.
    void drawResult();
    void fastDrawResult();
    void drawTexture(GLuint texture);

    void setYUVDrawerFlipScale(float flipScaleX, float flipScaleY);
    void setYUVDrawerRotation(float radians);
    void setResultDrawerFlipScale(float flipScaleX, float flipScaleY);
    void setResultDrawerRotation(float radians);

    void setReverseTargetSize(bool reverse);
    bool reverseTargetSize() const { return m_reverseTargetSize.load(); }

    // For subclasses and views, used on the renderer's queue; null when spent.
    ZAVVideoHandlerCV* getVideoHandler();
    GLuint getResultTexture();
    // The handler takes the drawer over; deleteOlder destroys the previous one.
    void replaceYUVDrawer(TextureDrawerYUV* drawer, bool deleteOlder);

    void setFilterWithConfig(const char* config);
    void setFilterIntensity(float value);
    // The handler owns the filter from then on (it is deleted when the renderer is spent).
    void setFilterWithAddress(ZAVImageFilterInterfaceAbstract* filter);

    // Caller on the queue with the context current. The drawer takes the texture over.
    void _setMaskTexture(GLuint texture, float aspectRatio);
    void setMaskTexture(GLuint texture, float aspectRatio);
    virtual void setMaskTextureRatio(float ratio);
    void setMaskUIImage(const ZAVPlatformImageRef& image);

    // The current result as a platform image, delivered on the queue with the
    // render lock held (the completion must not take it); none when spent, when
    // there is no result or the read-back failed. Called exactly once.
    void takeShot(ShotCompletion completion);
    // The same, read at once by a caller on the queue with the context current (none when
    // spent); takes the render lock.
    ZAVPlatformImageRef resultImageOnQueue();

    bool isUsingMask() const { return m_isUsingMask.load(); }
    std::shared_ptr<ZAVSharedGLContext> sharedContext() const;
    std::mutex& renderLock() { return m_renderLock; }
    // Whether clear() has run.
    bool isSpent() const { return m_spent.load(); }

protected:
    ZAVFrameRenderer() = default;
    // The initialiser's work: the context, then setupRenderer().
    void initRenderer(const std::shared_ptr<ZAVSharedGLContext>& context);
    // Runs the block on the queue with the context current; false when spent.
    bool onQueue(const std::function<void()>& block);
    // The base part of clear (also what the destructor runs).
    void clearRenderer();

    std::unique_ptr<ZAVVideoHandlerCV> m_videoHandler;
    std::unique_ptr<TextureDrawer> m_textureDrawer;
    float m_drawerFlipScaleX = 1.0f;
    float m_drawerFlipScaleY = -1.0f;

private:
    // The result read back (with the render lock held); none when there is none.
    ZAVPlatformImageRef readResult();

    mutable std::mutex m_contextMutex;  // guards m_sharedContext
    std::mutex m_handlerPointerMutex;   // guards the handler's release against setReverseTargetSize
    std::shared_ptr<ZAVSharedGLContext> m_sharedContext;
    std::mutex m_renderLock;
    std::atomic<bool> m_isUsingMask{false};
    std::atomic<bool> m_reverseTargetSize{false};
    std::atomic<bool> m_spent{false};
};

}  // namespace ZAV
