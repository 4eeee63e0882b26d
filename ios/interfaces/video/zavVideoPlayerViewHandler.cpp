// Puts a playing video on screen: the player's ready frames drawn into the GL view by the display mode.

#include "ios/interfaces/video/zavVideoPlayerViewHandler.h"

#include <GLES2/gl2.h>

#include <cmath>

#include "source/common/zavLog.h"

namespace ZAV {

// The constructor is private, so the handler is made with new inside a shared_ptr. That ownership
// must exist before setup(), whose shared_from_this() registers the handler as the player's update
// delegate. setup() must also come before setGlkView(), which takes the player's shared context
// for the view.
std::shared_ptr<ZAVVideoPlayerViewHandler> ZAVVideoPlayerViewHandler::initWithGLKView(
    const std::shared_ptr<platform::GLView>& view) {
    std::shared_ptr<ZAVVideoPlayerViewHandler> handler(new ZAVVideoPlayerViewHandler());
    handler->setup();
    handler->setGlkView(view);
    return handler;
}

ZAVVideoPlayerViewHandler::~ZAVVideoPlayerViewHandler() {
    clear();
    ZAV_LOG_INFO("###video player dealloc...\n");
}

// A player is made only when none is set, so a second setup() keeps the existing player and its
// delegate. The delegate is set after the lock is dropped.
void ZAVVideoPlayerViewHandler::setup() {
    bool made = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_videoPlayer) {
            m_videoPlayer = ZAVVideoPlayer::initWithContext(ZAVSharedGLContext::globalGLContext());
            made = true;
        }
    }
    if (made) {
        if (auto player = videoPlayer())
            player->setUpdateDelegate(std::static_pointer_cast<ZAVFrameUpdateDelegate>(shared_from_this()));
    }
    m_shouldResetViewport = false;
    m_shouldUpdateViewport = false;
}

// The view is held weakly. It gets the player's shared context so frameUpdated can bind its
// drawable on the player's queue; with no player it gets a null context. Automatic redraw requests
// are off, and the view is presented by the display() call in frameUpdated.
void ZAVVideoPlayerViewHandler::setGlkView(const std::shared_ptr<platform::GLView>& view) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_glkView = view;
    }
    if (!view) return;
    view->drawableColorFormat = 0;  // RGBA8888
    auto player = videoPlayer();
    auto shared = player ? player->sharedContext() : nullptr;
    view->setContext(shared ? shared->context() : nullptr);
    view->enableSetNeedsDisplay = false;
    for (float& c : view->backgroundColor) c = 0.0f;
}

std::shared_ptr<ZAVVideoPlayer> ZAVVideoPlayerViewHandler::videoPlayer() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_videoPlayer;
}

void ZAVVideoPlayerViewHandler::setVideoPlayer(std::shared_ptr<ZAVVideoPlayer> player) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_videoPlayer = std::move(player);
}

platform::Rect ZAVVideoPlayerViewHandler::viewArea() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_viewArea;
}

void ZAVVideoPlayerViewHandler::setViewArea(const platform::Rect& area) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_viewArea = area;
}

void ZAVVideoPlayerViewHandler::frameUpdated() {
    auto view = glkView();
    auto player = videoPlayer();
    if (!view || !player) return;
    view->bindDrawable();
    // Clearing to transparent black first keeps the bars outside a fitted area empty.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // In stretch mode (0) the viewport is left untouched. In modes 1 and 2 the area is recomputed
    // after a mode change. _updateViewArea clears the reset flag only when it places an area, so
    // an unknown resolution is retried on the next frame.
    if (m_shouldUpdateViewport) {
        if (m_shouldResetViewport) _updateViewArea();
        const platform::Rect area = viewArea();
        glViewport(static_cast<GLint>(area.x), static_cast<GLint>(area.y), static_cast<GLsizei>(area.width),
                   static_cast<GLsizei>(area.height));
    }
    player->fastDrawResult();
    view->display();
}

// Any non-zero mode asks for a new area on the next frame. A mode other than 1 or 2 keeps that
// request pending, since _updateViewArea returns early for it and keeps the previous area.
void ZAVVideoPlayerViewHandler::setViewDisplayMode(int mode) {
    m_displayMode = mode;
    m_shouldUpdateViewport = mode != 0;
    m_shouldResetViewport = mode != 0;
}

void ZAVVideoPlayerViewHandler::_updateViewArea() {
    auto player = videoPlayer();
    const platform::Size r = player ? player->videoResolution() : platform::Size{};
    // A zero height gives an infinite or NaN ratio here, which the overload rejects.
    _updateViewArea(static_cast<float>(r.width / r.height));
}

