// The capture session of the stand-in: device inputs, a video data output ('420f' frames), an audio data
// output (16-bit PCM) and a JPEG still output.

#include "platform/capture/zavCaptureSession.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/capture/zavCaptureRegistry.h"
#include "source/common/zavLog.h"
#include "platform/dispatch/zavSerialQueue.h"

namespace platform {

// The steady clock never goes back, so timestamps taken from it only grow within a process; its
// nanosecond count becomes the value and kCaptureClockTimescale the scale of the MediaTime.
MediaTime captureClockNow() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return MediaTime::make(int64_t(ns.count()), kCaptureClockTimescale);
}

// Tracks one delivered buffer until everybody has let go of it.
struct CaptureSession::Pending {
    std::mutex mutex;
    std::condition_variable cv;
    // Once set, released stays true, so a wait that starts after the release returns at once.
    bool released = false;
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        cv.notify_all();
    }
    // True as soon as release() has run, false when the timeout passes first; the predicate form
    // also rides out spurious wakeups.
    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return released; });
    }
};

namespace {
// Guards the list of stepped sessions. The list holds weak pointers so it never keeps a session
// alive; startRunning prunes the expired ones before adding.
std::mutex g_steppedMutex;
std::vector<std::weak_ptr<CaptureSession>>& steppedSessions() {
    static std::vector<std::weak_ptr<CaptureSession>> sessions;
    return sessions;
}
}  // namespace

// ---------------------------------------------------------------------------
// Inputs and outputs

std::shared_ptr<CaptureInput> CaptureInput::create(std::shared_ptr<CaptureDevice> device, std::string* error) {
    // A null device gives a null input, with the reason written only when the caller passed
    // somewhere to put it.
    if (!device) {
        if (error) *error = "no capture device";
        return nullptr;
    }
    return std::shared_ptr<CaptureInput>(new CaptureInput(std::move(device)));
}

std::shared_ptr<CaptureSession> CaptureOutput::session() const {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    return m_session.lock();
}

// A connection is built fresh on each call, never stored. Video and still outputs answer only for
// Video, the audio data output only for Audio. Asking the audio output for Video gives wantsVideo
// false against a Video type, so null. Null also comes when the output is in no session or no
// input has that media type.
std::shared_ptr<CaptureConnection> CaptureOutput::connection(CaptureMediaType type) const {
    auto s = session();
    if (!s) return nullptr;
    const bool wantsVideo = m_kind != Kind::AudioData;
    if ((type == CaptureMediaType::Video) != wantsVideo) return nullptr;
    for (const auto& in : s->inputs())
        if (in->device()->hasMediaType(type)) {
            auto c = std::make_shared<CaptureConnection>();
            c->mediaType = type;
            c->input = in;
            return c;
        }
    return nullptr;
}

// The delegate is held weakly and the queue pointer is not owned; both are read under the same
// mutex by the delivery code.
void CaptureDataOutput::setSampleBufferDelegate(std::weak_ptr<CaptureSampleBufferDelegate> delegate,
                                                SerialQueue* queue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delegate = std::move(delegate);
    m_queue = queue;
}

std::shared_ptr<CaptureSampleBufferDelegate> CaptureDataOutput::sampleBufferDelegate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delegate.lock();
}

SerialQueue* CaptureDataOutput::sampleBufferCallbackQueue() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue;
}

std::shared_ptr<CaptureVideoDataOutput> CaptureVideoDataOutput::create() {
    return std::shared_ptr<CaptureVideoDataOutput>(new CaptureVideoDataOutput());
}

// Zero until the output is in a session that has a camera input; after that the size follows the
// session preset's format.
int CaptureVideoDataOutput::width() const {
    auto s = session();
    return s && connection(CaptureMediaType::Video) ? s->currentFormat().videoWidth : 0;
}

int CaptureVideoDataOutput::height() const {
    auto s = session();
    return s && connection(CaptureMediaType::Video) ? s->currentFormat().videoHeight : 0;
}

std::shared_ptr<CaptureAudioDataOutput> CaptureAudioDataOutput::create() {
    return std::shared_ptr<CaptureAudioDataOutput>(new CaptureAudioDataOutput());
}

// ---------------------------------------------------------------------------
// Session configuration

namespace {
std::atomic<size_t> g_liveSessions{0};
}  // namespace

// Counts sessions made here; the destructor takes it down again, so liveSessions reports how many
// still exist.
std::shared_ptr<CaptureSession> CaptureSession::create() {
    ++g_liveSessions;
    return std::shared_ptr<CaptureSession>(new CaptureSession());
}

