// The movie writer: GL textures (one per frame, with a presentation time) and audio sample buffers in, an
// MPEG-4 movie out.

#include "ios/interfaces/movie/zavVideoWriter.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <semaphore>

#include "platform/media/zavAudioSession.h"
#include "platform/media/zavExportSession.h"
#include "source/common/zavGLFunctions.h"
#include "source/common/zavLog.h"
#include "ios/interfaces/movie/zavVideoSettings.h"

namespace ZAV {

namespace {

// Offline, a frame or sound buffer waits for room in the writer's queue, and sound for the
// first frame to start the session, for as long as the writer may still take it: however
// long a loaded machine or a slow first frame (an HDR movie's first conversion) takes,
// nothing is dropped. The wait looks again this often whether the file writer still
// writes, since its failure wakes nothing here.
constexpr auto kOfflineRecheck = std::chrono::milliseconds(250);

// How long, at the finish, live sound held for the picture waits for room in its input.
constexpr auto kFinishingSoundWait = std::chrono::seconds(10);

// How far live sound may run ahead of the picture while it waits for the frames.
const platform::MediaTime kLiveAudioAhead = platform::MediaTime::make(1, 1);

// Where a sound buffer ends (its start when it says no duration).
platform::MediaTime soundEnd(const platform::SampleBuffer& buffer) {
    const platform::MediaTime start = buffer.outputPresentationTimeStamp();
    const platform::MediaTime duration = buffer.duration();
    return duration.isNumeric() && duration > platform::MediaTime::zero() ? start + duration : start;
}

// The part of a PCM buffer before the time (a packet whole when it starts before it); null
// when nothing of it is.
std::shared_ptr<platform::SampleBuffer> soundBefore(const std::shared_ptr<platform::SampleBuffer>& buffer,
                                                    platform::MediaTime end) {
    const platform::MediaTime start = buffer->outputPresentationTimeStamp();
    if (!(start < end)) return nullptr;
    if (buffer->kind() != platform::SampleBuffer::Kind::PCM || buffer->sampleRate() <= 0) return buffer;
    const int64_t keep = (end - start).convertScale(buffer->sampleRate()).value;
    if (keep <= 0) return nullptr;
    if (keep >= buffer->numSamples()) return buffer;
    const auto bytes = buffer->data().begin() + std::ptrdiff_t(size_t(keep) * buffer->bytesPerFrame());
    return platform::SampleBuffer::createPCM(buffer->audioFormat(), buffer->sampleRate(), buffer->channelCount(),
                                             std::vector<uint8_t>(buffer->data().begin(), bytes), start);
}

// PCM buffers that follow each other without a gap, in one format, joined into one: the
// input then takes them as one append (its live queue holds few).
std::vector<std::shared_ptr<platform::SampleBuffer>> joinedSound(
    const std::vector<std::shared_ptr<platform::SampleBuffer>>& buffers) {
    std::vector<std::shared_ptr<platform::SampleBuffer>> out;
    auto follows = [](const platform::SampleBuffer& a, const platform::SampleBuffer& b) {
        if (a.kind() != platform::SampleBuffer::Kind::PCM || b.kind() != platform::SampleBuffer::Kind::PCM ||
            a.audioFormat() != b.audioFormat() || a.sampleRate() != b.sampleRate() ||
            a.channelCount() != b.channelCount() || a.sampleRate() <= 0)
            return false;
        const platform::MediaTime gap = b.outputPresentationTimeStamp() - soundEnd(a);
        return gap.isNumeric() && gap.convertScale(a.sampleRate()).value == 0;
    };
    for (const auto& buffer : buffers) {
        if (!out.empty() && follows(*out.back(), *buffer)) {
            std::vector<uint8_t> bytes = out.back()->data();
            bytes.insert(bytes.end(), buffer->data().begin(), buffer->data().end());
            auto joined = platform::SampleBuffer::createPCM(buffer->audioFormat(), buffer->sampleRate(),
                                                            buffer->channelCount(), std::move(bytes),
                                                            out.back()->outputPresentationTimeStamp());
            if (joined) {
                out.back() = std::move(joined);
                continue;
            }
        }
        out.push_back(buffer);
    }
    return out;
}

const char* const kFrameFragment =
    "#ifdef GL_ES\nprecision mediump float;\n#endif\nvarying vec2 texCoord; uniform sampler2D inputImageTexture; "
    "void main() { gl_FragColor = texture2D(inputImageTexture, texCoord); }";

// The mono layout record: 32 bytes, all zero but the layout tag (100 << 16 | 1 channel).
std::vector<uint8_t> monoChannelLayout() {
    std::vector<uint8_t> record(32, 0);
    const uint32_t tag = (100u << 16) | 1u;
    for (int i = 0; i < 4; ++i) record[size_t(i)] = uint8_t(tag >> (8 * i));
    return record;
}

}  // namespace

const char* VideoFrameDrawer::fragmentShaderText() { return kFrameFragment; }

std::shared_ptr<ZAVVideoWriter> ZAVVideoWriter::initWithMovieURL(const std::string& path, platform::Size size) {
    return initWithMovieURL(path, size, platform::kFileTypeMPEG4, nlohmann::json(), nullptr);
}

std::shared_ptr<ZAVVideoWriter> ZAVVideoWriter::initWithMovieURL(const std::string& path, platform::Size size,
                                                                 const std::string& fileType,
                                                                 const nlohmann::json& outputSettings,
                                                                 std::shared_ptr<ZAVSharedGLContext> context) {
    std::shared_ptr<ZAVVideoWriter> writer(new ZAVVideoWriter());
    writer->m_isRecording = false;
    writer->m_audioEncodingOver = false;
    writer->m_videoEncodingOver = false;
    writer->m_videoSize = platform::encodableVideoSize(size);
    writer->m_fileType = fileType;
    writer->m_fileURL = path;
    writer->m_shouldValidateStart = true;

    nlohmann::json settings = outputSettings;
    bool live = true;
    if (settings.is_object() && settings.contains(kZAVEncodingLiveVideoKey)) {
        const nlohmann::json& v = settings.at(kZAVEncodingLiveVideoKey);
        if (v.is_number()) live = v.get<double>() != 0.0;
        if (v.is_boolean()) live = v.get<bool>();
        settings.erase(kZAVEncodingLiveVideoKey);
        if (settings.empty()) settings = nlohmann::json();
    }
    if (settings.is_object() && settings.contains(kZAVExportPresetKey)) {
        const nlohmann::json& v = settings.at(kZAVExportPresetKey);
        if (v.is_string()) writer->m_exportPreset = v.get<std::string>();
        settings.erase(kZAVExportPresetKey);
        if (settings.empty()) settings = nlohmann::json();
    }
    writer->m_encodingLiveVideo = live;
    writer->m_previousFrameTime = platform::MediaTime::negativeInfinity();
    writer->m_previousAudioTime = platform::MediaTime::negativeInfinity();
    writer->m_sharedContext = context ? std::move(context) : ZAVSharedGLContext::createGlobalSharedContext();
    writer->initializeMovieWithOutputSettings(settings);
    return writer;
}

void ZAVVideoWriter::initializeMovieWithOutputSettings(const nlohmann::json& settings) {
    m_isRecording = false;
    platform::ErrorPtr error;
    auto writer = platform::AssetWriter::create(m_fileURL, m_fileType, &error);
    if (!writer) {
        ZAV_LOG_INFO("ZAVVideoWriter: no asset writer for %s (%s)", m_fileURL.c_str(),
                     error ? error->description().c_str() : "unknown error");
        return;
    }
    writer->setShouldOptimizeForNetworkUse(true);
    writer->setMovieFragmentInterval(m_fileType == platform::kFileTypeQuickTimeMovie
                                         ? platform::MediaTime::makeWithSeconds(1.0, 1000)
                                         : platform::MediaTime::invalid());
    platform::VideoSettings video;
    std::string reason;
    if (!zavReadVideoSettings(settings, video, &reason)) {
        // Settings the encoder cannot take fail the writer when it starts.
        ZAV_LOG_INFO("ZAVVideoWriter: bad video settings: %s", reason.c_str());
        video.codec = "invalid settings";
    }
    const bool hasWidth = settings.is_object() && settings.contains(kAVVideoWidthKey);
    const bool hasHeight = settings.is_object() && settings.contains(kAVVideoHeightKey);
    const bool hasCompression = settings.is_object() && settings.contains(kAVVideoCompressionPropertiesKey);
    if (!hasWidth) video.width = int(m_videoSize.width);
    if (!hasHeight) video.height = int(m_videoSize.height);
    // The export preset's encoding, when the settings leave it open: the movie is then
    // encoded once, as the export would have encoded it.
    if (!m_exportPreset.empty() && (hasWidth || hasHeight || hasCompression ||
                                    !platform::ExportSession::presetEncoding(m_exportPreset, m_videoSize.width,
                                                                            m_videoSize.height, video,
                                                                            m_audioBitRate)))
        m_exportPreset.clear();
    video.width &= ~1;
    video.height &= ~1;
    auto input = platform::AssetWriterInput::createVideo(video);
    input->setExpectsMediaDataInRealTime(true);
    platform::PixelBufferAttributes attributes;
    attributes.pixelFormat = platform::kPixelFormatBGRA;
    attributes.width = int(m_videoSize.width);
    attributes.height = int(m_videoSize.height);
    auto adaptor = platform::AssetWriterInputPixelBufferAdaptor::create(input, attributes);
    if (writer->canAddInput(input)) writer->addInput(input);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_assetWriter = std::move(writer);
    m_assetVideoInput = std::move(input);
    m_assetPixelBufferInput = std::move(adaptor);
}

ZAVVideoWriter::~ZAVVideoWriter() {
    clear();
    ZAV_LOG_INFO("### ZAVVideoWriter Dealloc...\n");
}

std::shared_ptr<platform::AssetWriter> ZAVVideoWriter::assetWriter() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_assetWriter;
}
std::shared_ptr<platform::AssetWriterInput> ZAVVideoWriter::assetAudioInput() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_assetAudioInput;
}
std::shared_ptr<platform::AssetWriterInput> ZAVVideoWriter::assetVideoInput() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_assetVideoInput;
}
std::shared_ptr<platform::AssetWriterInputPixelBufferAdaptor> ZAVVideoWriter::assetPixelBufferInput() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_assetPixelBufferInput;
}
std::shared_ptr<ZAVSharedGLContext> ZAVVideoWriter::sharedContext() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sharedContext;
}
void ZAVVideoWriter::setSharedContext(std::shared_ptr<ZAVSharedGLContext> context) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sharedContext = std::move(context);
}
platform::Rect ZAVVideoWriter::cropArea() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cropArea;
}

