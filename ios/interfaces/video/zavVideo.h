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

#include "platform/media/zavAsset.h"
#include "ios/interfaces/host/zavFilteredHostView.h"
#include "ios/interfaces/movie/zavFrameUpdateDelegate.h"
#include "platform/media/zavMetadataItem.h"
#include "ios/interfaces/video/zavVideoFrameRecorder.h"
#include "ios/interfaces/video/zavVideoPlayer.h"
#include "ios/interfaces/video/zavVideoPlayerViewHandler.h"

namespace ZAV {

class ZAVVideo : public ZAVFilteredHostView<ZAVVideoPlayerViewHandler>, public ZAVVideoPlayerDelegate {
public:
    // Gets the movie's asset, or none with the reason (no such library video, say).
    using AssetCompletion = std::function<void(std::shared_ptr<platform::Asset> asset, const std::string& whyNone)>;
    // Gets the saved movie's URL string.
    using SaveBlock = std::function<void(const std::string& url)>;
    // Gets why a save produced no movie: code "cancelled" when another save or the view's
    // removal cancelled it, "ERROR" otherwise.
    using SaveFailedBlock = std::function<void(const std::string& code, const std::string& reason)>;

    void setPlay(bool play);
    // Stored for the host only: playback and saves do not read them.
    void setRotation(float rotation) { m_rotation = rotation; }
    void setCropRatio(int ratio) { m_cropRatio = ratio; }

    void loadSource() override;
    void loadVideo(AssetCompletion completion);
    // Applies the look to the player's frames; while the movie is paused, the frame
    // shown is decoded again and filtered with the new look.
    void updateFilter() override;
    // Saves the movie through the look. path: a "file://" URL or an absolute path of a
    // file (the host's command has checked its folder and file, zavSaveTargetPath). The
    // block gets the path string as given once the movie is there; failed gets the reason
    // when no movie comes: at once (and false is returned, with nothing started) for a
    // path that is neither, a view with no source or a source that failed to load,
    // later when the movie cannot be read or written. Every save ends in exactly one of
    // the two. A save while another one reads the movie cancels both; one that comes
    // before the other has started reading cancels only that one; the view's removal
    // cancels its save (a movie already being written is finished all the same).
    bool saveTo(const std::string& path, SaveBlock block, SaveFailedBlock failed = {});
    // Why the current source could not be played (empty while it loads or plays).
    std::string sourceFailure() const;
    // The re-encoder of the save in progress, if any.
    std::shared_ptr<ZAVVideoFrameRecorder> videoFrameRecorder() const;
    // Cancels a save still preparing or reading, then leaves the view tree.
    void removeFromSuperview() override;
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
        // Preparing until its re-encoder starts reading; Finishing while the movie is
        // written; Cancelled by another save or the view's removal.
        enum class Stage { Preparing, Reading, Finishing, Cancelled };
        std::string url;
        std::string path;
        std::string source;
        ZAVLookFields::Snapshot look;  // the look when the save was asked for
        SaveBlock block;
        SaveFailedBlock failed;
        std::vector<platform::MetadataItem> metadata;
        std::shared_ptr<ZAVVideoFrameRecorder> recorder;  // under the view's m_mutex
        std::shared_ptr<void> observer;
        Stage stage = Stage::Preparing;  // under the view's m_mutex
        std::mutex startMutex;           // held while the re-encoder starts reading
        std::atomic<bool> settled{false};
        std::atomic<float> progress{0.0f};  // the last progress reported
        // The block or failed, whichever comes first, once.
        void resolve();
        void reject(const std::string& code, const std::string& reason);
    };
    class SaveObserver;
    // On the global context's queue: sets up the re-encoder and starts it, unless the
    // save was cancelled meanwhile.
    void startSave(const std::shared_ptr<Save>& save, const std::shared_ptr<platform::Asset>& asset);
    // Stops a save that is preparing or reading; it fails with "cancelled" and the reason.
    void cancelSave(const std::shared_ptr<Save>& save, const std::string& reason);
    void saveFrameUpdated(const std::shared_ptr<Save>& save);
    // completed false (or no re-encoder): the save ends; unless another save cancelled
    // it, failed gets the reason (none given: the re-encoder's, a full disk say).
    void saveReadingComplete(const std::shared_ptr<Save>& save, bool completed, const std::string& reason = {});
    std::weak_ptr<ZAVVideo> weakSelf();

    // Records why a load of this source failed, unless another source came meanwhile.
    void setSourceFailure(const std::string& source, const std::string& reason);

    std::shared_ptr<Save> m_save;  // under m_mutex
    std::string m_failedSource;    // under m_mutex: the source that m_sourceFailure is about
    std::string m_sourceFailure;   // under m_mutex
    std::atomic<bool> m_play{false};
    std::atomic<float> m_rotation{0.0f};
    std::atomic<int> m_cropRatio{0};
};

}  // namespace ZAV