size_t CaptureSession::liveSessions() { return g_liveSessions.load(); }

// Ending the run and moving the generation on makes the frame thread and any queued delivery block
// see themselves as stale.
CaptureSession::~CaptureSession() {
    --g_liveSessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        ++m_generation;
    }
    m_changed.notify_all();
    // The frame thread holds the session only while it makes a frame: when that was the
    // last reference, this runs on the thread itself, which the worker pool then joins.
    m_thread.join();
}

// Nested begin calls only deepen the count; commit never takes it below zero and wakes whatever
// waits on m_changed.
void CaptureSession::beginConfiguration() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_configDepth;
}

void CaptureSession::commitConfiguration() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_configDepth > 0) --m_configDepth;
    m_changed.notify_all();
}

std::string CaptureSession::sessionPreset() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_preset;
}

bool CaptureSession::canSetSessionPreset(const std::string& preset) const {
    auto camera = cameraDevice();
    // With a camera attached, only that camera's presets count.
    if (camera) return camera->supportsPreset(preset);
    // Without a camera any preset that some camera has is accepted.
    for (const auto& d : CaptureRegistry::shared()->devices(CaptureMediaType::Video))
        if (d->supportsPreset(preset)) return true;
    return false;
}

bool CaptureSession::setSessionPreset(const std::string& preset) {
    // canSetSessionPreset takes its own locks, so the check runs before m_mutex is taken here.
    if (!canSetSessionPreset(preset)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_preset = preset;
    return true;
}

std::shared_ptr<CaptureInput> CaptureSession::input(CaptureMediaType type) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& in : m_inputs)
        if (in->device()->hasMediaType(type)) return in;
    return nullptr;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureInput>& in) const {
    if (!in) return false;
    const auto& device = in->device();
    // A device with video counts as the camera; any other device counts as the microphone.
    const CaptureMediaType type =
        device->hasMediaType(CaptureMediaType::Video) ? CaptureMediaType::Video : CaptureMediaType::Audio;
    // A second camera is refused here because input(Video) already finds the first.
    if (input(type)) return false;  // one camera and one microphone at most
    // Only a camera must support the current preset; a microphone is accepted whatever the preset.
    return type == CaptureMediaType::Audio || device->supportsPreset(sessionPreset());
}

bool CaptureSession::addInput(const std::shared_ptr<CaptureInput>& in) {
    if (!canAddInput(in)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputs.push_back(in);
    return true;
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureInput>& in) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removes every entry equal to the pointer; nothing happens when it is absent.
    m_inputs.erase(std::remove(m_inputs.begin(), m_inputs.end(), in), m_inputs.end());
}

std::vector<std::shared_ptr<CaptureInput>> CaptureSession::inputs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inputs;
}

// An output may belong to one session only, and a session takes one output of each kind. The
// output's lock and the session's lock are taken one after the other, never together.
bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& out) const {
    if (!out) return false;
    {
        std::lock_guard<std::mutex> lock(out->m_sessionMutex);
        if (!out->m_session.expired()) return false;  // already in a session
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& o : m_outputs)
        if (o->kind() == out->kind()) return false;
    return true;
}

bool CaptureSession::addOutput(const std::shared_ptr<CaptureOutput>& out) {
    if (!canAddOutput(out)) return false;
    {
        std::lock_guard<std::mutex> lock(out->m_sessionMutex);
        // The output points back weakly, so it never keeps the session alive.
        out->m_session = weak_from_this();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputs.push_back(out);
    return true;
}

// The session link is cleared only when the output was in this session's list, so removing an
// output that belongs to another session leaves it attached there.
void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& out) {
    if (!out) return;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find(m_outputs.begin(), m_outputs.end(), out);
        if (it != m_outputs.end()) {
            m_outputs.erase(it);
            found = true;
        }
    }
    if (found) {
        std::lock_guard<std::mutex> lock(out->m_sessionMutex);
        out->m_session.reset();
    }
}

std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outputs;
}

// The cast relies on the outputs of the asked kind being data outputs; the callers here pass only
// VideoData or AudioData.
std::shared_ptr<CaptureDataOutput> CaptureSession::dataOutput(CaptureOutput::Kind kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& o : m_outputs)
        if (o->kind() == kind) return std::static_pointer_cast<CaptureDataOutput>(o);
    return nullptr;
}

std::shared_ptr<CaptureDevice> CaptureSession::cameraDevice() const {
    auto in = input(CaptureMediaType::Video);
    return in ? in->device() : nullptr;
}

CaptureFormat CaptureSession::currentFormat() const {
    auto camera = cameraDevice();
    return camera ? camera->format(sessionPreset()) : CaptureFormat{};
}