void ZAVVideoWriter::dropAssetWriter() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_assetWriter.reset();
}

void ZAVVideoWriter::setHasAudioTrack(bool hasAudio, std::optional<platform::AudioSettings> audioSettings) {
    m_hasAudioTrack = hasAudio;
    if (!hasAudio) {
        m_audioEncodingOver = true;
        return;
    }
    auto writer = assetWriter();
    if (!writer) return;
    std::optional<platform::AudioSettings> settings;
    if (!m_shouldPassthroughAudio.load()) {
        if (audioSettings) {
            settings = audioSettings;
        } else {
            platform::AudioSettings defaults;
            defaults.formatID = platform::kAudioFormatMPEG4AAC;
            defaults.channelCount = 1;
            defaults.sampleRate = platform::AudioSession::sharedInstance().sampleRate();
            defaults.channelLayout = monoChannelLayout();
            defaults.bitRate = m_audioBitRate;
            settings = defaults;
        }
    }
    auto input = platform::AssetWriterInput::createAudio(settings);
    if (writer->canAddInput(input)) writer->addInput(input);
    input->setExpectsMediaDataInRealTime(true);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_assetAudioInput = std::move(input);
}

void ZAVVideoWriter::startRecordingInOrientation(const platform::AffineTransform& transform) {
    if (auto input = assetVideoInput()) input->setTransform(transform);
    startRecording();
}

