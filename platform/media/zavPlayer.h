#pragma once
// Playback: a player plays one item at a time; an item decodes its asset on a
// thread of its own, a few video frames ahead of its time, and hands the frames
// to its video outputs; its audio goes to a sink that consumes the PCM at the
// pace of the item's time (there is no sound device).
//
// Time: an item's time is anchored to the main loop's clock (real or manual):
// item time = anchor + (clock - anchor clock) x rate, held between 0 and the
// duration. Pausing, playing and seeking move the anchor. On the real clock a
// playing item whose decoder is behind waits, as a player stalls: its time stays
// at the newest frame that can be shown until the next one is decoded, then goes
// on from there (on the manual clock the host lets the decoder catch up instead).
//
// Threads: every call is safe from any thread and none waits for the main
// thread. Status changes are reported on the thread that changes the status
// (the item's decode thread, or the caller of replaceCurrentItem); the decode
// thread holds its item, so an observer may let go of the item and its player
// (the thread then ends at its next step and is joined by the worker pool); end-of-item
// and periodic time observers run on the main loop; media-data-change
// notifications run on the queue the output's pull delegate named.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetReader.h"
#include "platform/dispatch/zavDisplayLink.h"
#include "platform/media/zavMediaError.h"
#include "platform/media/zavMediaTime.h"
#include "platform/media/zavPixelBuffer.h"
#include "platform/dispatch/zavSerialQueue.h"
#include "platform/dispatch/zavWorkerThread.h"

namespace platform {

enum class PlayerItemStatus { Unknown = 0, ReadyToPlay = 1, Failed = 2 };
enum class PlayerActionAtItemEnd { Advance = 0, Pause = 1, None = 2 };

class PlayerItem;
class PlayerItemVideoOutput;

// Told that frames may now be available (after a request for notification).
class PlayerItemOutputPullDelegate {
public:
    virtual ~PlayerItemOutputPullDelegate() = default;
    virtual void outputMediaDataWillChange(const std::shared_ptr<PlayerItemVideoOutput>& output) = 0;
};

class PlayerItemVideoOutput : public std::enable_shared_from_this<PlayerItemVideoOutput> {
public:
    // Frames are delivered as pixel buffers of this format ('420f' by default).
    static std::shared_ptr<PlayerItemVideoOutput> create(uint32_t pixelFormat = kPixelFormat420f);

    uint32_t pixelFormat() const { return m_pixelFormat; }

    // Whether the newest frame at or before the item time has not been copied yet (false
    // while the decoder has not yet reached past that time).
    bool hasNewPixelBufferForItemTime(const MediaTime& itemTime);
    // That frame (null when there is none) and its time; it counts as copied.
    std::shared_ptr<PixelBuffer> copyPixelBufferForItemTime(const MediaTime& itemTime,
                                                            MediaTime* itemTimeForDisplay = nullptr);
    // The item time at a time of the main loop's clock; zero when not attached.
    MediaTime itemTimeForHostTime(double hostTime) const;

    // The delegate (held weakly) and the queue its notifications run on; null clears both.
    void setDelegate(std::weak_ptr<PlayerItemOutputPullDelegate> delegate, std::shared_ptr<SerialQueue> queue);
    // Asks for one outputMediaDataWillChange: sent when the item has its first frame,
    // when it failed or when its video ended (at once when that is so already).
    void requestNotificationOfMediaDataChangeWithAdvanceInterval(double interval);

private:
    friend class PlayerItem;
    explicit PlayerItemVideoOutput(uint32_t format) : m_pixelFormat(format) {}
    void attach(const std::shared_ptr<PlayerItem>& item);
    void detach();
    void resetCopied();
    // Sends the pending notification, if any.
    void notifyIfRequested();

    const uint32_t m_pixelFormat;
    mutable std::mutex m_mutex;
    std::weak_ptr<PlayerItem> m_item;
    std::weak_ptr<PlayerItemOutputPullDelegate> m_delegate;
    std::shared_ptr<SerialQueue> m_queue;
    bool m_requested = false;
    bool m_hasCopied = false;
    double m_copiedTime = 0.0;
    uint64_t m_copiedGeneration = 0;
};

class PlayerItem : public std::enable_shared_from_this<PlayerItem> {
public:
    // An item of the asset; null without one.
    static std::shared_ptr<PlayerItem> create(std::shared_ptr<Asset> asset);
    ~PlayerItem();
    PlayerItem(const PlayerItem&) = delete;
    PlayerItem& operator=(const PlayerItem&) = delete;

    const std::shared_ptr<Asset>& asset() const { return m_asset; }
    PlayerItemStatus status() const { return m_status.load(); }
    ErrorPtr error() const;
    // The asset's duration once the item is ready; invalid before.
    MediaTime duration() const;
    MediaTime currentTime() const;

    void addOutput(const std::shared_ptr<PlayerItemVideoOutput>& output);
    void removeOutput(const std::shared_ptr<PlayerItemVideoOutput>& output);
    std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs() const;

    // Moves the item's time; frames are decoded again from there.
    void seekToTime(const MediaTime& time);

    // Called with the new status on the thread that changed it; returns a token.
    int addStatusObserver(std::function<void(PlayerItemStatus)> observer);
    void removeStatusObserver(int token);
    // Called on the main loop once per pass when the item's time reaches its end.
    int addDidPlayToEndObserver(std::function<void()> observer);
    void removeDidPlayToEndObserver(int token);

