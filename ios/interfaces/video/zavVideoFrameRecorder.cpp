// The offline video re-encoder: reads a movie's frames and sound on two threads of its own, converts and
// filters each frame synchronously on its GL queue and hands it to the frame recorder's movie writer (offline
// mode, so nothing is dropped); sound goes to the writer as it is read.

#include "ios/interfaces/video/zavVideoFrameRecorder.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cmath>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "source/filters/zavBlendFilters.h"
#include "platform/media/zavExportSession.h"
#include "source/common/zavGLFunctions.h"
#include "platform/image/zavImageIO.h"
#include "platform/media/zavKeptAudio.h"
#include "platform/media/zavKeptTracks.h"
#include "source/common/zavLog.h"
#include "platform/image/zavPlatformImage.h"
#include "ios/interfaces/core/zavAppImage.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "ios/interfaces/core/zavImageOrientation.h"
#include "ios/interfaces/core/zavImageTextures.h"
#include "ios/interfaces/host/zavHostSources.h"
#include "ios/interfaces/movie/zavVideoFramePlanes.h"
#include "ios/interfaces/movie/zavVideoSettings.h"

namespace ZAV {

using platform::MediaTime;

namespace {
std::atomic<double> g_fpsLimit{0.0};
// A configured range's times are kept to the microsecond.
constexpr int32_t kRangeTimescale = 1000000;

double absoluteNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A time range counts (only its part of the movie is read) when it lasts more than this many
// seconds; a shorter one, or none, reads the whole movie.
constexpr double kRangeCountsAboveSeconds = 0.1;

// Played at actual speed, a frame read sooner after the one before than the time between
// them in the movie (its lead) sleeps this share of the difference, a tenth, not all of it.
constexpr double kShareOfTheLeadWaited = 0.1;

// The re-encoder whose video reading thread the calling thread is.
thread_local const ZAVVideoFrameRecorder* tReading = nullptr;

// Half away from zero, in single precision.
int roundHalfAway(float v) { return static_cast<int>(std::round(v)); }

// Whether a part of the movie is read: a range counts when it lasts more than
// kRangeCountsAboveSeconds (a shorter one gives the whole movie).
bool readsPart(const platform::MediaTimeRange& range) {
    return range.start.isNumeric() && range.duration.isNumeric() &&
           range.duration.seconds() > kRangeCountsAboveSeconds;
}
}  // namespace

std::shared_ptr<ZAVVideoFrameRecorder> ZAVVideoFrameRecorder::initWithContext(
    const std::shared_ptr<ZAVSharedGLContext>& context) {
    std::shared_ptr<ZAVVideoFrameRecorder> recorder(new ZAVVideoFrameRecorder());
    recorder->initRenderer(context);
    recorder->setShouldPassthroughAudio(false);
    recorder->m_mute = false;
    // The views and tools end a re-encoding at the highest quality: it is encoded at it.
    recorder->setFinalQuality(platform::kExportPresetHighestQuality);
    return recorder;
}

ZAVVideoFrameRecorder::~ZAVVideoFrameRecorder() { clear(); }

std::shared_ptr<ZAVVideoFrameRecorder> ZAVVideoFrameRecorder::self() {
    return std::static_pointer_cast<ZAVVideoFrameRecorder>(shared_from_this());
}

double ZAVVideoFrameRecorder::fpsLimit() { return g_fpsLimit.load(); }
void ZAVVideoFrameRecorder::setFPSLimit(double limit) { g_fpsLimit.store(limit); }

platform::MediaTimeRange ZAVVideoFrameRecorder::timeRange() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_timeRange;
}

void ZAVVideoFrameRecorder::setTimeRange(const platform::MediaTimeRange& range) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_timeRange = range;
}

platform::Size ZAVVideoFrameRecorder::videoResolution() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_videoResolution;
}

std::shared_ptr<ZAVVideoFrameRecorderDelegate> ZAVVideoFrameRecorder::videoFrameRecorderDelegate() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_delegate.lock();
}

void ZAVVideoFrameRecorder::setVideoFrameRecorderDelegate(std::weak_ptr<ZAVVideoFrameRecorderDelegate> delegate) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_delegate = std::move(delegate);
}

std::shared_ptr<platform::AssetReader> ZAVVideoFrameRecorder::videoAssetReader() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_reader;
}

ZAVVideoFrameRecorder::SideTracks ZAVVideoFrameRecorder::sideTracks() const {
    std::shared_ptr<platform::Asset> asset;
    platform::MediaTimeRange range;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        asset = m_videoAsset;
        range = m_timeRange;
    }
    SideTracks tracks;
    if (!asset) return tracks;
    if (!m_mute) tracks.sound = platform::keptSoundTracks(*asset);
    if (!readsPart(range)) {
        tracks.subtitles = platform::keptSubtitleTracks(*asset);
        tracks.timecode = platform::keptTimecodeTrack(*asset);
        tracks.chapters = asset->chapters();
    }
    return tracks;
}

platform::MediaTime ZAVVideoFrameRecorder::duration() const {
    std::shared_ptr<platform::Asset> asset;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        asset = m_videoAsset;
    }
    return asset ? asset->duration() : MediaTime::zero();
}