void ZAVVideoWriter::startRecording() {
    m_shouldValidateStart = true;
    m_recordingOver = false;
    auto context = sharedContext();
    if (context) {
        context->syncProcessingQueue([this] {
            m_previousFrameTime = platform::MediaTime::invalid();
            m_previousAudioTime = platform::MediaTime::invalid();
            m_pictureEnd = platform::MediaTime::invalid();
            m_soundEnd = platform::MediaTime::invalid();
            m_lastAppendedFrameTime = platform::MediaTime::invalid();
            m_heldAudio.clear();
            if (auto writer = assetWriter()) writer->startWriting();
        });
    }
    m_isRecording = true;
}

void ZAVVideoWriter::setMetadata(const std::vector<platform::MetadataItem>& items) {
    if (auto writer = assetWriter()) writer->setMetadata(items);
}

void ZAVVideoWriter::setCropArea(const platform::Rect& area) {
    if (!std::isfinite(area.x) || !std::isfinite(area.y) || !std::isfinite(area.width) ||
        !std::isfinite(area.height) || area.width <= 0 || area.height <= 0) {
        ZAV_LOG_INFO("ZAVVideoWriter: crop area (%g, %g, %g, %g) refused, the crop stays as it was", area.x, area.y,
                     area.width, area.height);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cropArea = platform::Rect{-area.x / area.width, -area.y / area.height, 1.0 / area.width, 1.0 / area.height};
    m_takesCodedPairs = -1;  // asked again
}

void ZAVVideoWriter::prepareForFrames() {
    auto context = sharedContext();
    if (!context || !m_isRecording.load()) return;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        GLTexture sample(zavCreateTextureFromBuffer(nullptr, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR,
                                                    GL_CLAMP_TO_EDGE));
        if (!sample) return;
        // The way processFrame draws a live frame and doWritingVideoData reads it back and
        // has it converted; what is drawn here is drawn over by the first frame.
        if (drawFramePlanes(sample.get(), false)) {
            if (auto buffer = m_planesPool ? m_framePlanes->takeBuffer(*m_planesPool) : nullptr)
                m_framePlanes->readInto(*buffer);
            return;
        }
        if (!useDataFBO() || !m_frameDrawer) return;
        glDisable(GL_BLEND);
        m_frameDrawer->drawTexture(sample.get());
        glFinish();
        if (auto adaptor = assetPixelBufferInput()) adaptor->prepareForPixelBuffer(*m_pixelBufferRef);
    });
}

