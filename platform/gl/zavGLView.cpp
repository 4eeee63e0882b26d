// The GL view: an offscreen colour texture of frame x content scale pixels in its context's share group.

#include "platform/gl/zavGLView.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "source/common/zavLog.h"

namespace platform {

namespace {
// Shared by every view and read without a lock; setMainScreenScale only stores positive, finite
// values, so it stays 1.0 until a valid scale is set.
std::atomic<double> g_screenScale{1.0};

// Makes a context current for a while and restores the previous one.
class ScopedCurrent {
public:
    // The previous context is captured before the new one is made current, so the destructor can
    // put it back.
    explicit ScopedCurrent(const std::shared_ptr<GLContext>& context) : m_previous(GLContext::current()) {
        // A null context or a failed makeCurrent leaves m_ok false; the destructor still restores
        // the previous context either way.
        m_ok = context && context->makeCurrent();
    }
    ~ScopedCurrent() {
        if (m_previous)
            m_previous->makeCurrent();
        else
            GLContext::setCurrent(nullptr);
    }
    bool ok() const { return m_ok; }

private:
    std::shared_ptr<GLContext> m_previous;
    bool m_ok = false;
};
// Largest drawable accepted, besides the driver's maximum texture size: a
// colour texture of this many bytes.
constexpr double kDrawableByteBudget = 256.0 * 1024 * 1024;

// Pixels for a length in points at a scale, clamped to what an int holds.
int drawablePixels(double points, double scale) {
    // Example: 100.7 points at scale 2 gives 201.4, which the cast truncates to 201 pixels.
    const double v = points * scale;
    // Zero, negative and NaN lengths all give 0, which display() and bindBackDrawable() treat as
    // nothing to draw.
    if (!(v > 0)) return 0;  // NaN too
    return v >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : static_cast<int>(v);
}

// Whether a w x h colour texture can be made here; why when not.
bool drawableSizeAllowed(int w, int h, std::string& why) {
    // When the query leaves the value unset or non-positive, 2048 is assumed as the limit.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (maxSize <= 0) maxSize = 2048;
    if (w > maxSize || h > maxSize) {
        why = "larger than the maximum texture size " + std::to_string(maxSize);
        return false;
    }
    // The comparison is strict: 8192 x 8192 x 4 bytes is exactly 256 MB and passes, while 8192 x
    // 8193 is refused.
    if (double(w) * double(h) * 4.0 > kDrawableByteBudget) {
        why = "over the memory budget of " + std::to_string(int(kDrawableByteBudget / (1024 * 1024))) + " MB";
        return false;
    }
    return true;
}
}  // namespace

double mainScreenScale() { return g_screenScale.load(); }
void setMainScreenScale(double scale) {
    if (scale > 0 && std::isfinite(scale)) g_screenScale.store(scale);
}

GLView::GLView(const Rect& frame) { View::setFrame(frame); }

GLView::~GLView() { releaseTexture(); }

void GLView::releaseTexture() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Returns early so a view that never drew never makes its context current.
    if (!m_texture && !m_backTexture) return;
    // Delete only with a context of the texture's group current; without one they are forgotten.
    ScopedCurrent current(m_context);
    if (current.ok()) {
        m_texture.reset();
        m_backTexture.reset();
    }
    m_texture.release();
    m_textureWidth = m_textureHeight = 0;
    m_backTexture.release();
    m_backWidth = m_backHeight = 0;
    // A framebuffer left bound outside display() belongs to another thread's context: forget it.
    m_backFramebuffer.release();
}

void GLView::setContext(std::shared_ptr<GLContext> context) {
    // Textures made in the old context's share group are released first, while that context can
    // still be made current to delete them.
    if (context == m_context) return;
    releaseTexture();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_context = std::move(context);
}

std::shared_ptr<GLContext> GLView::context() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_context;
}

void GLView::setDelegate(std::weak_ptr<GLViewDelegate> delegate) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_delegate = std::move(delegate);
}

void GLView::setContentScaleFactor(double scale) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (scale > 0 && std::isfinite(scale)) m_scale = scale;
}

void GLView::setFrame(const Rect& frame) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    View::setFrame(frame);
}

int GLView::drawableWidth() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return drawablePixels(frame().width, m_scale);
}

int GLView::drawableHeight() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return drawablePixels(frame().height, m_scale);
}

void GLView::bindDrawable() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // m_framebuffer is set only while display() holds the mutex around the delegate's draw, so
    // this branch is taken only when the delegate re-enters on the display thread.
    if (m_framebuffer && m_displayThread == std::this_thread::get_id()) {
        // Called by the delegate inside display().
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.get());
        glViewport(0, 0, m_textureWidth, m_textureHeight);
        return;
    }
    // The mutex stays held here, and the recursive mutex lets drawableWidth() and drawableHeight()
    // lock it again.
    bindBackDrawable();
}

