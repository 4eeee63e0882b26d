// The asset writer's inputs: making them, the room left in their queues, and
// appending pixel buffers (converted to the encoder's 4:2:0 at its size) or
// sample buffers, which go on to the PCM or pass-through paths.

#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavAssetWriterState.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "source/common/zavLog.h"

namespace platform {

using writer_detail::appendPacket;
using writer_detail::appendPCM;
using writer_detail::enqueue;
using writer_detail::kVideoTimeBase;

namespace {

AVPixelFormat avFormatOf(uint32_t format) {
    if (format == kPixelFormat420f || format == kPixelFormat420v) return AV_PIX_FMT_NV12;
    if (format == kPixelFormatBGRA) return AV_PIX_FMT_BGRA;
    if (format == kPixelFormatRGBA) return AV_PIX_FMT_RGBA;
    if (format == kPixelFormat420Planar) return AV_PIX_FMT_YUV420P;
    return AV_PIX_FMT_NONE;
}

}  // namespace

std::shared_ptr<AssetWriterInput> AssetWriterInput::createVideo(std::optional<VideoSettings> settings,
                                                                std::shared_ptr<const FormatDescription> hint) {
    std::shared_ptr<AssetWriterInput> in(new AssetWriterInput());
    in->m_mediaType = MediaType::Video;
    in->m_videoSettings = std::move(settings);
    in->m_hint = std::move(hint);
    in->m_state = std::make_shared<WriterInputState>();
    return in;
}

std::shared_ptr<AssetWriterInput> AssetWriterInput::createAudio(std::optional<AudioSettings> settings,
                                                                std::shared_ptr<const FormatDescription> hint) {
    std::shared_ptr<AssetWriterInput> in(new AssetWriterInput());
    in->m_mediaType = MediaType::Audio;
    in->m_audioSettings = std::move(settings);
    in->m_hint = std::move(hint);
    in->m_state = std::make_shared<WriterInputState>();
    return in;
}

std::shared_ptr<AssetWriterInput> AssetWriterInput::createText(std::shared_ptr<const FormatDescription> hint) {
    std::shared_ptr<AssetWriterInput> in(new AssetWriterInput());
    in->m_mediaType = MediaType::Text;
    in->m_hint = std::move(hint);
    in->m_state = std::make_shared<WriterInputState>();
    return in;
}

AssetWriterInput::~AssetWriterInput() = default;

bool AssetWriterInput::isReadyForMoreMediaData() const {
    auto w = m_writer.lock();
    if (!w) return false;
    std::lock_guard<std::mutex> lock(w->mutex);
    return w->status.load() == AssetWriterStatus::Writing && !m_state->finished &&
           m_state->pending < m_state->queueLimit();
}

bool AssetWriterInput::waitUntilReadyForMoreMediaData(std::chrono::milliseconds timeout) const {
    auto w = m_writer.lock();
    if (!w) return false;
    std::unique_lock<std::mutex> lock(w->mutex);
    w->cv.wait_for(lock, timeout, [&] {
        return w->status.load() != AssetWriterStatus::Writing || m_state->finished ||
               m_state->pending < m_state->queueLimit();
    });
    return w->status.load() == AssetWriterStatus::Writing && !m_state->finished &&
           m_state->pending < m_state->queueLimit();
}

void AssetWriterInput::markAsFinished() {
    auto w = m_writer.lock();
    if (!w) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    m_state->finished = true;
    w->cv.notify_all();
}

namespace writer_detail {

// Waits for room in the input's queue (offline) or tests it (live); then queues the item.
bool enqueue(AssetWriterState& w, WriterInputState& in, WriterItem item) {
    std::unique_lock<std::mutex> lock(w.mutex);
    if (!in.realTime)
        w.cv.wait(lock, [&] {
            return w.status.load() != AssetWriterStatus::Writing || in.finished || in.pending < in.queueLimit();
        });
    if (w.status.load() != AssetWriterStatus::Writing || in.finished || w.finishRequested) return false;
    if (in.pending >= in.queueLimit()) return false;
    ++in.pending;
    countLiveAppends(in, 1);
    w.queue.push_back(std::move(item));
    w.cv.notify_all();
    return true;
}

}  // namespace writer_detail

namespace {

// Planar 4:2:0 at the encoder's size, coded as the file is (kWrittenVideoColour): its
// planes go to the encoder as they are.
bool codedAsWritten(const PixelBuffer& buffer, const VideoSettings& video) {
    return buffer.pixelFormat() == kPixelFormat420Planar && buffer.width() == video.width &&
           buffer.height() == video.height && videoColourOfPixelBuffer(buffer) == kWrittenVideoColour;
}

// Bytes past a converted frame's last row, for the encoder's vector loads.
constexpr int kFramePadding = 64;
constexpr int kFrameAlign = 32;

// A pooled buffer's planes as the frame's, without a copy: the frame holds the buffer
// until the encoder lets the frame go, and the pool then has its storage back.
bool wrapPlanes(const std::shared_ptr<PixelBuffer>& buffer, AVFrame& frame) {
    auto* held = new std::shared_ptr<PixelBuffer>(buffer);
    frame.buf[0] = av_buffer_create(
        buffer->baseAddress(0), buffer->dataSize(),
        [](void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<PixelBuffer>*>(opaque); }, held, 0);
    if (!frame.buf[0]) {
        delete held;
        return false;
    }
    for (size_t p = 0; p < 3; ++p) {
        frame.data[p] = buffer->baseAddress(p);
        frame.linesize[p] = int(buffer->bytesPerRow(p));
    }
    return true;
}

// Storage for a frame converted at the encoder's size, from the input's pool: memory the
// encoder is done with comes back, rather than fresh pages for every frame.
bool pooledFrameBuffer(WriterInputState& in, AVFrame& frame) {
    const int size = av_image_get_buffer_size(AVPixelFormat(frame.format), frame.width, frame.height, kFrameAlign);
    if (size <= 0) return false;
    if (!in.framePool) in.framePool.reset(av_buffer_pool_init(size_t(size) + kFramePadding, av_buffer_alloc));
    if (!in.framePool) return false;
    frame.buf[0] = av_buffer_pool_get(in.framePool.get());
    if (!frame.buf[0]) return false;
    return av_image_fill_arrays(frame.data, frame.linesize, frame.buf[0]->data, AVPixelFormat(frame.format),
                                frame.width, frame.height, kFrameAlign) >= 0;
}

void copyPlanes(const PixelBuffer& buffer, AVFrame& frame) {
    for (int p = 0; p < 3; ++p) {
        const int chroma = p > 0 ? 1 : 0;
        av_image_copy_plane(frame.data[p], frame.linesize[p], buffer.baseAddress(size_t(p)),
                            int(buffer.bytesPerRow(size_t(p))), frame.width >> chroma, frame.height >> chroma);
    }
}

// The input's converter for buffers like this one, made when it has none for them; false
// when there can be none. Under the input's convertMutex.
bool converterFor(WriterInputState& in, const PixelBuffer& buffer, AVPixelFormat srcFormat, const VideoSettings& video) {
    const VideoColour colour = videoColourOfPixelBuffer(buffer);
    if (in.sws && in.swsWidth == buffer.width() && in.swsHeight == buffer.height() &&
        in.swsFormat == buffer.pixelFormat() && in.swsColour == colour)
        return true;
    in.sws = ColourScaler::create(buffer.width(), buffer.height(), srcFormat, colour, video.width, video.height,
                                  AV_PIX_FMT_YUV420P, kWrittenVideoColour, SWS_BICUBIC | SWS_ACCURATE_RND);
    if (!in.sws) return false;
    in.swsWidth = buffer.width();
    in.swsHeight = buffer.height();
    in.swsFormat = buffer.pixelFormat();
    in.swsColour = colour;
    return true;
}

bool sessionAccepts(AssetWriterState& w, MediaTime& start) {
    std::lock_guard<std::mutex> lock(w.mutex);
    start = w.sessionStart;
    return w.status.load() == AssetWriterStatus::Writing && start.isNumeric();
}

}  // namespace

bool AssetWriterInput::appendPixelBuffer(const std::shared_ptr<PixelBuffer>& buffer, MediaTime time,
                                         MediaTime duration) {
    auto w = m_writer.lock();
    if (!w || !buffer || !time.isNumeric() || m_mediaType != MediaType::Video || isPassthrough()) return false;
    MediaTime start;
    if (!sessionAccepts(*w, start)) return false;
    const MediaTime rel = time - start;
    if (rel < MediaTime::zero()) return false;
    WriterInputState& in = *m_state;
    const AVPixelFormat srcFormat = avFormatOf(buffer->pixelFormat());
    if (srcFormat == AV_PIX_FMT_NONE) return false;
    WriterItem item;
    item.kind = WriterItem::Kind::Video;
    item.input = m_state;
    {
        std::lock_guard<std::mutex> lock(in.convertMutex);
        const int64_t pts = streamTimeFromMedia(rel, kVideoTimeBase);
        if (in.lastVideoTime.isValid() && (time <= in.lastVideoTime || pts <= in.lastVideoPts)) {
            ZAV_LOG_INFO("AssetWriter: a video frame at %s is not later than the previous one; refused",
                         time.description().c_str());
            return false;
        }
        // From the buffer's coding to the file's (kWrittenVideoColour).
        const bool asCoded = codedAsWritten(*buffer, *m_videoSettings);
        if (!asCoded && !converterFor(in, *buffer, srcFormat, *m_videoSettings)) return false;
        item.frame.reset(av_frame_alloc());
        AVFrame* f = item.frame.get();
        if (!f) return false;
        f->format = AV_PIX_FMT_YUV420P;
        f->width = m_videoSettings->width;
        f->height = m_videoSettings->height;
        setVideoColourTags(f, kWrittenVideoColour);
        // A pool's buffer is let go after the append and never written again: its planes
        // go to the encoder as they are.
        const bool handedOver = asCoded && buffer->isFromPool();
        if (!handedOver && !pooledFrameBuffer(in, *f)) return false;
        if (!buffer->lockBaseAddress(kPixelBufferLockReadOnly)) return false;
        bool converted = false;
        if (handedOver) {
            converted = wrapPlanes(buffer, *f);
        } else if (asCoded) {
            copyPlanes(*buffer, *f);
            converted = true;
        } else {
            const uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
            int srcStride[4] = {0, 0, 0, 0};
            for (size_t p = 0; p < buffer->planeCount() && p < 3; ++p) {
                src[p] = buffer->baseAddress(p);
                srcStride[p] = int(buffer->bytesPerRow(p));
            }
            converted = in.sws->scale(src, srcStride, f->data, f->linesize);
        }
        buffer->unlockBaseAddress(kPixelBufferLockReadOnly);
        if (!converted) return false;
        f->pts = pts;
        if (duration.isNumeric() && duration > MediaTime::zero())
            item.frameDuration = streamTimeFromMedia(duration, kVideoTimeBase);
        in.lastVideoTime = time;
        in.lastVideoPts = pts;
    }
    return enqueue(*w, in, std::move(item));
}

bool AssetWriterInput::prepareForPixelBuffer(PixelBuffer& like) {
    if (m_mediaType != MediaType::Video || isPassthrough() || !m_videoSettings || !m_state) return false;
    const AVPixelFormat srcFormat = avFormatOf(like.pixelFormat());
    if (srcFormat == AV_PIX_FMT_NONE) return false;
    WriterInputState& in = *m_state;
    std::lock_guard<std::mutex> lock(in.convertMutex);
    if (codedAsWritten(like, *m_videoSettings)) return true;
    if (!converterFor(in, like, srcFormat, *m_videoSettings)) return false;
    // One conversion into the pool's storage: what the converter and the pool make on their
    // first use is made now. The frame goes back to the pool.
    Frame frame(av_frame_alloc());
    if (!frame) return false;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = m_videoSettings->width;
    frame->height = m_videoSettings->height;
    if (!pooledFrameBuffer(in, *frame) || !like.lockBaseAddress(kPixelBufferLockReadOnly)) return false;
    const uint8_t* src[4] = {nullptr, nullptr, nullptr, nullptr};
    int srcStride[4] = {0, 0, 0, 0};
    for (size_t p = 0; p < like.planeCount() && p < 3; ++p) {
        src[p] = like.baseAddress(p);
        srcStride[p] = int(like.bytesPerRow(p));
    }
    const bool converted = in.sws->scale(src, srcStride, frame->data, frame->linesize);
    like.unlockBaseAddress(kPixelBufferLockReadOnly);
    return converted;
}

bool AssetWriterInput::appendSampleBuffer(const std::shared_ptr<SampleBuffer>& sample) {
    if (!sample || sample->mediaType() != m_mediaType) return false;
    auto w = m_writer.lock();
    if (!w) return false;
    if (sample->kind() == SampleBuffer::Kind::Image) {
        MediaTime t = sample->presentationTimeStamp();
        return appendPixelBuffer(sample->imageBuffer(), t, sample->duration());
    }
    MediaTime start;
    if (!sessionAccepts(*w, start)) return false;
    if (sample->kind() == SampleBuffer::Kind::Packet)
        return isPassthrough() && appendPacket(*w, m_state, sample, start);
    if (isPassthrough() || !m_state->encoder || sample->numSamples() <= 0) return !isPassthrough() && m_state->encoder;
    return appendPCM(*w, m_state, *sample, start);
}

}  // namespace platform
