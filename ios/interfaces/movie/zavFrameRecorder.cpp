// The frame renderer plus a movie recording: a movie writer writes into a cache file in the process's private
// temporary directory; at the end the file is moved to the requested output, or re-compressed there with an
// export preset (falling back to a plain move when the compression fails). The output is replaced only by a
// finished movie; a failed recording leaves it as it was and removes the cache.

#include "ios/interfaces/movie/zavFrameRecorder.h"

#include <cmath>
#include <semaphore>

#include "platform/media/zavExportSession.h"
#include "platform/files/zavFileOps.h"
#include "source/common/zavLog.h"
#include "ios/interfaces/movie/zavVideoSettings.h"
#include "platform/files/zavOutputFiles.h"

namespace ZAV {

namespace {

// The boolean value of a number or boolean; false for anything else.
bool boolValue(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    return false;
}

// A string as it is; a number as its text (1 -> "1"); anything else empty.
std::string stringValue(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    if (v.is_number()) return zavFormat("%g", v.get<double>());
    return std::string();
}

// Puts the cache's finished movie at the output; on failure logs it, removes the
// cache and gives the reason.
platform::ErrorPtr placeCacheAt(const std::string& cache, const std::string& output) {
    std::string why;
    if (platform::placeFile(cache, output, &why)) return nullptr;
    ZAV_LOG_INFO("Err: %s", why.c_str());
    platform::removeFile(cache);
    return platform::makeMediaError(platform::kMediaErrorWriteFailed, why);
}

// Null when the writer finished a movie at path; else why it did not.
platform::ErrorPtr writerOutcome(const std::shared_ptr<platform::AssetWriter>& writer, const std::string& path) {
    if (writer && writer->status() == platform::AssetWriterStatus::Completed && platform::fileExists(path))
        return nullptr;
    platform::ErrorPtr error = writer ? writer->error() : nullptr;
    // The file writer names its temporary file when nothing came: the recording's terms say it better.
    if (error && error->code == platform::kMediaErrorInvalidState)
        return platform::makeMediaError(platform::kMediaErrorInvalidState, "no frame was recorded");
    return error ? error
                 : platform::makeMediaError(platform::kMediaErrorWriteFailed, "no movie was written");
}

}  // namespace

// A recording's cache in the private temporary directory: the last holder (the
// recorder, or an end still finishing) removes the file and releases the name.
struct ZAVFrameRecorder::CacheFile {
    std::string path;
    explicit CacheFile(std::string p) : path(std::move(p)) {}
    ~CacheFile() { platform::releasePrivateTemporaryFile(path); }
};

// What an end came to, set by its finishing blocks.
struct ZAVFrameRecorder::Outcome {
    std::mutex mutex;
    platform::ErrorPtr error;

    // Records the result; says so in the error frame when no movie was produced.
    void finish(const std::string& output, platform::ErrorPtr e) {
        if (e) ZAV_LOG_ERROR("ZAVFrameRecorder: no movie was produced at %s: %s", output.c_str(), e->message.c_str());
        std::lock_guard<std::mutex> lock(mutex);
        error = std::move(e);
    }
};

std::shared_ptr<ZAVFrameRecorder> ZAVFrameRecorder::initWithContext(const std::shared_ptr<ZAVSharedGLContext>& context) {
    std::shared_ptr<ZAVFrameRecorder> recorder(new ZAVFrameRecorder());
    recorder->initRenderer(context);
    recorder->m_shouldPassthroughAudio = false;
    return recorder;
}

ZAVFrameRecorder::~ZAVFrameRecorder() { clearRecorder(); }

std::string ZAVFrameRecorder::outputVideoURL() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outputVideoURL;
}
std::string ZAVFrameRecorder::cacheVideoURL() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cacheVideoURL;
}
std::shared_ptr<ZAVFrameUpdateDelegate> ZAVFrameRecorder::updateDelegate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_updateDelegate.lock();
}
void ZAVFrameRecorder::setUpdateDelegate(const std::shared_ptr<ZAVFrameUpdateDelegate>& delegate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_updateDelegate = delegate;
}
std::shared_ptr<ZAVVideoWriter> ZAVFrameRecorder::videoWriter() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_videoWriter;
}
platform::ErrorPtr ZAVFrameRecorder::recordingError() const {
    std::shared_ptr<Outcome> outcome;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        outcome = m_outcome;
    }
    if (!outcome) return nullptr;
    std::lock_guard<std::mutex> lock(outcome->mutex);
    return outcome->error;
}

