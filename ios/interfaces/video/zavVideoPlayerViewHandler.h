#pragma once
// Puts a playing video on screen. The handler owns the player and listens to
// it; when a filtered frame is ready it is drawn, still on the player's queue
// and context, into the GL view by the display mode (0 stretch, 1 aspect fill,
// 2 aspect fit) and presented. Other calls pass straight to the player.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/image/zavBitmapContext.h"
#include "ios/interfaces/movie/zavFrameUpdateDelegate.h"
#include "platform/gl/zavGLView.h"
#include "ios/interfaces/video/zavVideoPlayer.h"

namespace ZAV {

class ZAVVideoPlayerViewHandler : public ZAVFrameUpdateDelegate,
                                  public std::enable_shared_from_this<ZAVVideoPlayerViewHandler> {
public:
    // A handler drawing into the view, with its player made in the global context's share group.
    static std::shared_ptr<ZAVVideoPlayerViewHandler> initWithGLKView(const std::shared_ptr<platform::GLView>& view);
    ~ZAVVideoPlayerViewHandler() override;
    ZAVVideoPlayerViewHandler(const ZAVVideoPlayerViewHandler&) = delete;
    ZAVVideoPlayerViewHandler& operator=(const ZAVVideoPlayerViewHandler&) = delete;

    void setup();
    void setGlkView(const std::shared_ptr<platform::GLView>& view);
    std::shared_ptr<platform::GLView> glkView() const { return m_glkView.lock(); }

    // Draws the player's current result into the view and presents it (player's queue).
    void frameUpdated() override;

    void setViewDisplayMode(int mode);
    int displayMode() const { return m_displayMode.load(); }

    // The item's duration when ready, else the asset's; invalid without an item.
    platform::MediaTime videoDuration() const;
    // Zero unless the item is ready.
    platform::MediaTime currentTime() const;
    // The current item's status (0 without one).
    int status() const;

    // The view area from the video's aspect ratio / from the given ratio.
    void _updateViewArea();
    void _updateViewArea(float ratio);

    void clear();

    // Forwarded to the player.
    void startWithAsset(std::shared_ptr<platform::Asset> asset, ZAVVideoPlayer::StartCompletion completion);
    void startWithURL(const std::string& url, ZAVVideoPlayer::StartCompletion completion);
    void startWithURL(const std::string& url);
    void pause();
    void resume();
    void restart();
    bool isPlaying() const;
    void setFilterWithConfig(const char* config);
    void setFilterIntensity(float value);
    void setMaskUIImage(const ZAVPlatformImageRef& image);
    void setMaskTexture(GLuint texture, float aspectRatio);
    bool isUsingMask() const;

    std::shared_ptr<ZAVVideoPlayer> videoPlayer() const;
    void setVideoPlayer(std::shared_ptr<ZAVVideoPlayer> player);
    float maskAspectRatio() const { return m_maskAspectRatio.load(); }
    void setMaskAspectRatio(float ratio) { m_maskAspectRatio = ratio; }
    platform::Rect viewArea() const;
    void setViewArea(const platform::Rect& area);
    bool shouldResetViewport() const { return m_shouldResetViewport.load(); }
    void setShouldResetViewport(bool value) { m_shouldResetViewport = value; }
    bool shouldUpdateViewport() const { return m_shouldUpdateViewport.load(); }
    void setShouldUpdateViewport(bool value) { m_shouldUpdateViewport = value; }

private:
    ZAVVideoPlayerViewHandler() = default;

    // Written on the main thread, read on the player's queue.
    std::atomic<bool> m_shouldResetViewport{false};
    std::atomic<bool> m_shouldUpdateViewport{false};
    std::atomic<float> m_maskAspectRatio{0.0f};
    std::atomic<int> m_displayMode{0};
    mutable std::mutex m_mutex;  // the player, the view and the area
    std::shared_ptr<ZAVVideoPlayer> m_videoPlayer;
    std::weak_ptr<platform::GLView> m_glkView;
    platform::Rect m_viewArea;
};

}  // namespace ZAV