// With no camera 30. Otherwise the active maximum when one is set, else the camera's maximum
// capped at 30: maxFrameRate 60 gives 30, 24 gives 24.
int CaptureSession::frameRate() const {
    auto camera = cameraDevice();
    if (!camera) return 30;
    const int active = camera->activeMaxFrameRate();
    if (active > 0) return active;
    return std::min(30, camera->info().maxFrameRate);
}

// ---------------------------------------------------------------------------
// Running

void CaptureSession::startRunning() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Starting twice, or with no inputs, changes nothing.
    if (m_running) return;
    if (m_inputs.empty()) {
        ZAV_LOG_INFO("capture session: no inputs, not starting");
        return;
    }
    if (m_thread.joinable()) {
        // The thread of an earlier run is ending (its generation is over): joined here,
        // or by the worker pool when this is that thread.
        WorkerThread earlier = std::move(m_thread);
        // The lock is dropped for the join because the ending loop takes m_mutex to check its
        // generation.
        lock.unlock();
        earlier.join();
        lock.lock();
    }
    // The mode is read only here, so a change in the registry takes effect at the next start.
    m_stepped = CaptureRegistry::shared()->mode() == CaptureMode::Stepped;
    // A new generation makes loops and queued blocks of earlier runs compare unequal and stop.
    const uint64_t generation = ++m_generation;
    m_running = true;
    // The tone or sound file starts again from its first sample.
    m_audioSamples = 0;
    {
        // Every run shows a movie from its start.
        std::lock_guard<std::mutex> sourceLock(m_sourceMutex);
        m_videoSource.reset();
    }
    if (m_stepped) {
        // Stepped time starts at the clock's present and then moves only through deliverFrames.
        m_stepTime = captureClockNow();
        std::lock_guard<std::mutex> steppedLock(g_steppedMutex);
        auto& sessions = steppedSessions();
        sessions.erase(std::remove_if(sessions.begin(), sessions.end(), [](const auto& w) { return w.expired(); }),
                       sessions.end());
        sessions.push_back(weak_from_this());
    } else {
        // The thread gets a weak pointer and its generation, so it never owns the session between
        // frames.
        m_thread = WorkerThread([weak = weak_from_this(), generation] { realtimeLoop(weak, generation); });
    }
}

void CaptureSession::stopRunning() {
    // The thread is moved out under the lock and joined outside it, since the loop needs m_mutex
    // to notice it should stop; queued deliveries are then waited for.
    WorkerThread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return;
        m_running = false;
        ++m_generation;
        thread = std::move(m_thread);
    }
    m_changed.notify_all();
    thread.join();
    waitForDeliveries();
}

void CaptureSession::waitForDeliveries() {
    // A delivery queue cannot wait for the blocks queued on itself.
    SerialQueue* current = SerialQueue::current();
    for (const auto& kind : {CaptureOutput::Kind::VideoData, CaptureOutput::Kind::AudioData}) {
        auto out = dataOutput(kind);
        // Called on one of the delivery queues, the wait for m_inFlight would never end, so it
        // returns without waiting.
        if (out && current && out->sampleBufferCallbackQueue() == current) return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // Each dispatched block takes m_inFlight back down and notifies, so this returns once every
    // queued delivery has run.
    m_changed.wait(lock, [&] { return m_inFlight == 0; });
}

void CaptureSession::dispatch(const std::shared_ptr<CaptureDataOutput>& output, std::shared_ptr<SampleBuffer> sample,
                              const std::shared_ptr<Pending>& pending, uint64_t generation) {
    SerialQueue* queue = output->sampleBufferCallbackQueue();
    if (!queue || !output->sampleBufferDelegate()) {  // nobody takes it: released at once
        pending->release();
        return;
    }
    const bool video = output->kind() == CaptureOutput::Kind::VideoData;
    // The buffer given out is tracked: when the last holder lets go, pending is released.
    std::shared_ptr<SampleBuffer> tracked(sample.get(), [sample, pending](SampleBuffer*) mutable {
        sample.reset();
        pending->release();
    });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before the block is queued, so waitForDeliveries cannot miss it.
        ++m_inFlight;
    }
    // Counts video blocks queued and not yet finished; deliverVideo reads it to drop late frames.
    if (video) ++m_videoWaiting;
    std::weak_ptr<CaptureSession> weakSelf = weak_from_this();
    queue->async([weakSelf, output, tracked = std::move(tracked), generation, video]() mutable {
        auto self = weakSelf.lock();
        bool current = false;
        if (self) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            // A block from a stopped or restarted run drops its buffer without calling the
            // delegate.
            current = self->m_running && self->m_generation == generation;
        }
        if (current) {
            if (auto delegate = output->sampleBufferDelegate()) delegate->captureOutput(*output, tracked);
        }
        // The block's own copy goes first, so from here only the delegate's copies keep Pending
        // unreleased.
        tracked.reset();
        if (self) {
            if (video) --self->m_videoWaiting;
            std::lock_guard<std::mutex> lock(self->m_mutex);
            --self->m_inFlight;
            self->m_changed.notify_all();
        }
    });
}