void ZAVVideoFrameRecorder::setMaskTextureRatio(float ratio) {
    const platform::Size r = videoResolution();
    if (r.width >= 1 && r.height >= 1)
        ZAVFrameRenderer::setMaskTextureRatio(static_cast<float>(r.width / r.height) / ratio);
    else
        ZAVFrameRenderer::setMaskTextureRatio(ratio);
}

// ---------------------------------------------------------------------------
// Set-up

void ZAVVideoFrameRecorder::setupWithURL(const std::string& url, SetupCompletion completion) {
    const std::string path = zavHostFilePath(url, ZAVHostPathRule::Source);
    if (path.empty()) {
        if (completion) completion(false);
        return;
    }
    auto asset = platform::Asset::create(path, true);
    std::weak_ptr<ZAVVideoFrameRecorder> weak = self();
    asset->loadValuesAsynchronously({"tracks"}, [weak, asset, completion] {
        auto recorder = weak.lock();
        if (!recorder || asset->statusOfValue("tracks") != platform::KeyValueStatus::Loaded) {
            if (completion) completion(false);
            return;
        }
        recorder->setupWithAsset(asset, completion);
    });
}

void ZAVVideoFrameRecorder::setupWithAsset(std::shared_ptr<platform::Asset> asset, SetupCompletion completion) {
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        m_videoAsset = asset;
    }
    if (!asset) {
        if (completion) completion(false);
        return;
    }
    const auto tracks = asset->tracksWithMediaType(platform::MediaType::Video);
    if (tracks.empty()) {
        // Nothing to re-encode: say so rather than wait.
        if (completion) completion(false);
        return;
    }
    auto track = tracks.front();
    auto recorder = self();
    track->loadValuesAsynchronously({"preferredTransform"}, [recorder, track, completion] {
        platform::ErrorPtr error;
        if (track->statusOfValue("preferredTransform", &error) != platform::KeyValueStatus::Loaded) {
            ZAV_LOG_INFO("Get video transform failed: %s", error ? error->description().c_str() : "(null)");
            if (completion) completion(false);
            return;
        }
        const platform::AffineTransform t = track->preferredTransform();
        const double angle = std::atan2(t.b, t.a);
        ZAV_LOG_INFO("The video preferred rotation: %g", angle);
        if (auto context = recorder->sharedContext()) {
            context->syncProcessingQueue([&] {
                context->makeCurrent();
                if (ZAVVideoHandlerCV* handler = recorder->getVideoHandler()) {
                    if (TextureDrawerYUV* drawer = handler->yuvDrawer()) drawer->setRotation(static_cast<float>(angle));
                    recorder->setReverseTargetSize(std::fabs(std::sin(angle)) > 0.1);
                    handler->setReverseTargetSize(recorder->reverseTargetSize());
                }
            });
        }
        platform::Size size = track->naturalSize();
        if (recorder->reverseTargetSize()) std::swap(size.width, size.height);
        {
            std::lock_guard<std::mutex> lock(recorder->m_fieldsMutex);
            recorder->m_videoResolution = size;
        }
        if (auto d = recorder->videoFrameRecorderDelegate(); d && d->respondsToVideoResolutionChanged())
            d->videoResolutionChanged(size);
        if (completion) completion(true);
    });
}

void ZAVVideoFrameRecorder::startRecording(const std::string& outputPath) {
    startRecording(outputPath, videoResolution(), nlohmann::json());
}

void ZAVVideoFrameRecorder::startRecording(const std::string& outputPath, platform::Size size,
                                           const nlohmann::json& outputSetting) {
    nlohmann::json settings = outputSetting.is_object() ? outputSetting : nlohmann::json::object();
    settings[kZAVEncodingLiveVideoKey] = false;
    // The movie keeps every sound track's channels and rate (as the reader delivers them),
    // the subtitles and the timecode.
    const SideTracks side = sideTracks();
    auto kept = [](const std::shared_ptr<platform::AssetTrack>& track) {
        const auto descriptions = track->formatDescriptions();
        return platform::keptAACSettings(descriptions.empty() ? nullptr : descriptions.front());
    };
    std::optional<platform::AudioSettings> audio;
    RecordingTracks tracks;
    for (size_t k = 0; k < side.sound.size(); ++k) {
        if (k == 0)
            audio = kept(side.sound[k]);
        else
            tracks.moreSound.push_back(kept(side.sound[k]));
        tracks.soundLabels.push_back(platform::labelsOf(*side.sound[k]));
    }
    for (const auto& subtitles : side.subtitles) {
        const auto descriptions = subtitles->formatDescriptions();
        tracks.subtitles.push_back(descriptions.empty() ? nullptr : descriptions.back());
        tracks.subtitleLabels.push_back(platform::labelsOf(*subtitles));
    }
    tracks.chapters = side.chapters;
    if (side.timecode) {
        tracks.timecode = side.timecode->timecode();
        tracks.timecodeRate = side.timecode->nominalFrameRate();
    }
    setRecordingAudioSettings(audio);
    setRecordingTracks(std::move(tracks));
    ZAVFrameRecorder::startRecording(outputPath, size, settings);
    // The movie starts where the reading does, with its sound there, before its picture
    // when the picture starts later.
    const platform::MediaTimeRange range = timeRange();
    if (auto writer = videoWriter()) writer->setTimelineStart(readsPart(range) ? range.start : MediaTime::zero());
}

