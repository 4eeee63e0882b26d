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
#include "host/zavFilteredHostView.h"
#include "movie/zavFrameUpdateDelegate.h"
#include "zavMetadataItem.h"
#include "video/zavVideoFrameRecorder.h"
#include "video/zavVideoPlayer.h"
#include "video/zavVideoPlayerViewHandler.h"

namespace ZAV {

class ZAVVideo : public ZAVFilteredHostView<ZAVVideoPlayerViewHandler>, public ZAVVideoPlayerDelegate {
public:
    using AssetCompletion = std::function<void(std::shared_ptr<platform::Asset> asset)>;
    // Gets the saved movie's URL string.
    using SaveBlock = std::function<void(const std::string& url)>;

    void setPlay(bool play);
    void setRotation(float rotation) { m_rotation = rotation; }
    void setCropRatio(int ratio) { m_cropRatio = ratio; }

    void loadSource() override;
    void loadVideo(AssetCompletion completion);
    void updateFilter() override;
    // Saves the movie through the look. path: a "file://" URL or an absolute path of a
    // file (false, with nothing started, for anything else). The block gets the path
    // string as given once the movie is there. A save while another one reads cancels
    // that one; neither then settles.
    bool saveTo(const std::string& path, SaveBlock block);
    // The re-encoder of the save in progress, if any.
    std::shared_ptr<ZAVVideoFrameRecorder> videoFrameRecorder() const;
    // Player delegate: the end of the item restarts it.
    void videoPlayingComplete(ZAVVideoPlayer& player, const std::shared_ptr<platform::PlayerItem>& item) override;

    std::shared_ptr<ZAVVideoPlayerViewHandler> videoViewHandler() const { return viewHandler(); }
    bool play() const { return m_play.load(); }

protected:
    // The view becomes its player's delegate.
    void configureHandler(const std::shared_ptr<ZAVVideoPlayerViewHandler>& handler) override;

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
    std::weak_ptr<ZAVVideo> weakSelf();

    std::shared_ptr<Save> m_save;  // under m_mutex
    std::atomic<bool> m_play{false};
    std::atomic<float> m_rotation{0.0f};
    std::atomic<int> m_cropRatio{0};
};

// The file path of a save target: a "file://" URL or an absolute path where nothing
// but a regular file stands (a symbolic link to one is written through); empty
// otherwise, with the reason in *why.
std::string zavVideoSavePath(const std::string& target, std::string* why = nullptr);

}  // namespace ZAV
