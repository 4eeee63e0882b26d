#pragma once
// The video player: plays one movie through the filter pipeline. The platform
// player plays the item (sound included), its video output hands out the frames
// as full-range YUV pixel buffers, and a display link on the main loop pulls one
// frame per refresh. The player's GL queue turns each frame into RGBA and
// filters it; the update delegate is then told and does the drawing. One frame
// is in flight at a time; ticks that come meanwhile are dropped.
//
// After clear() the player is spent: blocks queued before find it so and do
// nothing, and a start still loading completes with "❌The Player Become Nil!!".

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>

#include "platform/media/zavAsset.h"
#include "platform/dispatch/zavDisplayLink.h"
#include "ios/interfaces/movie/zavFrameRenderer.h"
#include "ios/interfaces/movie/zavFrameUpdateDelegate.h"
#include "platform/media/zavMediaError.h"
#include "platform/media/zavMediaTime.h"
#include "platform/image/zavPlatformImage.h"
#include "platform/media/zavPlayer.h"

namespace ZAV {

class ZAVVideoPlayer;

// What the owner of a player hears. Optional operations are called only when
// their responds...() answers true.
class ZAVVideoPlayerDelegate {
public:
    virtual ~ZAVVideoPlayerDelegate() = default;
    // The end of the item, on the main thread.
    virtual void videoPlayingComplete(ZAVVideoPlayer& player, const std::shared_ptr<platform::PlayerItem>& item) = 0;

    virtual bool respondsToVideoResolutionChanged() const { return false; }
    virtual void videoResolutionChanged(platform::Size) {}
    virtual bool respondsToPlayTimeUpdated() const { return false; }
    virtual void playTimeUpdated(platform::MediaTime) {}
    virtual bool respondsToPlayTimeUpdateInterval() const { return false; }
    virtual platform::MediaTime playTimeUpdateInterval() { return platform::MediaTime::make(1, 1); }
    virtual bool respondsToPlayerStatusChanged() const { return false; }
    // 0 not yet determined, 1 ready to play, 2 failed; on the thread that changed it.
    virtual void playerStatusChanged(int) {}
};

class ZAVVideoPlayer : public ZAVFrameRenderer, public platform::PlayerItemOutputPullDelegate {
public:
    // Gets an error, or null when the item is installed and playback can start.
    using StartCompletion = std::function<void(platform::ErrorPtr error)>;

    static std::shared_ptr<ZAVVideoPlayer> initWithContext(const std::shared_ptr<ZAVSharedGLContext>& context);
    ~ZAVVideoPlayer() override;

    void startWithAsset(std::shared_ptr<platform::Asset> asset, StartCompletion completion);
    // A path or a "file://" URL.
    void startWithURL(const std::string& url, StartCompletion completion);
    void startWithURL(const std::string& url);

    void pause();
    void resume();
    void restart();
    bool isPlaying() const;

    void setPlayerDelegate(std::weak_ptr<ZAVVideoPlayerDelegate> delegate);
    std::shared_ptr<ZAVVideoPlayerDelegate> playerDelegate() const;
    void setUpdateDelegate(std::weak_ptr<ZAVFrameUpdateDelegate> delegate);
    std::shared_ptr<ZAVFrameUpdateDelegate> updateDelegate() const;

    void setMaskTextureRatio(float ratio) override;
    void clear() override;

    // Pull delegate of the video output: first-frame probing, on the player's queue.
    void outputMediaDataWillChange(const std::shared_ptr<platform::PlayerItemVideoOutput>& output) override;
    // One display-link tick, on the main thread.
    void displayLinkCallback(platform::DisplayLink& link);
    // Queues the frame for processing; releases the frame in flight when done.
    void processVideoFrame(std::shared_ptr<platform::PixelBuffer> pixelBuffer);
    // Converts the last processed frame of the current item again and runs the
    // filters now set over it, then tells the update delegate: a look changed while
    // paused shows at once. On the player's queue with its context current; false
    // when there is no such frame.
    bool redrawKeptFrame();