// ---------------------------------------------------------------------------
// Reading

void ZAVVideoFrameRecorder::start() {
    bool hasAsset;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        hasAsset = static_cast<bool>(m_videoAsset);
    }
    if (!hasAsset) {
        ZAV_LOG_ERROR_TIGHT("Error: The player should be setup before start!!!");
        if (auto d = videoFrameRecorderDelegate()) d->videoReadingComplete(nullptr);
        return;
    }
    startRunloop();
}

std::shared_ptr<platform::AssetReader> ZAVVideoFrameRecorder::createAssetReader(
    std::shared_ptr<platform::AssetReaderOutput>* video, std::vector<SideOutput>* sides) {
    std::shared_ptr<platform::Asset> asset;
    platform::MediaTimeRange range;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        asset = m_videoAsset;
        range = m_timeRange;
    }
    auto reader = platform::AssetReader::create(asset);
    if (!reader) return nullptr;
    if (readsPart(range)) reader->setTimeRange(range);
    const auto videoTracks = asset->tracksWithMediaType(platform::MediaType::Video);
    if (!videoTracks.empty()) {
        platform::AssetReaderOutputSettings settings;
        settings.pixelFormat = platform::kPixelFormat420v;
        auto output = platform::AssetReaderTrackOutput::create(videoTracks.front(), settings);
        if (output) {
            output->setAlwaysCopiesSampleData(false);
            if (reader->canAddOutput(output)) {
                reader->addOutput(output);
                *video = output;
            }
        }
    }
    // The writer's tracks: the first sound track is its track 0, the other sound tracks
    // follow from 1, then the subtitles (the order startRecording gave it).
    const SideTracks side = sideTracks();
    auto add = [&](const std::shared_ptr<platform::AssetTrack>& track,
                   std::optional<platform::AssetReaderOutputSettings> settings, size_t writerTrack) {
        auto output = platform::AssetReaderTrackOutput::create(track, settings);
        if (!output) return;
        output->setAlwaysCopiesSampleData(false);
        if (!reader->canAddOutput(output)) return;
        reader->addOutput(output);
        sides->push_back({output, writerTrack});
    };
    for (size_t k = 0; k < side.sound.size(); ++k) {
        std::optional<platform::AssetReaderOutputSettings> settings;
        if (!shouldPassthroughAudio()) {
            platform::AssetReaderOutputSettings pcm;
            const auto descriptions = side.sound[k]->formatDescriptions();
            if (!descriptions.empty() && descriptions.front()) {
                const platform::AudioSettings kept = platform::keptAACSettings(descriptions.front());
                pcm.sampleRate = static_cast<int>(kept.sampleRate);
                pcm.channelCount = kept.channelCount;
                ZAV_LOG_INFO("Audio sampe rate: %g, chennel per frame: %d\n", descriptions.front()->sampleRate(),
                             descriptions.front()->channelCount());
            }
            settings = pcm;
        }
        add(side.sound[k], settings, k);
    }
    const size_t firstSubtitleTrack = side.sound.empty() ? 1 : side.sound.size();
    for (size_t k = 0; k < side.subtitles.size(); ++k) add(side.subtitles[k], std::nullopt, firstSubtitleTrack + k);
    return reader;
}

void ZAVVideoFrameRecorder::startRunloop() {
    std::shared_ptr<platform::AssetReaderOutput> video;
    std::vector<SideOutput> sides;
    auto reader = createAssetReader(&video, &sides);
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        m_prevFrameTime = MediaTime::zero();
        m_prevActualFrameTime = absoluteNow();
        m_procFrameTime = MediaTime::zero();
        m_framesKept = 0;
        m_framesRead = 0;
        m_readEnd = MediaTime::invalid();
        m_readingError.reset();
        m_reader = reader;
    }
    m_stopReading = false;
    if (!reader || !video || !reader->startReading()) {
        ZAV_LOG_ERROR("Reading video failed!");
        // Why, for the owner: the reader's reason (a decoder that could not be opened).
        platform::ErrorPtr error = reader ? reader->error() : nullptr;
        if (!error)
            error = platform::makeMediaError(platform::kMediaErrorDecodeFailed,
                                             video ? "the movie could not be opened for reading"
                                                   : "the movie's video could not be opened for reading");
        {
            std::lock_guard<std::mutex> lock(m_fieldsMutex);
            m_readingError = error;
        }
        // The owner hears that this run ends, instead of waiting for ever.
        if (auto d = videoFrameRecorderDelegate()) d->videoReadingComplete(nullptr);
        return;
    }
    auto recorder = self();
    // The threads of an earlier run have ended their loops: joined here (or, on one of
    // them, by the worker pool) before this run's threads take their place.
    platform::WorkerThread earlierVideo, earlierAudio;
    {
        std::lock_guard<std::mutex> lock(m_loopMutex);
        earlierVideo = std::move(m_videoThread);
        earlierAudio = std::move(m_audioThread);
    }
    earlierVideo.join();
    earlierAudio.join();
    std::unique_lock<std::mutex> lock(m_loopMutex);
    m_videoLoopRunning = true;
    ++m_readingThreads;
    m_audioLoopRunning = !sides.empty();
    // Each thread holds the re-encoder; the last reference may be let go on it, and the
    // worker pool then joins it.
    try {
        if (m_audioLoopRunning)
            m_audioThread = platform::WorkerThread(
                [recorder, reader, sides = std::move(sides)] { recorder->audioRunLoop(reader, sides); });
        m_videoThread = platform::WorkerThread([recorder, reader, video] { recorder->videoRunloop(reader, video); });
    } catch (const std::system_error& e) {
        // No video thread: this run ends here, as the video thread would have ended it
        // (a sound thread that did start stops at once and tells its end).
        if (!m_audioThread.joinable()) m_audioLoopRunning = false;
        m_videoLoopRunning = false;
        --m_readingThreads;
        lock.unlock();
        m_loopEnded.notify_all();
        stopWithError(platform::makeMediaError(platform::kMediaErrorUnknown,
                                               std::string("the movie's reading could not start: ") + e.what()));
        reader->cancelReading();
        waitForLoopEnd(m_audioLoopRunning);
        if (auto d = videoFrameRecorderDelegate()) d->videoReadingComplete(nullptr);
    }
}