bool ZAVVideoWriter::setupGLData() {
    auto adaptor = assetPixelBufferInput();
    auto context = sharedContext();
    if (!adaptor || !context || !context->context()) return false;
    auto pool = adaptor->pixelBufferPool();
    if (!pool) return false;
    glActiveTexture(GL_TEXTURE1);
    if (!m_videoFramebuffer) m_videoFramebuffer = GLFramebuffer::generate();
    glBindFramebuffer(GL_FRAMEBUFFER, m_videoFramebuffer.get());
    if (!m_pixelBufferRef) {
        m_pixelBufferRef = pool->createPixelBuffer();
        if (!m_pixelBufferRef) return false;
        m_pixelBufferRef->setAttachment(platform::kAttachmentColorPrimaries, platform::kColorMatrixBT709);
        m_pixelBufferRef->setAttachment(platform::kAttachmentYCbCrMatrix, "ITU_R_601_4");
        m_pixelBufferRef->setAttachment(platform::kAttachmentTransferFunction, platform::kColorMatrixBT709);
    }
    if (!m_textureCacheRef) m_textureCacheRef = platform::TextureCache::create(context->context());
    if (!m_textureCacheRef) return false;
    if (!m_textureRef) {
        int status = 0;
        m_textureRef = m_textureCacheRef->createTextureFromImage(m_pixelBufferRef, GL_TEXTURE_2D, GL_RGBA,
                                                               int(m_videoSize.width), int(m_videoSize.height),
                                                               GL_BGRA_EXT, GL_UNSIGNED_BYTE, 0, &status);
        if (!m_textureRef) return false;
    }
    glBindTexture(m_textureRef->target(), m_textureRef->name());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_textureRef->name(), 0);
    glActiveTexture(GL_TEXTURE0);
    if (!m_frameDrawer) {
        m_frameDrawer = std::make_unique<VideoFrameDrawer>();
        if (!m_frameDrawer->init()) {
            m_frameDrawer.reset();
            ZAV_LOG_ERROR_TIGHT("create %s failed!", "VideoFrameDrawer");
        }
    }
    return true;
}

bool ZAVVideoWriter::useDataFBO() {
    if (!m_videoFramebuffer || !m_textureRef || !m_pixelBufferRef) {
        if (!setupGLData()) return false;
        glFinish();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_videoFramebuffer.get());
    const platform::Rect crop = cropArea();
    const double W = m_videoSize.width, H = m_videoSize.height;
    glViewport(GLint(std::trunc(W * crop.x)), GLint(std::trunc(H * crop.y)), GLsizei(std::trunc(W * crop.width)),
               GLsizei(std::trunc(H * crop.height)));
    return true;
}

bool ZAVVideoWriter::drawFramePlanes(GLuint texture, bool asItIs, bool codedPairs) {
    const platform::Rect crop = cropArea();
    if (m_framePlanesRefused || crop.x != 0 || crop.y != 0 || crop.width != 1 || crop.height != 1) return false;
    if (!m_framePlanes) {
        // Only planes the encoder takes as they are: at its own size.
        auto input = assetVideoInput();
        const auto& video = input ? input->videoSettings() : std::nullopt;
        if (!video || video->width != int(m_videoSize.width) || video->height != int(m_videoSize.height)) {
            m_framePlanesRefused = true;
            return false;
        }
        m_framePlanes = ZAVVideoFramePlanes::create(int(m_videoSize.width), int(m_videoSize.height));
        if (m_framePlanes) m_planesPool = m_framePlanes->makeBufferPool();
        if (!m_framePlanes || !m_planesPool) {
            // The pixel buffer's way from now on.
            ZAV_LOG_INFO("ZAVVideoWriter: frames are drawn into the pixel buffer (no planes pass for %gx%g)",
                         m_videoSize.width, m_videoSize.height);
            m_framePlanes.reset();
            m_framePlanesRefused = true;
            return false;
        }
    }
    if (codedPairs)
        m_framePlanes->takeCodedPairs(texture);
    else if (asItIs)
        m_framePlanes->take(texture);
    else
        m_framePlanes->draw(texture);
    return true;
}

void ZAVVideoWriter::clearGLData() {
    auto context = sharedContext();
    if (!context) return;
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        m_videoFramebuffer.reset();
        m_textureRef.reset();
        if (m_textureCacheRef) m_textureCacheRef->flush();
        m_textureCacheRef.reset();
        m_pixelBufferRef.reset();
        m_frameDrawer.reset();
        m_framePlanes.reset();
        m_planesPool.reset();
    });
}

void ZAVVideoWriter::processFrameWithTexture(GLuint texture, platform::MediaTime time, bool keptUntilNextFrame,
                                             platform::MediaTime duration, platform::Size textureSize) {
    processFrame(texture, time, keptUntilNextFrame, duration, textureSize, false);
}

bool ZAVVideoWriter::takesCodedPairs(platform::Size frameSize) {
    if (!m_isRecording.load() || m_encodingLiveVideo.load() || frameSize.width != m_videoSize.width ||
        frameSize.height != m_videoSize.height)
        return false;
    // Asked once: the crop and the encoder's size stay as they are while recording.
    const int known = m_takesCodedPairs.load();
    if (known >= 0) return known == 1;
    auto context = sharedContext();
    if (!context) return false;
    bool takes = false;
    context->syncProcessingQueue([&] {
        const platform::Rect crop = cropArea();
        if (m_framePlanesRefused || crop.x != 0 || crop.y != 0 || crop.width != 1 || crop.height != 1) return;
        auto input = assetVideoInput();
        const auto& video = input ? input->videoSettings() : std::nullopt;
        takes = video && video->width == int(m_videoSize.width) && video->height == int(m_videoSize.height);
    });
    m_takesCodedPairs = takes ? 1 : 0;
    return takes;
}