void ZAVVideoPlayerViewHandler::_updateViewArea(float ratio) {
    auto view = glkView();
    if (!view) return;
    const float W = static_cast<float>(view->drawableWidth());
    const float H = static_cast<float>(view->drawableHeight());
    float r = ratio;
    auto player = videoPlayer();
    // A mask given as a texture brings its own ratio; one given as an image keeps the video's.
    if (player && player->isUsingMask() && m_maskAspectRatio.load() > 0.0f) r = m_maskAspectRatio.load();
    // A ratio that places nothing (unknown resolution, empty view) keeps the previous area.
    if (!(r > 0.0f) || !std::isfinite(r) || !(W > 0.0f) || !(H > 0.0f)) return;
    // s compares the video's ratio with the view's; below 1 the video is relatively taller than
    // the view.
    const float s = r / (W / H);
    // Fit (2) spans the height when the video is relatively narrower, fill (1) when wider.
    const int mode = m_displayMode.load();
    if (mode != 1 && mode != 2) {
        ZAV_LOG_INFO("Error occured, please check the code...");
        return;
    }
    // Example: a 1000×500 drawable and a 16:9 video give s ≈ 0.889. Fit spans the height: w =
    // int(1.778·500) = 888, giving the area (56, 0, 888, 500). Fill spans the width: h =
    // int(1000/1.778) = 562, giving (0, -31, 1000, 562), which crops the top and bottom.
    const bool spanHeight = mode == 2 ? s < 1.0f : s > 1.0f;
    const float w = spanHeight ? static_cast<float>(static_cast<int>(r * H)) : W;
    const float h = spanHeight ? H : static_cast<float>(static_cast<int>(W / r));
    setViewArea(platform::Rect{(W - w) * 0.5f, (H - h) * 0.5f, w, h});
    m_shouldResetViewport = false;
}

// The item's own duration is used only once the item is ready and the duration is valid; before
// that the asset's duration is returned.
platform::MediaTime ZAVVideoPlayerViewHandler::videoDuration() const {
    auto player = videoPlayer();
    auto avPlayer = player ? player->avPlayer() : nullptr;
    auto item = avPlayer ? avPlayer->currentItem() : nullptr;
    if (!item) return platform::MediaTime::invalid();
    if (item->status() == platform::PlayerItemStatus::ReadyToPlay && item->duration().isValid()) return item->duration();
    return item->asset() ? item->asset()->duration() : platform::MediaTime::invalid();
}

platform::MediaTime ZAVVideoPlayerViewHandler::currentTime() const {
    if (status() != 1) return platform::MediaTime::zero();
    auto player = videoPlayer();
    auto avPlayer = player ? player->avPlayer() : nullptr;
    auto item = avPlayer ? avPlayer->currentItem() : nullptr;
    return item ? item->currentTime() : platform::MediaTime::zero();
}

int ZAVVideoPlayerViewHandler::status() const {
    auto player = videoPlayer();
    auto avPlayer = player ? player->avPlayer() : nullptr;
    auto item = avPlayer ? avPlayer->currentItem() : nullptr;
    return item ? static_cast<int>(item->status()) : 0;
}

// The player is taken out under the lock but cleared outside it, so a frameUpdated on the player's
// queue can still take m_mutex through videoPlayer() meanwhile. Afterwards the forwarding calls
// find no player until one is set again: starts report an error and the rest do nothing.
void ZAVVideoPlayerViewHandler::clear() {
    std::shared_ptr<ZAVVideoPlayer> player;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        player = std::move(m_videoPlayer);
        m_videoPlayer.reset();
        m_glkView.reset();
    }
    if (player) player->clear();
    platform::GLContext::setCurrent(nullptr);
}

void ZAVVideoPlayerViewHandler::startWithAsset(std::shared_ptr<platform::Asset> asset,
                                               ZAVVideoPlayer::StartCompletion completion) {
    // With no player, the completion gets the same error the player gives for a start cut short by
    // clear().
    if (auto p = videoPlayer())
        p->startWithAsset(std::move(asset), std::move(completion));
    else if (completion)
        completion(platform::makeError("❌The Player Become Nil!!", 0, ""));
}

void ZAVVideoPlayerViewHandler::startWithURL(const std::string& url, ZAVVideoPlayer::StartCompletion completion) {
    if (auto p = videoPlayer())
        p->startWithURL(url, std::move(completion));
    else if (completion)
        completion(platform::makeError("❌The Player Become Nil!!", 0, ""));
}

// Without a completion, a missing player goes unreported.
void ZAVVideoPlayerViewHandler::startWithURL(const std::string& url) {
    if (auto p = videoPlayer()) p->startWithURL(url);
}

void ZAVVideoPlayerViewHandler::pause() {
    if (auto p = videoPlayer()) p->pause();
}

void ZAVVideoPlayerViewHandler::resume() {
    if (auto p = videoPlayer()) p->resume();
}

void ZAVVideoPlayerViewHandler::restart() {
    if (auto p = videoPlayer()) p->restart();
}

bool ZAVVideoPlayerViewHandler::isPlaying() const {
    auto p = videoPlayer();
    return p && p->isPlaying();
}

void ZAVVideoPlayerViewHandler::setFilterWithConfig(const char* config) {
    if (auto p = videoPlayer()) p->setFilterWithConfig(config);
}

void ZAVVideoPlayerViewHandler::setFilterIntensity(float value) {
    if (auto p = videoPlayer()) p->setFilterIntensity(value);
}

void ZAVVideoPlayerViewHandler::setMaskUIImage(const ZAVPlatformImageRef& image) {
    m_maskAspectRatio = 0.0f;  // the view area then keeps the video's ratio
    if (auto p = videoPlayer()) p->setMaskUIImage(image);
}

void ZAVVideoPlayerViewHandler::setMaskTexture(GLuint texture, float aspectRatio) {
    // This ratio replaces the video's in _updateViewArea only while the player reports a mask in
    // use and the ratio is positive. The area itself is recomputed only when a reset is next
    // pending.
    m_maskAspectRatio = aspectRatio;
    if (auto p = videoPlayer()) p->setMaskTexture(texture, aspectRatio);
}

bool ZAVVideoPlayerViewHandler::isUsingMask() const {
    auto p = videoPlayer();
    return p && p->isUsingMask();
}

}  // namespace ZAV