void ZAVVideoFrameRecorder::loopEnded(std::atomic<bool>& running) {
    {
        std::lock_guard<std::mutex> lock(m_loopMutex);
        running = false;
    }
    m_loopEnded.notify_all();
}

void ZAVVideoFrameRecorder::waitForLoopEnd(const std::atomic<bool>& running) {
    std::unique_lock<std::mutex> lock(m_loopMutex);
    m_loopEnded.wait(lock, [&] { return !running.load(); });
}

bool ZAVVideoFrameRecorder::writerFailed() const {
    auto writer = videoWriter();
    auto asset = writer ? writer->assetWriter() : nullptr;
    return asset && asset->status() == platform::AssetWriterStatus::Failed;
}

void ZAVVideoFrameRecorder::videoRunloop(std::shared_ptr<platform::AssetReader> reader,
                                         std::shared_ptr<platform::AssetReaderOutput> output) {
    tReading = this;
    ZAV_LOG_INFO("videoRunloop start...\n");
    while (!m_stopReading && reader->status() == platform::AssetReaderStatus::Reading && !writerFailed()) {
        // A frame's filtering that runs out of memory (or cannot start a thread) ends the
        // run with that reason, as a failed read does; the reading itself reports its own.
        try {
            if (!readNextVideoFrame(reader, output)) break;
        } catch (const std::bad_alloc&) {
            stopWithError(platform::makeMediaError(platform::kMediaErrorUnknown, "filtering a frame ran out of memory"));
        } catch (const std::exception& e) {
            stopWithError(platform::makeMediaError(platform::kMediaErrorUnknown,
                                                   std::string("filtering a frame failed: ") + e.what()));
        }
    }
    stopForFailedVideo(reader);
    // No more frames come: sound still waiting for a first one stops waiting. The picture
    // lasts until the end of the frames read, the last one kept shown over those left out.
    if (auto writer = videoWriter()) {
        MediaTime readEnd;
        {
            std::lock_guard<std::mutex> lock(m_fieldsMutex);
            readEnd = m_readEnd;
        }
        if (readEnd.isNumeric()) writer->endPictureAt(readEnd);
        writer->setVideoEncodingOver(true);
    }
    waitForLoopEnd(m_audioLoopRunning);
    const bool completed = !m_stopReading && reader->status() == platform::AssetReaderStatus::Completed &&
                           !writerFailed();
    loopEnded(m_videoLoopRunning);
    ZAV_LOG_INFO("videoRunloop ended...\n");
    if (auto d = videoFrameRecorderDelegate()) d->videoReadingComplete(completed ? self() : nullptr);
    {
        std::lock_guard<std::mutex> lock(m_loopMutex);
        --m_readingThreads;
    }
    m_loopEnded.notify_all();
    tReading = nullptr;
}

void ZAVVideoFrameRecorder::stopForFailedVideo(const std::shared_ptr<platform::AssetReader>& reader) {
    platform::ErrorPtr error;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        if (m_stopReading) return;  // stopped from outside: not a failure of the movie
        if (reader->status() == platform::AssetReaderStatus::Failed)
            error = reader->error();
        else if (m_framesRead == 0)
            error = platform::makeMediaError(platform::kMediaErrorDecodeFailed,
                                             "no frame of the video could be decoded");
        if (!error) return;
    }
    stopWithError(error);
}

void ZAVVideoFrameRecorder::stopWithError(const platform::ErrorPtr& error) {
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        if (m_readingError) return;  // the first failure is the reason
        m_readingError = error;
    }
    ZAV_LOG_ERROR("Reading video failed: %s", error->message.c_str());
    // The sound must not wait for frames that will never come.
    m_stopReading = true;
    if (auto writer = videoWriter()) writer->setVideoEncodingOver(true);
}

platform::ErrorPtr ZAVVideoFrameRecorder::readingError() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_readingError;
}

