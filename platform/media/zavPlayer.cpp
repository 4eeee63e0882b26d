// Playback: a player plays one item at a time; an item decodes its asset on a thread of its own, a few video
// frames ahead of its time, and hands the frames to its video outputs; its audio goes to a sink that consumes
// the PCM at the pace of the item's time (there is no sound device).

#include "platform/media/zavPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "source/common/zavLog.h"
#include "platform/dispatch/zavMainLoop.h"

namespace platform {

namespace {
// Video frames decoded ahead of the item's time.
constexpr size_t kFramesAhead = 4;
// A frame shown at time t is the newest whose time is at most t (plus this much).
constexpr double kTimeSlack = 1e-6;
// The timescale of the times the player reports and seeks to.
constexpr int32_t kPlayerTimescale = 600000;
// The decode thread looks at the clock at least this often (a manual clock does not wake it).
constexpr auto kDecodePoll = std::chrono::milliseconds(4);
}  // namespace

// ---------------------------------------------------------------------------
// PlayerItemVideoOutput

std::shared_ptr<PlayerItemVideoOutput> PlayerItemVideoOutput::create(uint32_t pixelFormat) {
    return std::shared_ptr<PlayerItemVideoOutput>(new PlayerItemVideoOutput(pixelFormat));
}

// Snapshots the output's own state under its mutex, then takes the item's mutex separately, so the
// two locks are never held together here. The result is true only for a confirmed frame that
// differs from the last one copied.
bool PlayerItemVideoOutput::hasNewPixelBufferForItemTime(const MediaTime& itemTime) {
    std::shared_ptr<PlayerItem> item;
    bool hasCopied;
    double copiedTime;
    uint64_t copiedGeneration;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        item = m_item.lock();
        hasCopied = m_hasCopied;
        copiedTime = m_copiedTime;
        copiedGeneration = m_copiedGeneration;
    }
    if (!item || !itemTime.isNumeric()) return false;
    std::lock_guard<std::mutex> lock(item->m_mutex);
    const PlayerItem::Frame* frame = nullptr;
    if (!item->findFrameLocked(itemTime.seconds(), &frame)) return false;
    // Comparing the generation catches a seek that lands on a frame with the same time as the one
    // copied before it.
    return !hasCopied || copiedGeneration != item->m_generation || frame->seconds != copiedTime;
}

// Hands out the frame's shared buffer and records it as copied, so hasNewPixelBufferForItemTime
// stays false until another frame is due.
std::shared_ptr<PixelBuffer> PlayerItemVideoOutput::copyPixelBufferForItemTime(const MediaTime& itemTime,
                                                                             MediaTime* itemTimeForDisplay) {
    if (itemTimeForDisplay) *itemTimeForDisplay = MediaTime::invalid();
    std::shared_ptr<PlayerItem> item;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        item = m_item.lock();
    }
    if (!item || !itemTime.isNumeric()) return nullptr;
    std::shared_ptr<PixelBuffer> buffer;
    double seconds = 0.0;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(item->m_mutex);
        const PlayerItem::Frame* frame = nullptr;
        if (!item->findFrameLocked(itemTime.seconds(), &frame)) return nullptr;
        buffer = frame->buffer;
        seconds = frame->seconds;
        generation = item->m_generation;
        if (itemTimeForDisplay) *itemTimeForDisplay = frame->time;
        // Older frames will never be shown: make room for the decoder.
        while (!item->m_frames.empty() && item->m_frames.front().seconds < seconds) item->m_frames.pop_front();
        item->updateBehindLocked();
    }
    // Called after the item's lock is released, so the woken decode thread can take that lock at
    // once.
    item->m_wake.notify_all();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hasCopied = true;
    m_copiedTime = seconds;
    m_copiedGeneration = generation;
    return buffer;
}

// hostTime is read as a time on the main loop clock and mapped through the item's anchor. With no
// item the result is zero.
MediaTime PlayerItemVideoOutput::itemTimeForHostTime(double hostTime) const {
    std::shared_ptr<PlayerItem> item;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        item = m_item.lock();
    }
    if (!item) return MediaTime::zero();
    std::lock_guard<std::mutex> lock(item->m_mutex);
    return MediaTime::makeWithSeconds(item->timeAtClockLocked(hostTime), kPlayerTimescale);
}