void ZAVVideoWriter::processCodedPairs(GLuint texture, platform::MediaTime time, bool keptUntilNextFrame,
                                       platform::MediaTime duration) {
    processFrame(texture, time, keptUntilNextFrame, duration, m_videoSize, true);
}

void ZAVVideoWriter::setTimelineStart(platform::MediaTime time) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timelineStart = time;
}

void ZAVVideoWriter::endPictureAt(platform::MediaTime time) {
    if (auto writer = assetWriter()) writer->endSessionAtSourceTime(time);
}

void ZAVVideoWriter::processFrame(GLuint texture, platform::MediaTime time, bool keptUntilNextFrame,
                                  platform::MediaTime duration, platform::Size textureSize, bool codedPairs) {
    if (!m_isRecording.load() || !time.isValid()) return;
    auto context = sharedContext();
    if (!context) return;
    bool handedOver = false;
    bool drawn = false;
    context->syncProcessingQueue([&] {
        // A time not later than the last one handed over is skipped.
        if (m_previousFrameTime.isValid() && time <= m_previousFrameTime) return;
        auto writer = assetWriter();
        if (!writer) return;
        if (m_shouldValidateStart.load()) {
            if (writer->status() == platform::AssetWriterStatus::Failed) {
                zavLogWrite(zavFormat("\n❌❌❌\n❌Can't record frame!\n\n❌❌❌\n%s:%d\n", zavBaseName(__FILE__),
                                      __LINE__));
                return;
            }
            if (writer->status() != platform::AssetWriterStatus::Writing) writer->startWriting();
            if (writer->status() != platform::AssetWriterStatus::Writing) return;
            platform::MediaTime start = time;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_timelineStart.isNumeric() && m_timelineStart < time) start = m_timelineStart;
            }
            writer->startSessionAtSourceTime(start);
            m_shouldValidateStart = false;
            signalStartChanged();
        }
        context->makeCurrent();
        // Offline the frame is read back before the caller draws into its texture again
        // (on this queue, before its next call returns, or in this call), so a texture at
        // the movie's size needs no pass of its own; live frames are read back later.
        const bool asItIs = !m_encodingLiveVideo.load() && textureSize.width == m_videoSize.width &&
                            textureSize.height == m_videoSize.height;
        m_lastFrameInPlanes = drawFramePlanes(texture, asItIs, codedPairs && asItIs);
        if (codedPairs && !(asItIs && m_lastFrameInPlanes)) {
            ZAV_LOG_INFO("ZAVVideoWriter: coded pairs at %s cannot be taken, frame skipped", time.description().c_str());
            m_lastFrameInPlanes = false;
            return;
        }
        if (!m_lastFrameInPlanes) {
            if (!useDataFBO()) {
                ZAV_LOG_INFO("ZAVVideoWriter: no pixel buffer to draw into, frame at %s skipped",
                             time.description().c_str());
                return;
            }
            if (!m_frameDrawer) {
                ZAV_LOG_INFO("ZAVVideoWriter: no frame drawer, frame at %s skipped", time.description().c_str());
                return;
            }
            glDisable(GL_BLEND);
            m_frameDrawer->drawTexture(texture);
        }
        if (m_lastFrameInPlanes && keptUntilNextFrame && !m_encodingLiveVideo.load()) {
            // The read-back follows on this queue, before the next frame's call runs: the
            // caller's texture is done with by the time it draws into it again.
            glFlush();
            m_previousFrameTime = time;
            drawn = true;
            return;
        }
        // The caller may draw into its texture again once this returns.
        glFinish();
        m_previousFrameTime = time;
        if (m_encodingLiveVideo.load()) {
            handedOver = true;
            return;
        }
        // Waits for room in the queue; a finished input or a writer that stopped writing ends
        // the wait at once (the frame is then dropped by doWritingVideoData).
        waitForOfflineRoom(assetVideoInput(), writer, nullptr);
        doWritingVideoData(time, duration);
    });
    if (handedOver || drawn) {
        std::weak_ptr<ZAVVideoWriter> weak = weak_from_this();
        context->contextQueue()->async([weak, time, duration, drawn] {
            auto self = weak.lock();
            if (!self) return;
            self->failWritingOnException("a frame could not be made ready for encoding", [&] {
                if (drawn)
                    self->writeDrawnFrame(time, duration);
                else
                    self->doWritingVideoData(time, duration);
            });
        });
    }
}

void ZAVVideoWriter::failWritingOnException(const char* what, const std::function<void()>& work) {
    // Queued work fails the movie rather than dropping its frame without a word: the
    // run ends with the reason instead of a movie that lacks its picture.
    std::string reason;
    try {
        work();
        return;
    } catch (const std::bad_alloc&) {
        reason = std::string(what) + ": out of memory";
    } catch (const std::exception& e) {
        reason = std::string(what) + ": " + e.what();
    }
    if (auto writer = assetWriter()) writer->failWriting(reason);
}