std::string ZAVVideoFrameRecorder::stopReason() const {
    auto writer = videoWriter();
    auto assetWriter = writer ? writer->assetWriter() : nullptr;
    if (platform::ErrorPtr error = assetWriter ? assetWriter->error() : nullptr)
        return "the movie could not be written: " + error->message;
    if (platform::ErrorPtr error = readingError())
        return (error->code == platform::kMediaErrorDecodeFailed ? "the movie could not be read through: "
                                                                  : "the movie could not be filtered: ") +
               error->message;
    return "the movie's reading stopped before its end";
}

void ZAVVideoFrameRecorder::audioRunLoop(std::shared_ptr<platform::AssetReader> reader,
                                         std::vector<SideOutput> sides) {
    ZAV_LOG_INFO("audioRunLoop start...\n");
    // Each output's next sample, read ahead; the earliest of them goes to the writer next.
    std::vector<std::shared_ptr<platform::SampleBuffer>> next(sides.size());
    std::vector<bool> exhausted(sides.size(), false);
    // The reader completes with its last output, while samples read ahead may still wait here.
    auto reading = [&] {
        const platform::AssetReaderStatus status = reader->status();
        return status == platform::AssetReaderStatus::Reading || status == platform::AssetReaderStatus::Completed;
    };
    // Sound that runs out of memory on its way to the writer ends the run with that reason.
    try {
        while (!m_stopReading && reading() && !writerFailed()) {
            size_t earliest = sides.size();
            for (size_t k = 0; k < sides.size(); ++k) {
                if (!next[k] && !exhausted[k]) {
                    next[k] = sides[k].output->copyNextSampleBuffer();
                    exhausted[k] = !next[k];
                }
                if (next[k] && (earliest == sides.size() || next[k]->outputPresentationTimeStamp() <
                                                                next[earliest]->outputPresentationTimeStamp()))
                    earliest = k;
            }
            if (earliest == sides.size()) break;  // every side track is read
            if (isRecording())
                if (auto writer = videoWriter()) writer->processTrackBuffer(sides[earliest].writerTrack, next[earliest]);
            next[earliest].reset();
        }
        auto writer = videoWriter();
        if (writer && !writer->audioEncodingOver() && !writerFailed()) {
            if (auto context = sharedContext()) {
                context->syncProcessingQueue([&] {
                    if (auto input = writer->assetAudioInput()) input->markAsFinished();
                    for (const auto& input : writer->addedTrackInputs()) input->markAsFinished();
                    writer->setAudioEncodingOver(true);
                });
            }
        }
    } catch (const std::bad_alloc&) {
        stopWithError(platform::makeMediaError(platform::kMediaErrorUnknown, "passing on the sound ran out of memory"));
    } catch (const std::exception& e) {
        stopWithError(platform::makeMediaError(platform::kMediaErrorUnknown,
                                               std::string("passing on the sound failed: ") + e.what()));
    }
    loopEnded(m_audioLoopRunning);
    ZAV_LOG_INFO("audioRunLoop ended...\n");
}

bool ZAVVideoFrameRecorder::readNextVideoFrame(const std::shared_ptr<platform::AssetReader>& reader,
                                               const std::shared_ptr<platform::AssetReaderOutput>& output) {
    if (reader->status() != platform::AssetReaderStatus::Reading) return false;
    auto sample = output->copyNextSampleBuffer();
    if (!sample) return false;  // the track is exhausted
    const MediaTime t = sample->outputPresentationTimeStamp();
    const MediaTime duration = sample->duration();
    if (t.isNumeric()) {
        const MediaTime end = duration.isNumeric() && duration > MediaTime::zero() ? t + duration : t;
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        if (!m_readEnd.isNumeric() || end > m_readEnd) m_readEnd = end;
    }
    const double limit = g_fpsLimit.load();
    if (limit > 0.0) {
        // By time t at most floor((t - s) x limit) + 1 frames are kept, s being where
        // the reading starts (the range's start when a range is read), so that a
        // part of a movie is thinned from its own first frame. The epsilon keeps
        // frames whose time x limit lands a hair under a whole number.
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        const double start = readsPart(m_timeRange) ? m_timeRange.start.seconds() : 0.0;
        const int64_t n = static_cast<int64_t>(std::floor((t.seconds() - start) * limit + 1e-6));
        if (m_framesKept > n) return true;  // skipped
        ++m_framesKept;
    }
    if (m_playAtActualSpeed) {
        double lead, elapsed;
        {
            std::lock_guard<std::mutex> lock(m_fieldsMutex);
            lead = (t - m_prevFrameTime).seconds();
            elapsed = absoluteNow() - m_prevActualFrameTime;
        }
        if (lead > elapsed) usleep(static_cast<useconds_t>((lead - elapsed) * 1000000.0 * kShareOfTheLeadWaited));
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        m_prevFrameTime = t;
        m_prevActualFrameTime = absoluteNow();
    }
    processVideoFrame(sample->imageBuffer(), t, duration);
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_procFrameTime = t;
    ++m_framesRead;
    return true;
}