void PlayerItemVideoOutput::setDelegate(std::weak_ptr<PlayerItemOutputPullDelegate> delegate,
                                        std::shared_ptr<SerialQueue> queue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delegate = std::move(delegate);
    m_queue = std::move(queue);
}

// The advance interval is ignored. The flag is set before readiness is checked, so a decoder
// notification in between still reaches the delegate, and frames that are already waiting are
// reported at once.
void PlayerItemVideoOutput::requestNotificationOfMediaDataChangeWithAdvanceInterval(double) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requested = true;
    }
    std::shared_ptr<PlayerItem> item;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        item = m_item.lock();
    }
    if (!item) return;  // sent once attached to an item that has something to say
    bool ready;
    {
        std::lock_guard<std::mutex> lock(item->m_mutex);
        ready = item->hasFramesToShowLocked();
    }
    if (ready) notifyIfRequested();
}

// Clearing the copied state makes the first confirmed frame on the new item count as new.
void PlayerItemVideoOutput::attach(const std::shared_ptr<PlayerItem>& item) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_item = item;
    // A detached output reports no frames, and a later attach starts as if nothing had been
    // copied.
    m_hasCopied = false;
}

void PlayerItemVideoOutput::detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_item.reset();
    m_hasCopied = false;
}

void PlayerItemVideoOutput::resetCopied() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hasCopied = false;
}

// One-shot. The request is cleared only when a queue and a live delegate exist, and delivery is
// async on that queue through weak references, so neither the output nor the delegate is kept
// alive by it.
void PlayerItemVideoOutput::notifyIfRequested() {
    std::shared_ptr<SerialQueue> queue;
    std::weak_ptr<PlayerItemOutputPullDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_requested) return;
        queue = m_queue;
        delegate = m_delegate;
        if (!queue || delegate.expired()) return;  // kept until a delegate can hear it
        m_requested = false;
    }
    std::weak_ptr<PlayerItemVideoOutput> weakSelf = weak_from_this();
    queue->async([delegate, weakSelf] {
        auto self = weakSelf.lock();
        auto d = delegate.lock();
        if (self && d) d->outputMediaDataWillChange(self);
    });
}

// ---------------------------------------------------------------------------
// PlayerItem

std::shared_ptr<PlayerItem> PlayerItem::create(std::shared_ptr<Asset> asset) {
    if (!asset) return nullptr;
    return std::shared_ptr<PlayerItem>(new PlayerItem(std::move(asset)));
}

// Stops decoding and freezes the time. This can run on the decode thread, because that thread's
// lambda holds a reference; detachFromPlayer handles that case.
PlayerItem::~PlayerItem() { detachFromPlayer(); }

ErrorPtr PlayerItem::error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

MediaTime PlayerItem::duration() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_durationTime;
}

double PlayerItem::clockNow() const { return MainLoop::main().clock()->now(); }

// Time runs linearly from the anchor. With anchor 2 s at clock 100, rate 1 and clock 101.5, t =
// 3.5. While waiting for frames with showableUntil 3.0, t is held at 3.0, and it is then clamped
// to the duration and to zero.
double PlayerItem::timeAtClockLocked(double clockTime) const {
    double t = m_anchorTime + (clockTime - m_anchorClock) * m_rate;
    // The max with m_anchorTime keeps a waiting item from reporting a time earlier than its
    // anchor, for example right after a seek.
    if (waitsForDecoderLocked()) t = std::min(t, std::max(m_showableUntil, m_anchorTime));
    if (m_duration >= 0.0) t = std::min(t, m_duration);
    return std::max(t, 0.0);
}

bool PlayerItem::waitsForDecoderLocked() const {
    // Frames come until the video ends or fails; a frame can be shown once the one after
    // it is decoded: a time past it would find nothing to show.
    return m_realClock && m_hasVideo && !m_videoEnded && m_status.load() != PlayerItemStatus::Failed;
}

