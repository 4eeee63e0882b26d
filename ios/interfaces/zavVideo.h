#pragma once
// The filtered video view the host places as "DERURUdaza": a movie from a file
// or the photo library, played in a loop through a video player view handler
// with the current look and display mode; "play" pauses and resumes it, and a
// save re-encodes the movie through the look, with its sound and metadata,
// reporting progress.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zavAsset.h"
#include "zavFrameUpdateDelegate.h"
#include "zavGLView.h"
#include "zavHostViewConventions.h"
#include "zavMetadataItem.h"
#include "zavVideoFrameRecorder.h"
#include "zavVideoPlayer.h"
#include "zavVideoPlayerViewHandler.h"

namespace ZAV {

class ZAVVideo : public platform::HostView, public ZAVVideoPlayerDelegate {
public:
    using AssetCompletion = std::function<void(std::shared_ptr<platform::Asset> asset)>;
    // Gets the saved movie's URL string.
    using SaveBlock = std::function<void(const std::string& url)>;

    ZAVVideo();
    ~ZAVVideo() override;

    void initGL();
    void setAttr(const platform::Json& attr);
    void setDisplayMode(int mode);
    void setSource(const std::string& source);
    void setPlay(bool play);
    void setOnLoaded(platform::EventBlock block);
    void setOnLoading(platform::EventBlock block);
    void setRotation(float rotation) { m_rotation = rotation; }
    void setCropRatio(int ratio) { m_cropRatio = ratio; }

    void didSetProps(const std::vector<std::string>& changed) override;
    void hostSetFrame(const platform::Rect& frame) override;
    void removeFromSuperview() override;

    void loadSource();
    void loadVideo(AssetCompletion completion);
    void updateFilter();
    // Saves the movie through the look. path: a "file://" URL or an absolute path of a
    // file (false, with nothing started, for anything else). The block gets the path
    // string as given once the movie is there. A save while another one reads cancels
    // that one; neither then settles.
    bool saveTo(const std::string& path, SaveBlock block);
    // The re-encoder of the save in progress, if any.
    std::shared_ptr<ZAVVideoFrameRecorder> videoFrameRecorder() const;
    // Player delegate: the end of the item restarts it.
    void videoPlayingComplete(ZAVVideoPlayer& player, const std::shared_ptr<platform::PlayerItem>& item) override;

    std::shared_ptr<ZAVVideoPlayerViewHandler> videoViewHandler() const;
    std::shared_ptr<platform::GLView> glkView() const;
    int displayMode() const { return m_displayMode.load(); }
    bool play() const { return m_play.load(); }
    std::string source() const;
    ZAVLookFields& look() { return m_look; }

private:
    // One save: its re-encoder, target, metadata and completion.
    struct Save {
        std::string url;
        std::string path;
        SaveBlock block;
        std::vector<platform::MetadataItem> metadata;
        std::shared_ptr<ZAVVideoFrameRecorder> recorder;
        std::shared_ptr<void> observer;
    };
    class SaveObserver;
    void saveFrameUpdated(const std::shared_ptr<Save>& save);
    void saveReadingComplete(const std::shared_ptr<Save>& save, bool completed);
    void sendEvent(bool loaded, const platform::Json& body);
    std::weak_ptr<ZAVVideo> weakSelf();

    mutable std::mutex m_mutex;  // the handler, the GL view, the source, the save and the event blocks
    std::shared_ptr<ZAVVideoPlayerViewHandler> m_videoViewHandler;
    std::shared_ptr<platform::GLView> m_glkView;
    std::shared_ptr<Save> m_save;
    std::string m_source;
    platform::EventBlock m_onLoaded, m_onLoading;
    std::atomic<bool> m_play{false};
    std::atomic<int> m_displayMode{0};
    std::atomic<float> m_rotation{0.0f};
    std::atomic<int> m_cropRatio{0};
    ZAVLookFields m_look;
};

// The file path of a save target: a "file://" URL or an absolute path that does not name
// a directory; empty otherwise.
std::string zavVideoSavePath(const std::string& target);

}  // namespace ZAV