void GLView::bindBackDrawable() {
    // Outside display(): the caller has a context of the view's share group current.
    const int w = drawableWidth(), h = drawableHeight();
    if (m_backThread == std::this_thread::get_id())
        m_backFramebuffer.reset();  // bound again before a present
    else
        m_backFramebuffer.release();  // another thread's context made it
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (w <= 0 || h <= 0 || w > maxSize || h > maxSize) {
        if (w > maxSize || h > maxSize)
            ZAV_LOG_ERROR("GLView: a drawable of %dx%d is larger than the maximum texture size %d; nothing is drawn",
                          w, h, static_cast<int>(maxSize));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    // After present() swaps textures, this back texture is the old front one; it is kept when its
    // size still matches, otherwise it is remade.
    if (!m_backTexture || w != m_backWidth || h != m_backHeight) {
        m_backTexture.reset();
        m_backTexture = ZAV::GLTexture::generate();
        glBindTexture(GL_TEXTURE_2D, m_backTexture.get());
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        m_backWidth = w;
        m_backHeight = h;
    }
    // A new framebuffer is made on every bind, in whatever EGL context is current on this thread,
    // and the thread is recorded so present() and display() know it belongs here.
    m_backFramebuffer = ZAV::GLFramebuffer::generate();
    glBindFramebuffer(GL_FRAMEBUFFER, m_backFramebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_backTexture.get(), 0);
    glViewport(0, 0, w, h);
    m_backThread = std::this_thread::get_id();
}

bool GLView::present() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Only the thread that bound the back drawable can present it, since its framebuffer exists
    // only in that thread's EGL context.
    if (!m_backFramebuffer || m_backThread != std::this_thread::get_id()) return false;
    // The frame must be complete before another context reads it as the front.
    glFinish();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_backFramebuffer.reset();
    // Front and back trade places with their sizes, so snapshot() reads the frame just finished
    // and the next bind can reuse the old front.
    swap(m_texture, m_backTexture);
    std::swap(m_textureWidth, m_backWidth);
    std::swap(m_textureHeight, m_backHeight);
    // The count grows on each successful present as well as on each display() that makes its
    // context current.
    ++m_displays;
    return true;
}

void GLView::display() {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A renderer that bound the back drawable on this thread gets a present instead of a
        // delegate draw.
        if (m_backFramebuffer && m_backThread == std::this_thread::get_id()) {
            present();
            return;
        }
    }
    const int w = drawableWidth(), h = drawableHeight();
    std::shared_ptr<GLViewDelegate> delegate;
    std::shared_ptr<GLContext> context;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        delegate = m_delegate.lock();
        context = m_context;
    }
    if (!context) return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The mutex is held from here to the end, so snapshots and other displays wait until the frame
    // is finished.
    if (!context->makeCurrent()) return;
    ++m_displays;
    // The count has already grown, so an empty drawable still counts as a display.
    if (w <= 0 || h <= 0) return;  // nothing to draw into
    if (!m_texture || w != m_textureWidth || h != m_textureHeight) {
        m_texture.reset();
        m_textureWidth = m_textureHeight = 0;
        std::string why;
        if (!drawableSizeAllowed(w, h, why)) {
            ZAV_LOG_ERROR("GLView: the drawable of %dx%d pixels is %s; nothing is drawn", w, h, why.c_str());
            return;
        }
        // Earlier errors are drained so the check after allocation reports only errors from making
        // this texture.
        while (glGetError() != GL_NO_ERROR) {
        }
        m_texture = ZAV::GLTexture::generate();
        glBindTexture(GL_TEXTURE_2D, m_texture.get());
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
            ZAV_LOG_ERROR("GLView: no drawable of %dx%d pixels (GL error 0x%x); nothing is drawn", w, h, error);
            m_texture.reset();
            return;
        }
        m_textureWidth = w;
        m_textureHeight = h;
    }
    // Each display makes its own framebuffer because the calling thread may have its own EGL
    // context, and framebuffers are not shared between contexts.
    m_framebuffer = ZAV::GLFramebuffer::generate();
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture.get(), 0);
    glViewport(0, 0, w, h);
    // Recorded before the delegate runs, so its bindDrawable() calls see the display thread and
    // bind m_framebuffer.
    m_displayThread = std::this_thread::get_id();
    if (delegate) delegate->glkViewDrawInRect(*this, bounds());
    // Waits for the GPU so another thread's context reading the texture sees the whole frame.
    glFinish();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_framebuffer.reset();
}

std::vector<uint8_t> GLView::snapshot(int* width, int* height) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (width) *width = 0;
    if (height) *height = 0;
    if (!m_texture) return {};
    // Returns empty when the context cannot be made current, leaving both sizes at zero.
    ScopedCurrent current(m_context);
    if (!current.ok()) return {};
    const int w = m_textureWidth, h = m_textureHeight;
    // A temporary framebuffer is needed because glReadPixels reads from the bound framebuffer, not
    // directly from a texture.
    ZAV::GLFramebuffer fb = ZAV::GLFramebuffer::generate();
    glBindFramebuffer(GL_FRAMEBUFFER, fb.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture.get(), 0);
    // Example: a 100 x 50 drawable needs 100 * 50 * 4 = 20000 bytes.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    // Rows are read tightly packed, matching the row stride of w * 4 bytes used by the flip below.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fb.reset();
    // GL rows run bottom-up; the snapshot has its top row first.
    const size_t row = static_cast<size_t>(w) * 4;
    std::vector<uint8_t> tmp(row);
    // With h = 5, rows 0 and 4 and rows 1 and 3 are swapped; the middle row 2 stays in place.
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* a = pixels.data() + static_cast<size_t>(y) * row;
        uint8_t* b = pixels.data() + static_cast<size_t>(h - 1 - y) * row;
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
    // The sizes are written only on success, so callers can tell a failed read from a drawn frame
    // by the zeros set above.
    if (width) *width = w;
    if (height) *height = h;
    return pixels;
}

size_t GLView::displayCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_displays;
}

}  // namespace platform