// Re-anchors where the wait held the time, so playback goes on from there instead of jumping by
// the time spent waiting. With anchor 2 at clock 100, hold at 3 and clock 105, running is 7 and
// shown is 3, so the anchor becomes 3 at clock 105. It must run before any change that lifts the
// hold.
void PlayerItem::resumeFromWaitLocked(double clockTime) {
    const double running = m_anchorTime + (clockTime - m_anchorClock) * m_rate;
    const double shown = timeAtClockLocked(clockTime);
    if (running <= shown) return;
    m_anchorTime = shown;
    m_anchorClock = clockTime;
}

MediaTime PlayerItem::currentTime() const {
    const double now = clockNow();
    std::lock_guard<std::mutex> lock(m_mutex);
    return MediaTime::makeWithSeconds(timeAtClockLocked(now), kPlayerTimescale);
}

// Duplicates are ignored. attach runs after the item's lock is released, because it takes the
// output's own mutex.
void PlayerItem::addOutput(const std::shared_ptr<PlayerItemVideoOutput>& output) {
    if (!output) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::find(m_outputs.begin(), m_outputs.end(), output) != m_outputs.end()) return;
        m_outputs.push_back(output);
    }
    output->attach(shared_from_this());
}

void PlayerItem::removeOutput(const std::shared_ptr<PlayerItemVideoOutput>& output) {
    if (!output) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find(m_outputs.begin(), m_outputs.end(), output);
        if (it == m_outputs.end()) return;
        m_outputs.erase(it);
    }
    output->detach();
}

std::vector<std::shared_ptr<PlayerItemVideoOutput>> PlayerItem::outputs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outputs;
}

// A non-numeric time seeks to 0, and the target is clamped to [0, duration] when the duration is
// known. Raising the generation makes decodeVideoFrame and consumeAudio discard samples from the
// old reader, and m_seekPending makes the decode thread reopen the reader at the anchor.
void PlayerItem::seekToTime(const MediaTime& time) {
    double target = time.isNumeric() ? time.seconds() : 0.0;
    const double now = clockNow();
    std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_duration >= 0.0) target = std::min(target, m_duration);
        m_anchorTime = std::max(target, 0.0);
        m_anchorClock = now;
        m_showableUntil = m_anchorTime;
        // -1 means no frame decoded yet, so the first frame after the seek does not raise
        // m_showableUntil.
        m_lastDecoded = -1.0;
        ++m_generation;
        m_seekPending = true;
        m_endFired = false;
        m_videoEnded = false;
        m_frames.clear();
        updateBehindLocked();
        outputs = m_outputs;
    }
    // Every output's copied state is reset, so a frame after the seek counts as new even at an
    // equal time.
    for (auto& o : outputs) o->resetCopied();
    m_wake.notify_all();
}

int PlayerItem::addStatusObserver(std::function<void(PlayerItemStatus)> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int token = m_nextToken++;
    m_statusObservers[token] = std::move(observer);
    return token;
}

void PlayerItem::removeStatusObserver(int token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusObservers.erase(token);
}

int PlayerItem::addDidPlayToEndObserver(std::function<void()> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int token = m_nextToken++;
    m_endObservers[token] = std::move(observer);
    return token;
}

void PlayerItem::removeDidPlayToEndObserver(int token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endObservers.erase(token);
}

// The summed durations of samples consumed while unmuted, counted from the last reader open.
double PlayerItem::audioSecondsConsumed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_audioConsumed;
}

// Re-anchors at the time shown now before the rate changes, so time stays continuous. Setting rate
// 0 at 5 s freezes the time at 5 s.
void PlayerItem::setRate(float rate) {
    const double now = clockNow();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_anchorTime = timeAtClockLocked(now);
    m_anchorClock = now;
    m_rate = rate;
}

float PlayerItem::rate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rate;
}

void PlayerItem::setMuted(bool muted) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_muted = muted;
}

bool PlayerItem::hasFramesToShowLocked() const {
    // A frame can be shown once the one after it is decoded (or the video ended).
    return m_frames.size() >= 2 || m_videoEnded || m_status.load() == PlayerItemStatus::Failed;
}