void ZAVVideoFrameRecorder::processVideoFrame(const std::shared_ptr<platform::PixelBuffer>& buffer,
                                              const MediaTime& time, const MediaTime& duration) {
    auto context = sharedContext();
    if (!context || !buffer) return;
    bool report = false;
    bool undrawn = false, outOfMemory = false;  // the frame could not be drawn, and whether GL ran out of memory
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        ZAVVideoHandlerCV* handler = getVideoHandler();
        if (!handler) return;
        zavTakeGLOutOfMemory();  // what an earlier frame said is no part of this one
        std::unique_lock<std::mutex> lock(renderLock());
        handler->setChromaNearest(writesFramesAsRead(*handler, *buffer));
        auto writer = isRecording() ? videoWriter() : nullptr;
        // Frames the writer takes as they are made are made in two textures in turn: the
        // writer reads one back while the next is made.
        const bool inTurn = writer && !m_enableBackgroundBlurring;
        handler->setKeepsPreviousResult(inTurn);
        // Frames written as read, at the movie's size: the look draws them coded, two pixels
        // a fragment, and the writer reads them back as they are (no planes pass).
        if (inTurn && writesFramesAsRead(*handler, *buffer) &&
            writer->takesCodedPairs(platform::Size{double(buffer->width()), double(buffer->height())})) {
            GLfloat coding[3][4];
            ZAVVideoFramePlanes::coding(coding);
            if (const GLuint pairs = handler->processFrameAsCodedPairs(buffer, coding)) {
                report = true;
                glFinish();  // the writer reads the texture from its own context
                writer->processCodedPairs(pairs, time, true, duration);
                return;
            }
        }
        if (!handler->processFrameWithPixelBuffer(buffer)) {
            undrawn = true;
            outOfMemory = zavTakeGLOutOfMemory();
            return;
        }
        report = true;
        if (writer) {
            if (!m_enableBackgroundBlurring) {
                glFinish();  // the writer reads the texture from its own context
                writer->processFrameWithTexture(handler->targetTexture(), time, inTurn, duration,
                                                platform::Size{double(handler->width()), double(handler->height())});
            } else {
                report = blurStep(handler->targetTexture(), time, duration, writer);
            }
        }
    });
    if (undrawn) {
        // A frame left out would cut the movie short without a word: the run ends with why.
        const std::string size = std::to_string(buffer->width()) + "x" + std::to_string(buffer->height());
        stopWithError(platform::makeMediaError(
            platform::kMediaErrorUnknown,
            outOfMemory ? "filtering a " + size + " frame on the GL renderer ran out of memory"
                        : "filtering a frame failed: the GL renderer could not draw a " + size + " frame"));
    }
    if (report)
        if (auto d = updateDelegate()) d->frameUpdated();
}

bool ZAVVideoFrameRecorder::writesFramesAsRead(const ZAVVideoHandlerCV& handler,
                                               const platform::PixelBuffer& frame) const {
    if (!isRecording() || m_enableBackgroundBlurring) return false;
    auto writer = videoWriter();
    if (!writer) return false;
    const int width = frame.width(), height = frame.height();
    if (width % 2 || height % 2) return false;  // chroma samples that do not cover whole 2x2 blocks
    const bool turned = handler.reverseTargetSize();
    const platform::Size size = writer->videoSize();
    return size.width == (turned ? height : width) && size.height == (turned ? width : height);
}

// ---------------------------------------------------------------------------
// Background blur and orientation

ZAVViewport ZAVVideoFrameRecorder::calcViewport(int viewWidth, int viewHeight, float videoRatio, bool inner) {
    ZAVViewport v;
    const float W = static_cast<float>(viewWidth), H = static_cast<float>(viewHeight);
    if (inner) {
        v.width = roundHalfAway(H * videoRatio);
        v.height = viewHeight;
    } else {
        v.width = viewWidth;
        v.height = roundHalfAway(W / videoRatio);
    }
    v.x = static_cast<int>((W - static_cast<float>(v.width)) * 0.5f);
    v.y = static_cast<int>((H - static_cast<float>(v.height)) * 0.5f);
    return v;
}

void ZAVVideoFrameRecorder::setVideoOrientation(int quarterTurns) {
    m_videoOrientation = quarterTurns;
    auto context = sharedContext();
    if (!context) return;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        if (!m_drawer) m_drawer.reset(TextureDrawer::create());
        if (m_drawer) m_drawer->setRotation(static_cast<float>(quarterTurns * (M_PI / 2)));
        m_cacheTexture.texture.reset();
        m_resultTexture.texture.reset();
    });
}

void ZAVVideoFrameRecorder::releaseBlurObjects() {
    m_lerpBlur.reset();
    m_cacheTexture = {};
    m_resultTexture = {};
    m_drawer.reset();
}