// Null when there is no video output or camera, when the frame is dropped, or when it cannot be
// made; otherwise the Pending for the delivered buffer.
std::shared_ptr<CaptureSession::Pending> CaptureSession::deliverVideo(uint64_t generation, MediaTime pts,
                                                                      MediaTime duration, bool dropIfBusy) {
    auto out = std::static_pointer_cast<CaptureVideoDataOutput>(dataOutput(CaptureOutput::Kind::VideoData));
    auto camera = cameraDevice();
    if (!out || !camera) return nullptr;
    // The index moves on even for dropped frames: when frame 5 is dropped, the next pattern frame
    // is 6.
    const uint32_t index = m_frameIndex++;
    // Only the realtime loop asks to drop, and only while an earlier video block is still queued
    // on an output that discards late frames.
    if (dropIfBusy && out->alwaysDiscardsLateVideoFrames() && m_videoWaiting.load() > 0) {
        ++m_dropped;
        return nullptr;
    }
    const CaptureFormat format = currentFormat();
    const PatternSettings settings = patternSettings(*camera);
    std::shared_ptr<PixelBuffer> pixels;
    if (auto movie = videoSource(*camera)) {
        pixels = movie->nextFrame(format.videoWidth, format.videoHeight, settings);
    } else {
        // The pattern source is rebuilt only when the format's size changes, as after a preset
        // change.
        if (!m_pattern || m_pattern->width() != format.videoWidth || m_pattern->height() != format.videoHeight)
            m_pattern = std::make_shared<PatternSource>(format.videoWidth, format.videoHeight);
        pixels = m_pattern->makeFrame(settings, index);
    }
    auto sample = pixels ? SampleBuffer::createImage(pixels, pts, duration) : nullptr;
    if (!sample) {
        ZAV_LOG_ERROR("capture session: frame %u could not be made", index);
        return nullptr;
    }
    auto pending = std::make_shared<Pending>();
    dispatch(out, std::move(sample), pending, generation);
    return pending;
}

std::shared_ptr<CaptureSession::Pending> CaptureSession::deliverAudio(uint64_t generation, MediaTime pts,
                                                                      int frames) {
    auto out = dataOutput(CaptureOutput::Kind::AudioData);
    // A chunk of zero or fewer frames delivers nothing.
    if (!out || !input(CaptureMediaType::Audio) || frames <= 0) return nullptr;
    // A copy, which holds its own reference to the decoded file for the rest of this call.
    const CaptureAudioConfig audio = CaptureRegistry::shared()->audio();
    auto pcm = audio.file ? audio.file->samples(m_audioSamples, frames)
                          : makeTone(audio.toneFrequency, audio.sampleRate, audio.channels, m_audioSamples, frames);
    // The position moves on so the next chunk continues where this one ended.
    m_audioSamples += frames;
    // Two bytes per 16-bit value: 1600 values make 3200 bytes.
    std::vector<uint8_t> bytes(pcm.size() * sizeof(int16_t));
    std::memcpy(bytes.data(), pcm.data(), bytes.size());
    auto sample = SampleBuffer::createPCM(AudioSampleFormat::S16, audio.sampleRate, audio.channels, std::move(bytes),
                                          pts);
    if (!sample) return nullptr;
    auto pending = std::make_shared<Pending>();
    dispatch(out, std::move(sample), pending, generation);
    return pending;
}

// Opened on first use and reopened when the camera's path differs. startRunning resets it, so each
// run shows the movie from its start. A failed open leaves it null, so the next call tries again.
std::shared_ptr<VideoFileSource> CaptureSession::videoSource(const CaptureDevice& camera) {
    const std::string& path = camera.info().videoFile;
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    if (path.empty()) return nullptr;
    if (!m_videoSource || m_videoSourcePath != path) {
        std::string error;
        m_videoSource = VideoFileSource::open(path, &error);
        m_videoSourcePath = path;
        if (!m_videoSource) ZAV_LOG_ERROR("capture session: %s", error.c_str());
    }
    return m_videoSource;
}