void ZAVVideoWriter::writeDrawnFrame(platform::MediaTime time, platform::MediaTime duration) {
    auto context = sharedContext();
    if (!context) return;
    context->makeCurrent();
    waitForOfflineRoom(assetVideoInput(), assetWriter(), nullptr);
    doWritingVideoData(time, duration);
}

void ZAVVideoWriter::doWritingVideoData(platform::MediaTime time, platform::MediaTime duration) {
    auto context = sharedContext();
    if (context) context->makeCurrent();
    auto writer = assetWriter();
    auto input = assetVideoInput();
    auto adaptor = assetPixelBufferInput();
    std::shared_ptr<platform::PixelBuffer> frame;
    if (!m_lastFrameInPlanes)
        frame = m_pixelBufferRef;
    else if (m_framePlanes && m_planesPool)
        frame = m_framePlanes->takeBuffer(*m_planesPool);
    if (writer && input && adaptor && frame && input->isReadyForMoreMediaData() &&
        writer->status() == platform::AssetWriterStatus::Writing) {
        if (m_lastFrameInPlanes && !m_framePlanes->readInto(*frame))
            ZAV_LOG_INFO("ZAVVideoWriter: the frame's planes could not be read at time: %s", time.description().c_str());
        else if (!adaptor->appendPixelBuffer(frame, time, duration))
            ZAV_LOG_INFO("Problem appending pixel buffer at time: %s", time.description().c_str());
        else
            pictureReaches(time, duration);
    } else {
        // Dropped; the planes pass is still waited for, as its frame texture may be drawn into next.
        if (m_lastFrameInPlanes) glFinish();
        ZAV_LOG_INFO("Drop an video frame...\n");
    }
    m_previousFrameTime = time;
}

void ZAVVideoWriter::pictureReaches(platform::MediaTime time, platform::MediaTime duration) {
    platform::MediaTime end;
    if (duration.isNumeric() && duration > platform::MediaTime::zero())
        end = time + duration;
    else if (m_lastAppendedFrameTime.isNumeric() && time > m_lastAppendedFrameTime)
        end = time + (time - m_lastAppendedFrameTime);  // as long as the one before
    else
        end = time + platform::MediaTime::make(1, 30);
    m_lastAppendedFrameTime = time;
    if (!m_pictureEnd.isValid() || end > m_pictureEnd) m_pictureEnd = end;
    if (m_encodingLiveVideo.load()) releaseHeldAudio(false);
}

void ZAVVideoWriter::processAudioBuffer(const std::shared_ptr<platform::SampleBuffer>& buffer) {
    processTrackBuffer(0, buffer);
}

void ZAVVideoWriter::processTrackBuffer(size_t track, const std::shared_ptr<platform::SampleBuffer>& buffer) {
    if (!buffer) return;
    // Live sound that comes while recording, before the first frame, waits for it on the
    // writer's queue (takeLiveAudio).
    const bool liveBeforeStart = m_encodingLiveVideo.load() && m_isRecording.load() && m_shouldValidateStart.load();
    if (!(m_isRecording.load() && !m_shouldValidateStart.load()) && !liveBeforeStart) {
        if (track == 0 && !m_hasAudioTrack.load()) return;
        // Offline, sound waits for the first frame to start the session, however long it
        // takes to come. The wait ends when no frame can come any more: recording stopped,
        // the video side is over, or the file writer stopped.
        std::unique_lock<std::mutex> lock(m_startMutex);
        const auto waitStart = std::chrono::steady_clock::now();
        while (m_isRecording.load() && m_shouldValidateStart.load() && !m_encodingLiveVideo.load() &&
               !m_videoEncodingOver.load() && !writerStopped()) {
            m_startChanged.wait_for(lock, kOfflineRecheck);
            noteOfflineWait(waitStart);
        }
        lock.unlock();
        if (m_shouldValidateStart.load()) return;  // the timeline never started: dropped
    }
    std::shared_ptr<platform::AssetWriterInput> input;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        input = track == 0 ? m_assetAudioInput : track <= m_trackInputs.size() ? m_trackInputs[track - 1] : nullptr;
    }
    if (!input) return;  // no such track
    const platform::MediaTime time = buffer->outputPresentationTimeStamp();
    if (m_encodingLiveVideo.load()) {
        if (!input->isReadyForMoreMediaData()) {
            ZAV_LOG_INFO("😂 Drop an audio frame...\n");
            return;
        }
        auto context = sharedContext();
        if (!context) return;
        std::weak_ptr<ZAVVideoWriter> weak = weak_from_this();
        context->contextQueue()->async([weak, input, buffer, time, track] {
            auto self = weak.lock();
            if (!self) return;
            self->failWritingOnException("the sound could not be handed on", [&] {
                // The first sound track follows the picture; others (offline only) go as they come.
                if (track == 0)
                    self->takeLiveAudio(buffer);
                else
                    self->appendAudio(input, buffer, time, false);
            });
        });
        return;
    }
    waitForOfflineRoom(input, assetWriter(), track == 0 ? &m_audioEncodingOver : nullptr);
    appendAudio(input, buffer, time, track == 0);
}