// Behind means the decode thread owes work: a reader reopen, or fewer than kFramesAhead frames
// while video is still coming. The DisplayLink count changes only on transitions, so each item
// adds at most 1. It must be called after any change to these inputs.
void PlayerItem::updateBehindLocked() {
    // A failed item decodes nothing more: it is never behind, whatever it was about to do.
    const bool failed = m_status.load() == PlayerItemStatus::Failed;
    const bool behind = !m_stop && !failed && m_thread.joinable() &&
                        (m_seekPending || (m_hasVideo && !m_videoEnded && m_frames.size() < kFramesAhead));
    if (behind == m_behind) return;
    m_behind = behind;
    DisplayLink::addFrameWork(behind ? 1 : -1);
}

// Relies on frames being in ascending time order. With frames at 1.00, 1.04 and 1.08, a time of
// 1.05 finds 1.04, confirmed by 1.08. A time of 1.10 finds 1.08 unconfirmed and returns false
// until the next frame arrives or the video ends.
bool PlayerItem::findFrameLocked(double seconds, const Frame** frame) const {
    // The newest frame at or before the time, known to be the newest only once a later
    // frame is decoded or the video has ended (until then the decoder is catching up).
    const Frame* found = nullptr;
    bool confirmed = m_videoEnded;
    for (const Frame& f : m_frames) {
        if (f.seconds <= seconds + kTimeSlack) {
            found = &f;
        } else {
            confirmed = true;
            break;
        }
    }
    if (!found || !confirmed) return false;
    *frame = found;
    return true;
}

// Fires only once per play-through, and a seek re-arms it. It never fires with an unknown duration
// or at rate 0. Observers are handed to the caller so they run outside the lock.
bool PlayerItem::checkEnd(std::vector<std::function<void()>>* observers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_endFired || m_duration < 0.0 || m_rate == 0.0f) return false;
    if (timeAtClockLocked(clockNow()) < m_duration) return false;
    m_endFired = true;
    for (auto& [token, observer] : m_endObservers)
        if (observer) observers->push_back(observer);
    return true;
}

// Does nothing if the status is unchanged. A null error keeps any earlier one. Observers are
// copied and called outside the lock, on the caller's thread, which is often the decode thread.
void PlayerItem::setStatus(PlayerItemStatus status, ErrorPtr error) {
    std::map<int, std::function<void(PlayerItemStatus)>> observers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_status.load() == status) return;
        m_status = status;
        if (error) m_error = std::move(error);
        observers = m_statusObservers;
    }
    for (auto& [token, observer] : observers)
        if (observer) observer(status);
}

void PlayerItem::notifyOutputs() {
    for (auto& o : outputs()) o->notifyIfRequested();
}

// Does nothing while a thread runs. The new run number makes any older decode thread stop at its
// next step. Under a ManualClock, m_realClock is false, so time never waits for frames.
void PlayerItem::attachToPlayer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) return;
    m_stop = false;
    m_seekPending = true;  // opens the reader at the item's time
    m_realClock = !std::dynamic_pointer_cast<ManualClock>(MainLoop::main().clock());
    m_showableUntil = m_anchorTime;
    m_lastDecoded = -1.0;
    const uint64_t run = ++m_run;
    // The decode thread keeps its item alive while it runs: an observer it calls may let
    // go of every other reference, and the item then ends after the thread's last step.
    m_thread = WorkerThread([self = shared_from_this(), run] { self->decodeLoop(run); });
    // Counting the item as having video until the reader opens lets updateBehindLocked count it as
    // behind.
    m_hasVideo = true;  // until the tracks say otherwise
    updateBehindLocked();
}

// The stop flag and behind count are updated under the lock, but the thread is joined outside it,
// since the decode thread needs the mutex to see m_stop. The time is frozen at its current value
// with rate 0.
void PlayerItem::detachFromPlayer() {
    WorkerThread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        updateBehindLocked();
        thread = std::move(m_thread);
        const double now = clockNow();
        m_anchorTime = timeAtClockLocked(now);
        m_anchorClock = now;
        m_rate = 0.0f;
    }
    // Wakes a decode thread waiting in nextDecodeStep so it sees m_stop without waiting for the
    // poll.
    m_wake.notify_all();
    // On the decode thread itself (its player let go of it from an observer) the thread
    // goes to the worker pool and ends at its next step.
    thread.join();
}