std::vector<uint8_t> CaptureSession::stillPicture(const CaptureDevice& camera, int width, int height,
                                                  const PatternSettings& settings, uint32_t frameIndex) {
    // The still shows the movie's current picture when the camera has one, else the pattern for
    // the given frame index.
    if (auto movie = videoSource(camera)) return movie->currentPictureRGBA(width, height, settings);
    return makePatternRGBA(width, height, settings, frameIndex);
}

void CaptureSession::realtimeLoop(const std::weak_ptr<CaptureSession>& weak, uint64_t generation) {
    auto next = std::chrono::steady_clock::now();
    MediaTime audioStart = MediaTime::invalid();
    const int sampleRate = CaptureRegistry::shared()->audio().sampleRate;
    for (;;) {
        // The session is held for one frame at a time: once every owner has let go, the
        // loop ends (and when this was the last reference, the session ends here).
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            if (!self->m_running || self->m_generation != generation) return;
        }
        const int rate = self->frameRate();
        const MediaTime pts = captureClockNow();
        self->deliverVideo(generation, pts, MediaTime::make(1, rate), true);
        // Sound positions are offsets from the first frame's time.
        if (!audioStart.isValid()) audioStart = pts;
        // The sound up to the end of this frame on the capture clock, continuing the previous
        // chunk: a microphone does not stop while this thread waits for the processor, so
        // after a late turn the chunk covers the whole wait and sound keeps the picture's time.
        // After a wait of more than a second the sound before its last second is lost, as a
        // microphone's buffers would be: the chunk starts later and keeps its time.
        const int64_t wanted = (pts + MediaTime::make(1, rate) - audioStart).convertScale(sampleRate).value;
        // At 30 fps and 48000 Hz the first frame wants 1600 samples and delivers all of them; the
        // next wants 3200 and delivers 1600. After a 2 s stall wanted is near 100000, so the
        // position jumps to wanted minus 48000 and one second, 48000 samples, is delivered.
        self->m_audioSamples = std::max(self->m_audioSamples, wanted - sampleRate);
        const MediaTime audioTime = audioStart + MediaTime::make(self->m_audioSamples, sampleRate);
        self->deliverAudio(generation, audioTime, int(wanted - self->m_audioSamples));
        // Integer nanoseconds per frame: 33333333 at 30 fps. Adding to the previous deadline, not
        // to now, keeps the average rate.
        next += std::chrono::nanoseconds(1000000000LL / rate);
        const auto now = std::chrono::steady_clock::now();
        if (next < now - std::chrono::milliseconds(100)) next = now;  // fell far behind: do not race to catch up
        std::unique_lock<std::mutex> lock(self->m_mutex);
        // Sleeps until the deadline, or wakes early when a stop, restart or destruction notifies
        // m_changed.
        self->m_changed.wait_until(lock, next,
                                   [&] { return !self->m_running || self->m_generation != generation; });
    }
}

bool CaptureSession::deliverFrames(int n, std::chrono::milliseconds timeout) {
    // Serializes callers so two steppers cannot interleave frames or move the stepped time twice.
    std::lock_guard<std::mutex> stepLock(m_stepMutex);
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // False at once unless this session is running in stepped mode.
        if (!m_running || !m_stepped) return false;
        generation = m_generation;
    }
    const int sampleRate = CaptureRegistry::shared()->audio().sampleRate;
    for (int k = 0; k < n; ++k) {
        const int rate = frameRate();
        MediaTime pts;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running || m_generation != generation) return false;
            pts = m_stepTime;
        }
        auto video = deliverVideo(generation, pts, MediaTime::make(1, rate), false);
        // Each frame's video must be let go of before its sound goes out; a timeout ends the whole
        // call with false.
        if (video && !video->wait(timeout)) return false;
        // The sound covering this frame: from pts for 1/rate seconds.
        const int frames = int(std::llround(double(sampleRate) / rate));
        auto audio = deliverAudio(generation, pts, frames);
        if (audio && !audio->wait(timeout)) return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Time moves by one frame only after both buffers of the frame are released.
        m_stepTime = m_stepTime + MediaTime::make(1, rate);
    }
    return true;
}

// Strong references to the stepped sessions still alive and running; expired or stopped entries
// are skipped, not removed.
std::vector<std::shared_ptr<CaptureSession>> CaptureSession::runningSteppedSessions() {
    std::vector<std::shared_ptr<CaptureSession>> result;
    std::lock_guard<std::mutex> lock(g_steppedMutex);
    for (const auto& w : steppedSessions())
        if (auto s = w.lock())
            if (s->isRunning()) result.push_back(s);
    return result;
}

}  // namespace platform