size_t ZAVVideoWriter::addAudioTrack(const platform::AudioSettings& settings) {
    auto input = platform::AssetWriterInput::createAudio(settings);
    input->setExpectsMediaDataInRealTime(true);
    return addTrackInput(input);
}

size_t ZAVVideoWriter::addSubtitleTrack(std::shared_ptr<const platform::FormatDescription> hint) {
    auto input = platform::AssetWriterInput::createText(std::move(hint));
    input->setExpectsMediaDataInRealTime(true);
    return addTrackInput(input);
}

size_t ZAVVideoWriter::addTrackInput(const std::shared_ptr<platform::AssetWriterInput>& input) {
    auto writer = assetWriter();
    if (!writer || !writer->canAddInput(input)) return 0;
    writer->addInput(input);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trackInputs.push_back(input);
    return m_trackInputs.size();
}

std::vector<std::shared_ptr<platform::AssetWriterInput>> ZAVVideoWriter::addedTrackInputs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_trackInputs;
}

void ZAVVideoWriter::setTrackLabels(size_t track, const platform::TrackLabels& labels) {
    std::shared_ptr<platform::AssetWriterInput> input;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        input = track == 0 ? m_assetAudioInput : track <= m_trackInputs.size() ? m_trackInputs[track - 1] : nullptr;
    }
    if (input) input->setLabels(labels);
}

void ZAVVideoWriter::setChapters(const std::vector<platform::Chapter>& chapters) {
    if (auto writer = assetWriter()) writer->setChapters(chapters);
}

void ZAVVideoWriter::setTimecode(const std::string& timecode, double frameRate) {
    if (auto input = assetVideoInput()) input->setTimecode(timecode, frameRate);
}

void ZAVVideoWriter::waitForOfflineRoom(const std::shared_ptr<platform::AssetWriterInput>& input,
                                        const std::shared_ptr<platform::AssetWriter>& writer,
                                        const std::atomic<bool>* over) const {
    if (!input || !writer) return;
    // The input's own wait ends at once when the writer stops writing or the input is finished.
    const auto waitStart = std::chrono::steady_clock::now();
    while (!input->waitUntilReadyForMoreMediaData(kOfflineRecheck) && m_isRecording.load() &&
           !(over && over->load()) && writer->status() == platform::AssetWriterStatus::Writing) {
        noteOfflineWait(waitStart);
    }
}

void ZAVVideoWriter::noteOfflineWait(std::chrono::steady_clock::time_point start) const {
    const int64_t waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    int64_t longest = m_longestOfflineWaitMs.load();
    while (waited > longest && !m_longestOfflineWaitMs.compare_exchange_weak(longest, waited)) {
    }
}

std::chrono::milliseconds ZAVVideoWriter::longestOfflineWait() const {
    return std::chrono::milliseconds(m_longestOfflineWaitMs.load());
}

void ZAVVideoWriter::setVideoEncodingOver(bool over) {
    m_videoEncodingOver = over;
    // Sound waiting for a first frame stops waiting once none can come.
    if (over) signalStartChanged();
}

bool ZAVVideoWriter::writerStopped() const {
    auto writer = assetWriter();
    if (!writer) return true;
    const platform::AssetWriterStatus status = writer->status();
    return status != platform::AssetWriterStatus::Writing && status != platform::AssetWriterStatus::Unknown;
}

bool ZAVVideoWriter::appendAudio(const std::shared_ptr<platform::AssetWriterInput>& input,
                                 const std::shared_ptr<platform::SampleBuffer>& buffer, platform::MediaTime time,
                                 bool firstSoundTrack) {
    if (firstSoundTrack) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_previousAudioTime = time;
    }
    auto writer = assetWriter();
    if (!writer || !input || !input->isReadyForMoreMediaData() ||
        writer->status() != platform::AssetWriterStatus::Writing) {
        zavLogWrite("😂Drop an audio frame...");
        return false;
    }
    if (input->appendSampleBuffer(buffer)) return true;
    ZAV_LOG_INFO("🙈Problem appending audio buffer");
    return false;
}

void ZAVVideoWriter::takeLiveAudio(const std::shared_ptr<platform::SampleBuffer>& buffer) {
    if (!m_isRecording.load()) {
        // Came after the finish: the append step drops it.
        appendAudio(assetAudioInput(), buffer, buffer->outputPresentationTimeStamp(), true);
        return;
    }
    m_heldAudio.push_back(buffer);
    releaseHeldAudio(false);
    // What waits is a copy: the caller's buffer is let go at once, as a capture that hands
    // out its next buffer only then (stepped capture) needs.
    if (!m_heldAudio.empty() && m_heldAudio.back() == buffer) {
        auto copy = buffer->copyWithNewTiming(buffer->presentationTimeStamp(), buffer->decodeTimeStamp(),
                                              buffer->duration());
        if (copy) m_heldAudio.back() = std::move(copy);
    }
}