bool ZAVVideoFrameRecorder::blurStep(GLuint filtered, const MediaTime& t, const MediaTime& duration,
                                     const std::shared_ptr<ZAVVideoWriter>& writer) {
    auto plain = [&] {
        glFinish();
        writer->processFrameWithTexture(filtered, t, false, duration);
    };
    if (!m_lerpBlur || !m_cacheTexture.texture || !m_resultTexture.texture) {
        m_cacheTexture = {};
        m_resultTexture = {};
        m_lerpBlur.reset();
        m_lerpBlur = std::make_unique<ZAVLerpBlurUtil>();
        if (!m_lerpBlur->init()) m_lerpBlur.reset();
        const platform::Size size = writer->videoSize();
        const int cw = static_cast<int>(size.width * 0.25), ch = static_cast<int>(size.height * 0.25);
        const int rw = static_cast<int>(size.width), rh = static_cast<int>(size.height);
        const platform::Size res = videoResolution();
        const int turns = m_videoOrientation.load();
        const float r = static_cast<float>(turns % 2 == 0 ? res.width / res.height : res.height / res.width);
        // Outputs under 4 pixels have no quarter-size background, and a ratio that is not a
        // finite positive number places nothing: such frames are written plainly.
        const bool placeable = cw > 0 && ch > 0 && rw > 0 && rh > 0 && std::isfinite(r) && r > 0.0f;
        if (placeable) {
            m_cacheTexture = {cw, ch, GLTexture(zavCreateTextureFromBuffer(nullptr, cw, ch, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR, GL_CLAMP_TO_EDGE))};
            m_resultTexture = {rw, rh, GLTexture(zavCreateTextureFromBuffer(nullptr, rw, rh, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR, GL_CLAMP_TO_EDGE))};
            if (!m_drawer) m_drawer.reset(TextureDrawer::create());
            m_clipViewport = calcViewport(cw, ch, r, r / (static_cast<float>(cw) / static_cast<float>(ch)) > 1.0f);
            m_fitViewport = calcViewport(rw, rh, r, r / (static_cast<float>(rw) / static_cast<float>(rh)) < 1.0f);
            if (m_clipViewport.x == 0 && m_clipViewport.y == 0)
                ZAV_LOG_INFO("It's a full screen video, skipping calc background blurring!");
        }
        if (placeable && m_lerpBlur && m_cacheTexture.texture && m_drawer &&
            (m_clipViewport.x != 0 || m_clipViewport.y != 0 || turns != 0)) {
            m_lerpBlur->setLevels(7);
        } else {
            ZAV_LOG_INFO("No rotation, Disable background blurring!");
            m_lerpBlur.reset();
            m_drawer.reset();
            m_cacheTexture = {};
            m_enableBackgroundBlurring = false;
            plain();
            return false;
        }
    }
    const GLuint fb = m_lerpBlur->framebuffer();
    auto attach = [&](GLuint texture) {
        glBindFramebuffer(GL_FRAMEBUFFER, fb);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    };
    if (m_clipViewport.x != 0 || m_clipViewport.y != 0) {
        attach(m_cacheTexture.texture.get());
        glViewport(m_clipViewport.x, m_clipViewport.y, m_clipViewport.width, m_clipViewport.height);
        m_drawer->drawTexture(filtered);
        glFlush();
        m_lerpBlur->blur(m_cacheTexture.texture.get(), m_cacheTexture.width, m_cacheTexture.height, 0, 0, 0);
        attach(m_resultTexture.texture.get());
        glViewport(0, 0, m_resultTexture.width, m_resultTexture.height);
        m_lerpBlur->drawTexture(m_lerpBlur->firstLevelTexture());
        glViewport(m_fitViewport.x, m_fitViewport.y, m_fitViewport.width, m_fitViewport.height);
        m_drawer->drawTexture(filtered);
    } else {
        attach(m_resultTexture.texture.get());
        glViewport(0, 0, m_resultTexture.width, m_resultTexture.height);
        m_drawer->drawTexture(filtered);
    }
    glFinish();  // the writer reads the texture from its own context
    writer->processFrameWithTexture(m_resultTexture.texture.get(), t, false, duration);
    return true;
}

// ---------------------------------------------------------------------------
// Progress, end, clear

float ZAVVideoFrameRecorder::progress() const {
    std::shared_ptr<platform::AssetReader> reader;
    MediaTime proc;
    std::shared_ptr<platform::Asset> asset;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        reader = m_reader;
        proc = m_procFrameTime;
        asset = m_videoAsset;
    }
    if (!reader || reader->status() != platform::AssetReaderStatus::Reading)
        return reader && reader->status() == platform::AssetReaderStatus::Completed ? 1.0f : 0.0f;
    const MediaTime d = asset ? asset->duration() : MediaTime::invalid();
    const float total = d.isNumeric() ? static_cast<float>(d.seconds()) : 0.0f;
    if (!(total > 0.0f)) return 0.0f;
    const float done = proc.isNumeric() ? static_cast<float>(proc.seconds()) : 0.0f;
    return done / total;
}

void ZAVVideoFrameRecorder::end() {
    m_stopReading = true;
    if (videoWriter()) cancelRecording();
    {
        // Until the video reading threads have told their end (the audio loop ends before
        // the video loop); on one of them (from a frame's report or the end's) that one
        // ends once this returns.
        std::unique_lock<std::mutex> lock(m_loopMutex);
        const int own = tReading == this ? 1 : 0;
        m_loopEnded.wait(lock, [&] { return m_readingThreads <= own; });
    }
    std::shared_ptr<platform::AssetReader> reader;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        reader = std::move(m_reader);
        m_reader.reset();
    }
    if (reader && reader->status() == platform::AssetReaderStatus::Reading) reader->cancelReading();
}