    // Seconds of sound the audio sink has consumed so far (since the last seek).
    double audioSecondsConsumed() const;
    // Frames decoded so far (tests and benchmarks).
    uint64_t framesDecoded() const { return m_framesDecoded.load(); }

private:
    friend class Player;
    friend class PlayerItemVideoOutput;
    struct Frame {
        double seconds;
        MediaTime time;
        std::shared_ptr<PixelBuffer> buffer;
    };
    explicit PlayerItem(std::shared_ptr<Asset> asset) : m_asset(std::move(asset)) {}

    // Player side.
    void attachToPlayer();  // starts the decode thread
    void detachFromPlayer();  // stops it
    void setRate(float rate);
    float rate() const;
    void setMuted(bool muted);
    // The item's time at a clock time (seconds), held between 0 and the duration, and
    // while the decoder is behind on the real clock, at most m_showableUntil.
    double timeAtClockLocked(double clockTime) const;
    bool waitsForDecoderLocked() const;
    // Before what the time waits for changes: the time goes on from where it waited.
    void resumeFromWaitLocked(double clockTime);
    double clockNow() const;
    // Main loop: whether the time reached the end in this pass for the first time,
    // with the observers to tell.
    bool checkEnd(std::vector<std::function<void()>>* observers);

    // Output side.
    bool findFrameLocked(double seconds, const Frame** frame) const;

    bool hasFramesToShowLocked() const;
    // Counts the item as frame work while its decoder is short of frames ahead.
    void updateBehindLocked();

    // The decode thread: loads the tracks, then (re)opens a reader at each seek and
    // decodes video a few frames ahead while the audio sink consumes sound.
    struct DecodeState;
    enum class DecodeStep { Stop, Wait, Reopen, Decode };
    // Runs until the item is detached or attached again (a newer run).
    void decodeLoop(uint64_t run);
    bool loadTracks(DecodeState& d);
    // What to do next; Wait has waited a moment already; Reopen gives the time to start at.
    DecodeStep nextDecodeStep(DecodeState& d, double* start, bool* wantVideo, bool* wantAudio);
    // False when no reader could start (the item failed).
    bool openReaderAt(DecodeState& d, double start);
    void decodeVideoFrame(DecodeState& d);
    void consumeAudio(DecodeState& d);
    // The item failed: no frame will come.
    void failDecoding(ErrorPtr error);
    void setStatus(PlayerItemStatus status, ErrorPtr error);
    void notifyOutputs();

    const std::shared_ptr<Asset> m_asset;
    std::atomic<PlayerItemStatus> m_status{PlayerItemStatus::Unknown};
    std::atomic<uint64_t> m_framesDecoded{0};

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    ErrorPtr m_error;
    double m_duration = -1.0;  // seconds; < 0 until known
    MediaTime m_durationTime = MediaTime::invalid();
    double m_anchorTime = 0.0;
    double m_anchorClock = 0.0;
    bool m_realClock = true;        // the main loop's clock at attach is real
    double m_showableUntil = 0.0;   // the newest frame that can be shown (or the decoding's start)
    double m_lastDecoded = -1.0;    // the newest frame decoded; < 0 before the first since a seek
    float m_rate = 0.0f;
    bool m_muted = false;
    uint64_t m_generation = 1;  // bumped by each seek
    bool m_seekPending = false;
    bool m_endFired = false;
    bool m_videoEnded = false;
    bool m_stop = false;
    bool m_hasVideo = false;
    bool m_behind = false;
    std::deque<Frame> m_frames;
    double m_audioConsumed = 0.0;
    std::vector<std::shared_ptr<PlayerItemVideoOutput>> m_outputs;
    std::map<int, std::function<void(PlayerItemStatus)>> m_statusObservers;
    std::map<int, std::function<void()>> m_endObservers;
    int m_nextToken = 1;
    uint64_t m_run = 0;  // bumped each time a decode thread starts
    WorkerThread m_thread;
};

class Player : public std::enable_shared_from_this<Player> {
public:
    // An empty player.
    static std::shared_ptr<Player> create();
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Replaces the current item (null: none); the old item stops decoding and its
    // time stops; the new one starts decoding paused unless the player plays.
    void replaceCurrentItemWithPlayerItem(std::shared_ptr<PlayerItem> item);
    std::shared_ptr<PlayerItem> currentItem() const;

    void play();
    void pause();
    // 0 paused, 1 playing.
    float rate() const;
    void setRate(float rate);
    // The player's own status: ready to play once made.
    PlayerItemStatus status() const { return PlayerItemStatus::ReadyToPlay; }
    // The player's own error (always null here: failures belong to items).
    ErrorPtr error() const { return nullptr; }

    void seekToTime(const MediaTime& time);
    MediaTime currentTime() const;

    void setActionAtItemEnd(PlayerActionAtItemEnd action);
    void setMuted(bool muted);

    // Calls the block on the main loop each time the current item's time passes a
    // multiple of the interval while playing; returns a token (0 for a bad interval).
    int addPeriodicTimeObserver(const MediaTime& interval, std::function<void(MediaTime)> block);
    void removeTimeObserver(int token);

private:
    Player() = default;
    void heartbeat();

    mutable std::mutex m_mutex;
    std::shared_ptr<PlayerItem> m_item;
    float m_rate = 0.0f;
    bool m_muted = false;
    PlayerActionAtItemEnd m_action = PlayerActionAtItemEnd::Pause;
    struct TimeObserver {
        double interval;
        double last;
        std::function<void(MediaTime)> block;
    };
    std::map<int, TimeObserver> m_timeObservers;
    int m_nextToken = 1;
    std::shared_ptr<DisplayLink> m_heartbeat;
};

}  // namespace platform