    std::shared_ptr<platform::Player> avPlayer() const;
    std::shared_ptr<platform::PlayerItemVideoOutput> videoOutput() const;
    void setVideoOutput(std::shared_ptr<platform::PlayerItemVideoOutput> output);
    std::shared_ptr<platform::DisplayLink> displayLink() const;
    platform::Size videoResolution() const;
    void setVideoResolution(platform::Size size);

    std::atomic<bool> requestFirstFrameThenPause{false};
    // 1 once the current item has shown a frame, 0 until then.
    std::atomic<int> loadingStatus{0};
    // How many times the output was made again for the current item.
    int retryTimes() const { return m_retryTimes.load(); }
    // The frame in flight.
    std::binary_semaphore& videoSema() { return m_videoSema; }

    // Observer registrations (with the current item and delegate).
    void addNotificationForPlayerItem(const std::shared_ptr<platform::PlayerItem>& item);
    void removeNotificationForPlayerItem(const std::shared_ptr<platform::PlayerItem>& item);
    void addPeriodicNotificationForPlayerItem();
    void removePeriodicNotificationForPlayerItem();
    void addPlayerStatusNotification();
    void removePlayerStatusNotification();

protected:
    ZAVVideoPlayer() = default;

private:
    // The steps of a start: stop the current item and drop its output (player's queue);
    // hold the frame work until the start is answered; load the asset's first video
    // track and its transform (loading threads); turn the drawing by it (player's
    // queue); install the item (main queue).
    void stopForStart(const std::shared_ptr<ZAVSharedGLContext>& context);
    StartCompletion holdLoadingUntilAnswered(StartCompletion completion);
    static void loadVideoTrack(std::weak_ptr<ZAVVideoPlayer> weak, std::shared_ptr<platform::Asset> asset,
                               std::shared_ptr<platform::PlayerItem> item, StartCompletion completion);
    static void loadTrackTransform(std::weak_ptr<ZAVVideoPlayer> weak, std::shared_ptr<platform::PlayerItem> item,
                                   std::shared_ptr<platform::AssetTrack> track, StartCompletion completion);
    void setUpOrientation(const platform::AssetTrack& track, double angle);
    void installItem(const std::shared_ptr<platform::PlayerItem>& item, const StartCompletion& completion);

    void initPlayer();
    // The frame in flight, counted as frame work while taken.
    bool takeFrameSlot();
    void releaseFrameSlot();
    std::shared_ptr<ZAVVideoPlayer> self();
    std::shared_ptr<platform::PlayerItemVideoOutput> makeOutput();
    void statusChanged(platform::PlayerItemStatus status);
    void moveStatusObservation(const std::shared_ptr<platform::PlayerItem>& item);
    // A start counts as frame work until its first frame can be shown or it fails.
    void holdLoading(std::shared_ptr<platform::FrameWorkHold> hold);
    void releaseLoading(const std::shared_ptr<platform::FrameWorkHold>& hold = nullptr);
    // Converts a frame, runs the filters and tells the update delegate (player's queue).
    bool filterFrame(const std::shared_ptr<platform::PixelBuffer>& buffer);

    mutable std::mutex m_fieldsMutex;  // the fields below
    std::shared_ptr<platform::Player> m_avPlayer;
    std::shared_ptr<platform::PlayerItemVideoOutput> m_videoOutput;
    std::shared_ptr<platform::DisplayLink> m_displayLink;
    platform::Size m_videoResolution;
    std::weak_ptr<ZAVVideoPlayerDelegate> m_playerDelegate;
    std::weak_ptr<ZAVFrameUpdateDelegate> m_updateDelegate;
    std::weak_ptr<platform::PlayerItem> m_notificationItem;
    int m_notificationToken = 0;
    int m_timeObserver = 0;
    std::weak_ptr<platform::PlayerItem> m_statusItem;
    int m_statusToken = 0;
    bool m_statusObserverUsed = false;
    std::shared_ptr<platform::FrameWorkHold> m_loading;
    // The decoded frame last shown, kept to be filtered anew when the look changes.
    std::shared_ptr<platform::PixelBuffer> m_keptFrame;
    const std::string m_statusObserverPath = "avPlayer.currentItem.status";

    std::atomic<int> m_retryTimes{0};
    std::binary_semaphore m_videoSema{1};
};

}  // namespace ZAV