// What the decode thread works with between its steps.
struct PlayerItem::DecodeState {
    std::vector<std::shared_ptr<AssetTrack>> videoTracks, audioTracks;
    std::shared_ptr<AssetReader> reader;
    std::shared_ptr<AssetReaderOutput> video, audio;
    // A sample already read but not yet consumed, which is counted when the item's time reaches
    // it.
    std::shared_ptr<SampleBuffer> pendingAudio;
    // Stays true unless a reader opens with an audio output.
    bool audioEnded = true;
    // The item's generation when the current reader opened, so samples from an older seek are
    // ignored.
    uint64_t generation = 0;
    uint64_t run = 0;
};

// The tracks are loaded once. Each step then decides under the lock whether to stop, wait, reopen
// the reader after a seek, or decode. A reader that fails to open ends the loop, after
// failDecoding has reported it.
void PlayerItem::decodeLoop(uint64_t run) {
    DecodeState d;
    d.run = run;
    if (!loadTracks(d)) return;
    for (;;) {
        double start = 0.0;
        bool wantVideo = false, wantAudio = false;
        const DecodeStep step = nextDecodeStep(d, &start, &wantVideo, &wantAudio);
        if (step == DecodeStep::Stop) break;
        if (step == DecodeStep::Wait) continue;
        if (step == DecodeStep::Reopen) {
            if (!openReaderAt(d, start)) break;
            continue;
        }
        if (wantVideo) decodeVideoFrame(d);
        if (wantAudio) consumeAudio(d);
    }
    if (d.reader) d.reader->cancelReading();
}

// ensureLoaded blocks this thread. The duration is stored only when it is numeric and
// non-negative, and otherwise it is left as it was. A load error or an asset with no tracks fails
// the item.
bool PlayerItem::loadTracks(DecodeState& d) {
    // First the asset: the item is ready once its tracks are known and a reader starts.
    m_asset->ensureLoaded();
    d.videoTracks = m_asset->tracksWithMediaType(MediaType::Video);
    d.audioTracks = m_asset->tracksWithMediaType(MediaType::Audio);
    {
        const MediaTime duration = m_asset->duration();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (duration.isNumeric() && duration.seconds() >= 0.0) {
            m_durationTime = duration;
            m_duration = duration.seconds();
        }
    }
    if (ErrorPtr error = m_asset->loadError(); error || (d.videoTracks.empty() && d.audioTracks.empty())) {
        failDecoding(error ? error : makeMediaError(kMediaErrorNoSuchTrack, "the file holds no playable track"));
        return false;
    }
    return true;
}

// Re-anchors before setting Failed, because Failed lifts the wait in waitsForDecoderLocked and the
// time would otherwise jump. Marking the video ended makes findFrameLocked confirm its last frame,
// and the outputs are then told.
void PlayerItem::failDecoding(ErrorPtr error) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        resumeFromWaitLocked(clockNow());
    }
    setStatus(PlayerItemStatus::Failed, std::move(error));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_videoEnded = true;
        updateBehindLocked();
    }
    notifyOutputs();
}

// Returns Stop for a stopped item or for a thread from an older attach. A pending seek comes
// before any decoding. Audio is wanted when nothing is pending, when muted (the sample is dropped
// uncounted), or when the pending sample's time has been reached. Otherwise the thread sleeps up
// to kDecodePoll or until notified.
PlayerItem::DecodeStep PlayerItem::nextDecodeStep(DecodeState& d, double* start, bool* wantVideo, bool* wantAudio) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stop || d.run != m_run) return DecodeStep::Stop;
    if (m_seekPending) {
        m_seekPending = false;
        *start = m_anchorTime;
        d.generation = m_generation;
        return DecodeStep::Reopen;
    }
    const double now = timeAtClockLocked(clockNow());
    // Frames that a newer frame at or before the time has replaced are never shown.
    while (m_frames.size() >= 2 && m_frames[1].seconds <= now + kTimeSlack) m_frames.pop_front();
    updateBehindLocked();
    *wantVideo = d.video && !m_videoEnded && m_frames.size() < kFramesAhead;
    *wantAudio = d.audio && !d.audioEnded &&
                 (!d.pendingAudio || m_muted || d.pendingAudio->presentationTimeStamp().seconds() <= now);
    if (!*wantVideo && !*wantAudio) {
        m_wake.wait_for(lock, kDecodePoll);
        return DecodeStep::Wait;
    }
    return DecodeStep::Decode;
}

