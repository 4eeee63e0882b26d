// The frame renderer plus a movie recording: a movie writer writes into a cache file in the process's private
// temporary directory; at the end the file is moved to the requested output, or re-compressed there with an
// export preset (falling back to a plain move when the compression fails).

#include "movie/zavFrameRecorder.h"

#include <cmath>
#include <cstdlib>
#include <semaphore>

#include "zavExportSession.h"
#include "zavFileOps.h"
#include "zavLog.h"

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

// Moves the cache file to the output; logs a failed move.
void moveCacheTo(const std::string& cache, const std::string& output) {
    platform::ErrorPtr error;
    if (!platform::moveFile(cache, output, &error))
        ZAV_LOG_INFO("Err: %s", error ? error->description().c_str() : "move failed");
}

void reportWhetherProduced(const std::string& output) {
    if (!platform::fileExists(output)) ZAV_LOG_ERROR("ZAVFrameRecorder: no movie was produced at %s", output.c_str());
}

}  // namespace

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

std::string ZAVFrameRecorder::qualityForCompressionLevel(int level) {
    static const char* const kLevels[3] = {platform::kExportPresetHighestQuality,
                                           platform::kExportPresetMediumQuality, platform::kExportPresetLowQuality};
    if (level <= 0) return std::string();
    return kLevels[std::min(level, 3) - 1];
}

void ZAVFrameRecorder::startRecording(const std::string& outputPath, platform::Size size,
                                      const nlohmann::json& outputSetting) {
    std::string cache;
    std::optional<platform::AudioSettings> audioSettings;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        audioSettings = m_audioSettings;
        if (m_cacheVideoURL.empty()) {
            const std::string dir = platform::privateTemporaryDirectory();
            m_cacheVideoURL = dir.empty() ? outputPath : dir + zavFormat("/zezEdozuDodiv_%d.mp4", std::rand());
        }
        cache = m_cacheVideoURL;
    }
    if (platform::fileExists(cache)) platform::removeFile(cache);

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
    auto writer = ZAVVideoWriter::initWithMovieURL(cache, size, platform::kFileTypeMPEG4, settings);
    if (mute) {
        writer->setHasAudioTrack(false);
    } else if (!writer->hasAudioTrack()) {
        writer->setShouldPassthroughAudio(m_shouldPassthroughAudio.load());
        writer->setHasAudioTrack(true, audioSettings);
    }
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
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        writer = std::move(m_videoWriter);
        output = m_outputVideoURL;
        cache = m_cacheVideoURL;
    }
    const bool sameAsOutput = cache.empty() || cache == output || platform::sameFile(cache, output);
    if (!writer) {
        ZAV_LOG_ERROR("ZAVFrameRecorder: the recording has no writer, no movie was produced");
        if (completion) completion();
        return;
    }

    if (!sameAsOutput && !quality.empty()) {
        std::vector<platform::MetadataItem> items;
        const bool hasMetadata = metadata != nullptr;
        if (metadata) items = *metadata;
        auto compress = [output, cache, quality, shouldOptimizeForNetworkUse, items, hasMetadata](Completion done) {
            if (!platform::fileExists(cache)) {
                // The recording produced nothing: a file at the output is left alone.
                ZAV_LOG_ERROR("ZAVFrameRecorder: no movie was produced at %s", output.c_str());
                if (done) done();
                return;
            }
            ZAVVideoWriter::compressVideo(
                output, cache, quality, shouldOptimizeForNetworkUse, hasMetadata ? &items : nullptr,
                [output, cache, quality, done](const platform::ErrorPtr& error) {
                    if (!error) {
                        ZAV_LOG_INFO("😋Video compressed! Quality: %s", quality.c_str());
                        platform::removeFile(cache);
                    } else if (platform::fileExists(cache)) {
                        ZAV_LOG_INFO("😂Video compress failed! Saving the origin file! err: %s\n",
                                     error->description().c_str());
                        platform::removeFile(output);  // whatever the export left there
                        moveCacheTo(cache, output);
                        reportWhetherProduced(output);
                    } else {
                        ZAV_LOG_ERROR("ZAVFrameRecorder: no movie was produced (%s)", error->description().c_str());
                    }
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

    writer->finishRecordingWithCompletionHandler([output, cache, sameAsOutput, completion] {
        // A file at the output is replaced only by a movie that was produced.
        if (!sameAsOutput && platform::fileExists(cache)) {
            platform::removeFile(output);
            ZAV_LOG_INFO("🙊Saving the origin file!");
            moveCacheTo(cache, output);
        }
        reportWhetherProduced(output);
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