void ZAVVideoWriter::releaseHeldAudio(bool finishing) {
    std::vector<std::shared_ptr<platform::SampleBuffer>> ready;
    while (!m_heldAudio.empty()) {
        std::shared_ptr<platform::SampleBuffer> buffer = m_heldAudio.front();
        const platform::MediaTime start = buffer->outputPresentationTimeStamp();
        if (m_pictureEnd.isValid() && soundEnd(*buffer) <= m_pictureEnd) {
            m_heldAudio.pop_front();
            ready.push_back(std::move(buffer));
            continue;
        }
        if (finishing) {
            // The movie ends with its last frame: the sound past it is left out.
            m_heldAudio.pop_front();
            if (m_pictureEnd.isValid())
                if (auto part = soundBefore(buffer, m_pictureEnd)) ready.push_back(std::move(part));
            continue;
        }
        // The picture lags more than a second: the oldest sound goes on without it (before
        // any frame, it is dropped, as sound before the timeline's start is).
        if (soundEnd(*m_heldAudio.back()) - start <= kLiveAudioAhead) break;
        m_heldAudio.pop_front();
        if (m_pictureEnd.isValid()) ready.push_back(std::move(buffer));
    }
    auto input = assetAudioInput();
    for (const auto& buffer : joinedSound(ready)) {
        // At the finish nothing more comes in real time: the last sound waits for room in a
        // busy encoder rather than being dropped, so that it still ends with the picture.
        if (finishing && input) input->waitUntilReadyForMoreMediaData(kFinishingSoundWait);
        if (!appendAudio(input, buffer, buffer->outputPresentationTimeStamp(), true)) continue;
        const platform::MediaTime end = soundEnd(*buffer);
        if (!m_soundEnd.isValid() || end > m_soundEnd) m_soundEnd = end;
    }
}

void ZAVVideoWriter::signalStartChanged() {
    std::lock_guard<std::mutex> lock(m_startMutex);
    m_startChanged.notify_all();
}

void ZAVVideoWriter::markInputsFinished(const std::shared_ptr<platform::AssetWriter>& writer) {
    const bool writing = writer->status() == platform::AssetWriterStatus::Writing;
    if (writing && !m_videoEncodingOver.exchange(true)) {
        if (auto input = assetVideoInput()) input->markAsFinished();
        signalStartChanged();
    }
    if (writing && !m_audioEncodingOver.exchange(true)) {
        if (auto input = assetAudioInput()) input->markAsFinished();
    }
    if (writing)
        for (const auto& input : addedTrackInputs()) input->markAsFinished();
}

void ZAVVideoWriter::finishRecordingWithCompletionHandler(Completion block) {
    auto writer = assetWriter();
    auto context = sharedContext();
    if (!writer || !context) {
        ZAV_LOG_INFO("😨Warning: finishRecording before startRecording!!!\n");
        m_isRecording = false;
        signalStartChanged();
        if (block) block();
        return;
    }
    auto self = shared_from_this();
    context->syncProcessingQueue([&] {
        m_isRecording = false;
        signalStartChanged();
        const platform::AssetWriterStatus status = writer->status();
        // The sound held for the picture goes in as far as the last frame reaches.
        if (status == platform::AssetWriterStatus::Writing && m_encodingLiveVideo.load()) {
            releaseHeldAudio(true);
            // Sound that went on while the picture lagged may end past the last frame: the
            // picture lasts as long, so that the two still end together.
            if (m_soundEnd.isValid() && m_pictureEnd.isValid() && m_soundEnd > m_pictureEnd)
                writer->endSessionAtSourceTime(m_soundEnd);
        }
        m_heldAudio.clear();
        auto queue = context->contextQueue();
        if (status == platform::AssetWriterStatus::Completed || status == platform::AssetWriterStatus::Cancelled ||
            status == platform::AssetWriterStatus::Unknown) {
            if (queue) queue->async([block] { if (block) block(); });
            else if (block) block();
            return;
        }
        // With nothing written the platform's writer fails the finish and leaves no file.
        markInputsFinished(writer);
        writer->finishWritingWithCompletionHandler([self, block]() mutable {
            self->dropAssetWriter();
            // The writer goes before the block lets its caller go on: when this is its last
            // reference, its GL objects and queue are released now, not while the caller
            // (at the end of a program, its exit) runs on.
            self.reset();
            if (block) block();
        });
    });
}

void ZAVVideoWriter::finishRecording() {
    auto done = std::make_shared<std::binary_semaphore>(0);
    finishRecordingWithCompletionHandler([done] { done->release(); });
    done->acquire();
}

void ZAVVideoWriter::cancelRecording() {
    auto writer = assetWriter();
    if (writer && writer->status() == platform::AssetWriterStatus::Completed) return;
    m_isRecording = false;
    signalStartChanged();
    auto context = sharedContext();
    if (!context || !writer) return;
    context->syncProcessingQueue([&] {
        m_recordingOver = true;
        m_heldAudio.clear();
        markInputsFinished(writer);
        writer->cancelWriting();
    });
}

void ZAVVideoWriter::clear() {
    if (!sharedContext()) return;
    if (m_isRecording.load()) {
        cancelRecording();
        m_isRecording = false;
    }
    clearGLData();
    setSharedContext(nullptr);
}

}  // namespace ZAV
