#pragma once
// Shows one still picture, filtered, in a GL view. The picture lives in a
// platform image handler driven on a GL context and queue of its own (in the
// global share group); the GL view shows the handler's result through the
// global context, placed by the display mode.

#include <atomic>
#include <memory>
#include <mutex>
#include <semaphore>

#include "platform/gl/zavGLView.h"
#include "ios/interfaces/core/zavImageHandlerIOS.h"
#include "ios/interfaces/core/zavPlatformImageRef.h"
#include "ios/interfaces/core/zavProcessingContext.h"

namespace ZAV {

class ZAVImageViewHandler : public platform::GLViewDelegate,
                            public std::enable_shared_from_this<ZAVImageViewHandler> {
public:
    // The display modes: stretch to the whole drawable, aspect fill, aspect fit.
    enum DisplayMode { kStretch = 0, kAspectFill = 1, kAspectFit = 2 };

    static std::shared_ptr<ZAVImageViewHandler> initWithGLKView(const std::shared_ptr<platform::GLView>& view);
    static std::shared_ptr<ZAVImageViewHandler> initWithGLKView(const std::shared_ptr<platform::GLView>& view,
                                                                const ZAVPlatformImageRef& image);
    ~ZAVImageViewHandler() override;

    // Virtual so that a subclass's own set-up and teardown run for it.
    virtual void _setupView();
    void setGlkView(const std::shared_ptr<platform::GLView>& view);
    void glkViewDrawInRect(platform::GLView& view, const platform::Rect& rect) override;

    bool setUIImage(const ZAVPlatformImageRef& image);
    bool setFilterWithConfig(const char* config);
    bool setFilter(ZAVImageFilterInterfaceAbstract* filter);
    bool setFilterWithWrapper(ZAVImageFilterInterfaceAbstract* filter);
    void flush();
    void setFilterIntensity(float value);
    ZAVPlatformImageRef resultImage();
    void setViewDisplayMode(int mode);
    void _updateViewArea();
    // The handler, for callers that work on it on sharedContext()'s queue; hold
    // lockHandler() while using it so that drawing does not run meanwhile.
    ZAVImageHandlerIOS* _getHandler();
    std::unique_lock<std::recursive_mutex> lockHandler() { return std::unique_lock<std::recursive_mutex>(m_handlerMutex); }
    virtual void clear();

    std::shared_ptr<platform::GLView> glkView() const;
    std::shared_ptr<ZAVSharedGLContext> sharedContext() const;
    platform::Size imageSize() const;
    void setImageSize(const platform::Size& size);
    float currentIntensity() const { return m_currentIntensity.load(); }
    void setCurrentIntensity(float value) { m_currentIntensity.store(value); }
    int displayMode() const { return m_displayMode.load(); }
    platform::Rect viewArea() const;

protected:
    ZAVImageViewHandler() = default;

private:
    bool hasFilters();
    // Clears and reverts, then applies what install does (or finishes the GL work).
    bool resetFilters(const std::function<void(ZAVImageHandlerIOS&)>& install);
    // Installs a handed-over filter (inside an effect wrapper when wrapped); owns it either way.
    bool installFilter(ZAVImageFilterInterfaceAbstract* filter, bool wrapped);
    void displayView();

    // Guards the handler against drawing and filtering at the same time; the queue's
    // blocks draw too (display from the queue), hence recursive.
    mutable std::recursive_mutex m_handlerMutex;
    std::unique_ptr<ZAVImageHandlerIOS> m_imageHandler;
    std::atomic<int> m_displayMode{0};
    mutable std::mutex m_stateMutex;  // view area, image size, view and context
    platform::Rect m_viewArea;
    std::atomic<bool> m_shouldValidateViewArea{false};
    std::counting_semaphore<2> m_intensityAdjustSemaphore{2};
    std::atomic<float> m_currentIntensity{0.0f};
    std::weak_ptr<platform::GLView> m_glkView;
    std::shared_ptr<ZAVSharedGLContext> m_sharedContext;
    platform::Size m_imageSize;
};

}  // namespace ZAV
