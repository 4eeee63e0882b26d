#pragma once
// The GL view: an offscreen colour texture of frame x content scale pixels in
// its context's share group. display() makes the context current on the
// calling thread, binds a framebuffer made there around the texture and asks
// the delegate to draw; a snapshot reads the pixels back, top row first.

#include <GLES2/gl2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gl/zavGLContext.h"
#include "source/common/zavGLName.h"
#include "platform/ui/zavView.h"

namespace platform {

class GLView;

class GLViewDelegate {
public:
    virtual ~GLViewDelegate() = default;
    virtual void glkViewDrawInRect(GLView& view, const Rect& rect) = 0;
};

class GLView : public View {
public:
    explicit GLView(const Rect& frame);
    ~GLView() override;

    void setContext(std::shared_ptr<GLContext> context);
    std::shared_ptr<GLContext> context() const;
    void setDelegate(std::weak_ptr<GLViewDelegate> delegate);

    void setContentScaleFactor(double scale);
    void setFrame(const Rect& frame) override;

    // Drawable size in pixels: the frame's size times the content scale, truncated.
    int drawableWidth() const;
    int drawableHeight() const;

    // Binds the drawable's framebuffer and sets the viewport to the whole drawable.
    // Inside display() it binds the texture being displayed. Outside display() (a
    // renderer drawing from its own queue with a context of the view's group current)
    // it binds the back texture; present() then shows it.
    void bindDrawable();
    // Makes the context current, draws through the delegate and waits for the GPU.
    // Called by the thread that bound the back texture outside display(), it presents.
    void display();
    // Finishes the drawing into the back texture and makes it the front one, which
    // snapshots read; false when nothing was bound on this thread.
    bool present();

    // The drawable's pixels as last displayed (RGBA, top row first); empty when nothing was drawn.
    std::vector<uint8_t> snapshot(int* width = nullptr, int* height = nullptr);

    // Settings kept for the delegate's use.
    int drawableColorFormat = 0;
    bool enableSetNeedsDisplay = true;
    float backgroundColor[4] = {0, 0, 0, 0};

    size_t displayCount() const;

private:
    void releaseTexture();
    void bindBackDrawable();

    mutable std::recursive_mutex m_mutex;  // display and snapshot from several threads; the delegate re-enters
    std::shared_ptr<GLContext> m_context;
    std::weak_ptr<GLViewDelegate> m_delegate;
    double m_scale = 1.0;
    // The textures are deleted only with a context of their group current (releaseTexture).
    ZAV::GLTexture m_texture;
    int m_textureWidth = 0, m_textureHeight = 0;
    ZAV::GLFramebuffer m_framebuffer;  // only during a draw
    size_t m_displays = 0;
    // Drawing outside display(): the back texture and the framebuffer around it,
    // made by the thread that bound it (framebuffers are not shared between contexts).
    ZAV::GLTexture m_backTexture;
    int m_backWidth = 0, m_backHeight = 0;
    ZAV::GLFramebuffer m_backFramebuffer;
    std::thread::id m_backThread;
    std::thread::id m_displayThread;
};

// The main screen's scale (1 unless set, e.g. by the app's --screen-scale).
double mainScreenScale();
void setMainScreenScale(double scale);

}  // namespace platform