// Tears down the old reader and its outputs first. A time range is set only for start > 0. Only
// the first track of each type is read, video as '420f' and audio with default settings.
bool PlayerItem::openReaderAt(DecodeState& d, double start) {
    if (d.reader) d.reader->cancelReading();
    d.reader.reset();
    d.video.reset();
    d.audio.reset();
    d.pendingAudio.reset();
    ErrorPtr error;
    d.reader = AssetReader::create(m_asset, &error);
    if (d.reader) {
        if (start > 0.0)
            d.reader->setTimeRange(MediaTimeRange::make(MediaTime::makeWithSeconds(start, kPlayerTimescale),
                                                        MediaTime::positiveInfinity()));
        auto addOutput = [&](const std::vector<std::shared_ptr<AssetTrack>>& tracks,
                             const AssetReaderOutputSettings& settings, std::shared_ptr<AssetReaderOutput>& slot) {
            if (tracks.empty()) return;
            auto output = AssetReaderTrackOutput::create(tracks.front(), settings);
            if (output && d.reader->canAddOutput(output)) {
                d.reader->addOutput(output);
                slot = output;
            }
        };
        AssetReaderOutputSettings videoSettings;
        videoSettings.pixelFormat = kPixelFormat420f;
        addOutput(d.videoTracks, videoSettings, d.video);
        addOutput(d.audioTracks, AssetReaderOutputSettings(), d.audio);
        if (!d.reader->startReading()) {
            error = d.reader->error();
            d.reader.reset();
        }
    }
    if (!d.reader) {
        failDecoding(error ? error : makeMediaError(kMediaErrorDecodeFailed, "the file cannot be read"));
        return false;
    }
    // Re-anchors before m_videoEnded and m_hasVideo change, since both feed the wait. Audio
    // consumed restarts at 0 on every open.
    d.audioEnded = !d.audio;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        resumeFromWaitLocked(clockNow());
        m_videoEnded = !d.video;
        m_hasVideo = static_cast<bool>(d.video);
        m_audioConsumed = 0.0;
        updateBehindLocked();
    }
    // Reported on every open, and setStatus ignores it when the item is already ready.
    setStatus(PlayerItemStatus::ReadyToPlay, nullptr);
    if (!d.video) notifyOutputs();  // no frame will ever come: say so
    return true;
}

void PlayerItem::decodeVideoFrame(DecodeState& d) {
    auto sample = d.video->copyNextSampleBuffer();
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (d.run == m_run && d.generation == m_generation && !m_seekPending) {
            if (sample && sample->imageBuffer()) {
                const MediaTime t = sample->outputPresentationTimeStamp();
                // The frame before this one can now be shown: a waiting time may reach it.
                resumeFromWaitLocked(clockNow());
                if (m_lastDecoded >= 0.0) m_showableUntil = std::max(m_showableUntil, m_lastDecoded);
                m_lastDecoded = t.seconds();
                m_frames.push_back(Frame{t.seconds(), t, sample->imageBuffer()});
                ++m_framesDecoded;
            } else if (!sample) {
                resumeFromWaitLocked(clockNow());
                m_videoEnded = true;
            }
            updateBehindLocked();
            notify = hasFramesToShowLocked();
        }
    }
    if (notify) notifyOutputs();
}

// The pending sample is counted only when unmuted and from the current run and generation, then
// the next one is read. A null read ends the audio.
void PlayerItem::consumeAudio(DecodeState& d) {
    // The sink: a sample is consumed once the item's time reaches it.
    if (d.pendingAudio) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (d.run == m_run && d.generation == m_generation && !m_muted) m_audioConsumed += d.pendingAudio->duration().seconds();
        d.pendingAudio.reset();
    }
    d.pendingAudio = d.audio->copyNextSampleBuffer();
    if (!d.pendingAudio) d.audioEnded = true;
}