void ZAVFrameRecorder::setFinalQuality(const std::string& quality) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finalQuality = quality;
}
std::string ZAVFrameRecorder::finalQuality() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finalQuality;
}

std::string ZAVFrameRecorder::qualityForCompressionLevel(int level) {
    static const char* const kLevels[3] = {platform::kExportPresetHighestQuality,
                                           platform::kExportPresetMediumQuality, platform::kExportPresetLowQuality};
    if (level <= 0) return std::string();
    return kLevels[std::min(level, 3) - 1];
}

void ZAVFrameRecorder::startRecording(const std::string& outputPath, platform::Size size,
                                      const nlohmann::json& outputSetting) {
    std::string cache;
    bool privateCache = false;
    std::optional<platform::AudioSettings> audioSettings;
    RecordingTracks tracks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        audioSettings = m_audioSettings;
        tracks = m_tracks;
        if (m_cacheVideoURL.empty()) {
            const std::string name = platform::privateTemporaryFile("zezEdozuDodiv_", ".mp4");
            m_cacheVideoURL = name.empty() ? outputPath : name;
            if (!name.empty()) m_cacheFile = std::make_shared<CacheFile>(name);
        }
        cache = m_cacheVideoURL;
        privateCache = m_cacheFile != nullptr;
    }
    // A leftover of an earlier recording goes; a file at the output is never removed here.
    if (privateCache && platform::fileExists(cache)) platform::removeFile(cache);

    nlohmann::json settings;
    bool mute = false;
    platform::AffineTransform rotation = platform::AffineTransform::identity();
    if (outputSetting.is_object()) {
        settings = outputSetting;
        if (settings.contains("mute")) {
            mute = boolValue(settings.at("mute"));
            settings.erase("mute");
        }
        if (settings.contains("orientation")) {
            const std::string orientation = stringValue(settings.at("orientation"));
            if (orientation == "left") rotation = platform::AffineTransform::makeRotation(-M_PI / 2);
            else if (orientation == "right") rotation = platform::AffineTransform::makeRotation(M_PI / 2);
            else if (orientation == "down") rotation = platform::AffineTransform::makeRotation(M_PI);
            settings.erase("orientation");
        }
    }
    if (const std::string quality = finalQuality(); !quality.empty()) {
        if (!settings.is_object()) settings = nlohmann::json::object();
        settings[kZAVExportPresetKey] = quality;
    }
    auto writer = ZAVVideoWriter::initWithMovieURL(cache, size, platform::kFileTypeMPEG4, settings);
    if (mute) {
        writer->setHasAudioTrack(false);
    } else if (!writer->hasAudioTrack()) {
        writer->setShouldPassthroughAudio(m_shouldPassthroughAudio.load());
        writer->setHasAudioTrack(true, audioSettings);
        if (!tracks.soundLabels.empty()) writer->setTrackLabels(0, tracks.soundLabels[0]);
        for (size_t k = 0; k < tracks.moreSound.size(); ++k) {
            const size_t added = writer->addAudioTrack(tracks.moreSound[k]);
            if (added > 0 && k + 1 < tracks.soundLabels.size()) writer->setTrackLabels(added, tracks.soundLabels[k + 1]);
        }
    }
    for (size_t k = 0; k < tracks.subtitles.size(); ++k) {
        const size_t added = writer->addSubtitleTrack(tracks.subtitles[k]);
        if (added > 0 && k < tracks.subtitleLabels.size()) writer->setTrackLabels(added, tracks.subtitleLabels[k]);
    }
    if (!tracks.timecode.empty()) writer->setTimecode(tracks.timecode, tracks.timecodeRate);
    writer->setChapters(tracks.chapters);
    writer->startRecordingInOrientation(rotation);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outputVideoURL = outputPath;
        m_videoWriter = std::move(writer);
    }
    m_isRecording = true;
}

void ZAVFrameRecorder::setRecordingAudioSettings(std::optional<platform::AudioSettings> settings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_audioSettings = std::move(settings);
}

void ZAVFrameRecorder::setRecordingTracks(RecordingTracks tracks) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tracks = std::move(tracks);
}

void ZAVFrameRecorder::endRecording(Completion completion) { endRecording(std::move(completion), std::string(), true); }

void ZAVFrameRecorder::endRecording(Completion completion, int compressionLevel) {
    endRecording(std::move(completion), qualityForCompressionLevel(compressionLevel), true);
}