void ZAVVideoFrameRecorder::clear() {
    bool hasReader;
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        m_delegate.reset();
        hasReader = static_cast<bool>(m_reader);
    }
    if (hasReader || m_videoLoopRunning) end();
    {
        std::lock_guard<std::mutex> lock(m_fieldsMutex);
        m_videoAsset.reset();
    }
    if (auto context = sharedContext()) {
        context->syncProcessingQueue([&] {
            context->makeCurrent();
            releaseBlurObjects();
        });
    }
    ZAVFrameRecorder::clear();
}

// ---------------------------------------------------------------------------
// Configured re-encode

std::shared_ptr<ZAVVideoFrameRecorder> ZAVVideoFrameRecorder::generateVideoWithFilter(
    const std::string& outputPath, platform::Size size, std::weak_ptr<ZAVVideoFrameRecorderDelegate> delegate,
    const nlohmann::json& config, const nlohmann::json& outputSetting, std::shared_ptr<platform::Asset> sourceAsset) {
    const nlohmann::json c = config.is_object() ? config : nlohmann::json::object();
    std::string sourceURL = c.contains("sourceURL") && c["sourceURL"].is_string() ? c["sourceURL"].get<std::string>() : "";
    if (!sourceAsset && sourceURL.empty()) return nullptr;
    const std::string filterConfig =
        c.contains("filterConfig") && c["filterConfig"].is_string() ? c["filterConfig"].get<std::string>() : "";
    const bool hasIntensity = c.contains("filterIntensity") && c["filterIntensity"].is_number();
    const float filterIntensity = hasIntensity ? c["filterIntensity"].get<float>() : 1.0f;
    const std::string blendImage =
        c.contains("blendImage") && c["blendImage"].is_string() ? c["blendImage"].get<std::string>() : "";
    const int blendMode = c.contains("blendMode") && c["blendMode"].is_number() ? c["blendMode"].get<int>() : 0;
    const float blendIntensity =
        c.contains("blendIntensity") && c["blendIntensity"].is_number() ? c["blendIntensity"].get<float>() : 1.0f;

    auto recorder = initWithContext(ZAVSharedGLContext::globalGLContext());
    if (!recorder || !recorder->sharedContext()) return nullptr;
    const bool hasMute = c.contains("mute") && (c["mute"].is_boolean() || c["mute"].is_number());
    const bool mute = hasMute && (c["mute"].is_boolean() ? c["mute"].get<bool>() : c["mute"].get<double>() != 0.0);
    if (hasMute) recorder->setMute(mute);
    recorder->setVideoFrameRecorderDelegate(delegate);
    if (!filterConfig.empty() && filterIntensity != 0.0f) {
        recorder->setFilterWithConfig(filterConfig.c_str());
        if (hasIntensity) recorder->setFilterIntensity(filterIntensity);
    }
    if (!blendImage.empty()) {
        auto context = recorder->sharedContext();
        context->syncProcessingQueue([&] {
            context->makeCurrent();
            std::string error;
            auto image = platform::PlatformImage::fromFile(blendImage, &error);
            GLTexture texture(image ? zavTextureFromCGImage(image->raster().get()) : 0);
            if (!texture) return;
            auto filter = std::make_unique<ZAVBlendFilter>();
            if (!filter->initWithMode(blendMode)) return;  // the filter and the texture go here
            filter->setBlendTexture(texture.release(), true);
            filter->setIntensity(blendIntensity);
            if (ZAVVideoHandlerCV* handler = recorder->getVideoHandler()) handler->addFilter(filter.release());
        });
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false, ok = false;
    auto completion = [&](bool result) {
        std::lock_guard<std::mutex> lock(m);
        ok = result;
        done = true;
        cv.notify_all();
    };
    if (sourceAsset)
        recorder->setupWithAsset(sourceAsset, completion);
    else
        recorder->setupWithURL(sourceURL, completion);
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
    }
    if (!ok) {
        ZAV_LOG_INFO("setupAssetFailed!");
        recorder->clear();
        return nullptr;
    }
    nlohmann::json settings = outputSetting;
    if (mute) {
        if (!settings.is_object()) settings = nlohmann::json::object();
        settings["mute"] = true;
    }
    if (c.contains("timeRange") && c["timeRange"].is_array() && c["timeRange"].size() >= 2 &&
        c["timeRange"][0].is_number() && c["timeRange"][1].is_number()) {
        recorder->setTimeRange(platform::MediaTimeRange::make(
            MediaTime::makeWithSeconds(c["timeRange"][0].get<double>(), kRangeTimescale),
            MediaTime::makeWithSeconds(c["timeRange"][1].get<double>(), kRangeTimescale)));
    }
    recorder->setEnableBackgroundBlurring(c.contains("blurBackground") && c["blurBackground"].is_boolean() &&
                                          c["blurBackground"].get<bool>());
    if (c.contains("videoOrientation") && c["videoOrientation"].is_number())
        recorder->setVideoOrientation(c["videoOrientation"].get<int>());
    if (!(size.width > 0) || !(size.height > 0)) size = recorder->videoResolution();
    recorder->startRecording(outputPath, size, settings);
    recorder->start();
    return recorder;
}

}  // namespace ZAV