// ---------------------------------------------------------------------------
// Player

std::shared_ptr<Player> Player::create() {
    // The display link holds only a weak reference, so it does not keep the player alive.
    std::shared_ptr<Player> player(new Player());
    std::weak_ptr<Player> weak = player;
    player->m_heartbeat = DisplayLink::create([weak](DisplayLink&) {
        if (auto p = weak.lock()) p->heartbeat();
    });
    return player;
}

// The heartbeat stops before the item is detached.
Player::~Player() {
    if (m_heartbeat) m_heartbeat->invalidate();
    if (m_item) m_item->detachFromPlayer();
}

// Replacing the item with itself does nothing. The old item is detached outside the lock, and the
// new one takes the player's rate and mute before its decode thread starts.
void Player::replaceCurrentItemWithPlayerItem(std::shared_ptr<PlayerItem> item) {
    std::shared_ptr<PlayerItem> old;
    float rate;
    bool muted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (item == m_item) return;
        old = std::move(m_item);
        m_item = item;
        rate = m_rate;
        muted = m_muted;
    }
    if (old) old->detachFromPlayer();
    if (item) {
        item->setMuted(muted);
        item->setRate(rate);
        item->attachToPlayer();
    }
}

std::shared_ptr<PlayerItem> Player::currentItem() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_item;
}

void Player::play() { setRate(1.0f); }
void Player::pause() { setRate(0.0f); }

float Player::rate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rate;
}

void Player::setRate(float rate) {
    // NaN, infinite or negative rates all pause.
    if (!std::isfinite(rate) || rate < 0.0f) rate = 0.0f;
    std::shared_ptr<PlayerItem> item;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rate = rate;
        item = m_item;
    }
    if (item) item->setRate(rate);
}

void Player::seekToTime(const MediaTime& time) {
    auto item = currentItem();
    if (item) item->seekToTime(time);
}

MediaTime Player::currentTime() const {
    auto item = currentItem();
    return item ? item->currentTime() : MediaTime::zero();
}

void Player::setActionAtItemEnd(PlayerActionAtItemEnd action) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_action = action;
}

void Player::setMuted(bool muted) {
    std::shared_ptr<PlayerItem> item;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_muted = muted;
        item = m_item;
    }
    if (item) item->setMuted(muted);
}

int Player::addPeriodicTimeObserver(const MediaTime& interval, std::function<void(MediaTime)> block) {
    const double seconds = interval.isNumeric() ? interval.seconds() : 0.0;
    // A non-positive or non-numeric interval, or an empty block, returns 0 and registers nothing.
    // last = -1 makes the first heartbeat fire.
    if (!(seconds > 0.0) || !block) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int token = m_nextToken++;
    m_timeObservers[token] = TimeObserver{seconds, -1.0, std::move(block)};
    return token;
}

void Player::removeTimeObserver(int token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeObservers.erase(token);
}

void Player::heartbeat() {
    auto item = currentItem();
    if (!item) return;
    // Periodic observers: once per interval step that the time enters.
    const MediaTime now = item->currentTime();
    std::vector<std::function<void(MediaTime)>> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [token, o] : m_timeObservers) {
            // With interval 0.5, t = 1.2 is step 2, and the observer fires again when t reaches
            // 1.5 (step 3). The epsilon counts a t computed as 1.4999999 as step 3. A seek
            // backwards also fires, since the step changes.
            const double step = std::floor(now.seconds() / o.interval + 1e-9);
            if (step != o.last) {
                o.last = step;
                due.push_back(o.block);
            }
        }
    }
    for (auto& block : due) block(now);
    std::vector<std::function<void()>> ended;
    // End observers run after the periodic ones, on the heartbeat's thread.
    if (item->checkEnd(&ended)) {
        PlayerActionAtItemEnd action;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            action = m_action;
        }
        // Pause first: an observer may start the item again.
        if (action != PlayerActionAtItemEnd::None) pause();
        for (auto& observer : ended) observer();
    }
}

}  // namespace platform