void ZAVFrameRecorder::endRecording(Completion completion, const std::string& quality,
                                    bool shouldOptimizeForNetworkUse,
                                    const std::vector<platform::MetadataItem>* metadata) {
    if (!m_isRecording.load()) {
        ZAV_LOG_INFO("❌Error: endRecording without starting!\n");
        if (completion) completion();
        return;
    }
    // A frame being processed on the queue completes first; no later frame reaches the writer.
    if (!onQueue([this] { m_isRecording = false; })) m_isRecording = false;

    std::shared_ptr<ZAVVideoWriter> writer;
    std::string output, cache;
    std::shared_ptr<CacheFile> cacheFile;
    auto outcome = std::make_shared<Outcome>();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        writer = std::move(m_videoWriter);
        output = m_outputVideoURL;
        cache = m_cacheVideoURL;
        cacheFile = m_cacheFile;
        m_outcome = outcome;
    }
    const bool sameAsOutput = cache.empty() || cache == output || platform::sameFile(cache, output);
    if (!writer) {
        outcome->finish(output, platform::makeMediaError(platform::kMediaErrorInvalidState, "the recording has no writer"));
        if (completion) completion();
        return;
    }
    // Its state and error tell, once finished, whether it wrote a movie.
    const std::shared_ptr<platform::AssetWriter> assetWriter = writer->assetWriter();

    // Encoded at the quality from the start: the movie only needs its metadata and a move.
    const bool encodedAtQuality = !quality.empty() && writer->exportPreset() == quality;
    if (encodedAtQuality) writer->setMetadata(metadata ? *metadata : std::vector<platform::MetadataItem>());
    if (!sameAsOutput && !quality.empty() && !encodedAtQuality) {
        std::vector<platform::MetadataItem> items;
        const bool hasMetadata = metadata != nullptr;
        if (metadata) items = *metadata;
        auto compress = [output, cache, cacheFile, assetWriter, outcome, quality, shouldOptimizeForNetworkUse, items,
                         hasMetadata](Completion done) {
            if (platform::ErrorPtr error = writerOutcome(assetWriter, cache)) {
                // The recording produced nothing: a file at the output is left alone.
                platform::removeFile(cache);
                outcome->finish(output, error);
                if (done) done();
                return;
            }
            ZAVVideoWriter::compressVideo(
                output, cache, quality, shouldOptimizeForNetworkUse, hasMetadata ? &items : nullptr,
                [output, cache, cacheFile, outcome, quality, done](const platform::ErrorPtr& error) {
                    platform::ErrorPtr result;
                    if (!error) {
                        ZAV_LOG_INFO("😋Video compressed! Quality: %s", quality.c_str());
                    } else {
                        ZAV_LOG_INFO("😂Video compress failed! Saving the origin file! err: %s\n",
                                     error->description().c_str());
                        result = placeCacheAt(cache, output);
                    }
                    platform::removeFile(cache);
                    outcome->finish(output, result);
                    if (done) done();
                });
        };
        if (completion) {
            writer->finishRecordingWithCompletionHandler([compress, completion] { compress(completion); });
        } else {
            writer->finishRecording();
            auto done = std::make_shared<std::binary_semaphore>(0);
            compress([done] { done->release(); });
            done->acquire();
        }
        return;
    }

    writer->finishRecordingWithCompletionHandler(
        [output, cache, cacheFile, assetWriter, outcome, sameAsOutput, completion] {
            // The output is replaced only by a movie that was produced.
            platform::ErrorPtr error = writerOutcome(assetWriter, sameAsOutput ? output : cache);
            if (!error && !sameAsOutput) {
                ZAV_LOG_INFO("🙊Saving the origin file!");
                error = placeCacheAt(cache, output);
            }
            if (!sameAsOutput) platform::removeFile(cache);
            outcome->finish(output, error);
            if (completion) completion();
        });
}

void ZAVFrameRecorder::cancelRecording() {
    m_isRecording = false;
    std::shared_ptr<ZAVVideoWriter> writer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        writer = std::move(m_videoWriter);
    }
    if (writer) writer->cancelRecording();
}

void ZAVFrameRecorder::clear() {
    clearRecorder();
    ZAVFrameRenderer::clear();
}

void ZAVFrameRecorder::clearRecorder() {
    std::shared_ptr<ZAVVideoWriter> writer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        writer = std::move(m_videoWriter);
        m_updateDelegate.reset();
    }
    m_isRecording = false;
    if (writer) writer->clear();
}

}  // namespace ZAV
