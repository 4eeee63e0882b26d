// Pictures and sound of the capture stand-in taken from files.

#include "platform/capture/zavCaptureFileSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetReader.h"
#include "platform/image/zavBitmapContext.h"
#include "platform/image/zavImageIO.h"

namespace platform {

namespace {

// Leaves nothing written when the caller passed no error string, so every failure path can call it
// without checking for null.
void setReason(std::string* error, const std::string& reason) {
    if (error) *error = reason;
}

// A reader of the asset's first track of the type, started; null with the reason.
std::shared_ptr<AssetReader> startTrackReader(const std::shared_ptr<Asset>& asset, MediaType type,
                                              const AssetReaderOutputSettings& settings,
                                              std::shared_ptr<AssetReaderTrackOutput>& output, std::string* error) {
    // A file that cannot be opened (missing, say) is said so, not taken for one without a track.
    if (const ErrorPtr failure = asset->loadError()) {
        // The asset's own message is passed on as it is, without the path in front of it.
        setReason(error, failure->message);
        return nullptr;
    }
    const auto tracks = asset->tracksWithMediaType(type);
    // Used only in the messages below: any type other than video is called sound.
    const char* what = type == MediaType::Video ? "video" : "sound";
    if (tracks.empty()) {
        setReason(error, asset->path() + " has no " + what);
        return nullptr;
    }
    ErrorPtr failure;
    auto reader = AssetReader::create(asset, &failure);
    // The output is only made when a reader exists. It reads the first track of the type, and its
    // settings choose the decoded format: RGBA pixels for video, or rate, channels and 16-bit
    // samples for sound.
    output = reader ? AssetReaderTrackOutput::create(tracks.front(), settings) : nullptr;
    // An output the reader refuses is reported as unreadable and is never added.
    if (!reader || !output || !reader->canAddOutput(output)) {
        setReason(error, asset->path() + ": the " + what + " cannot be read");
        return nullptr;
    }
    // The output must be added before reading starts, so this order is fixed.
    reader->addOutput(output);
    if (!reader->startReading()) {
        setReason(error, asset->path() + ": the " + what + " cannot be decoded");
        return nullptr;
    }
    return reader;
}

}  // namespace

// ---------------------------------------------------------------------------
// Video

std::shared_ptr<VideoFileSource> VideoFileSource::open(const std::string& path, std::string* error) {
    // The constructor is private, so this is the only way to get a source. The first frame is
    // decoded here, so a movie without any frame fails at open rather than at the first nextFrame.
    // After open, m_haveFrame is true, so the first nextFrame delivers that same frame.
    std::shared_ptr<VideoFileSource> source(new VideoFileSource());
    source->m_path = path;
    source->m_asset = Asset::create(path);
    // Every caller holds m_mutex while calling readFrameLocked. No other thread can see the source
    // yet, but the lock keeps that rule.
    std::lock_guard<std::mutex> lock(source->m_mutex);
    if (!source->readFrameLocked(error)) return nullptr;
    return source;
}

// Decodes the next frame into m_upright, starting the movie again at its end.
bool VideoFileSource::readFrameLocked(std::string* error) {
    // At most two tries. If the first try meets the end of the movie, the reader is dropped and
    // the second try reads from the start again. If the second try also finds no picture, the
    // method ends with "has no video frame".
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_reader) {
            AssetReaderOutputSettings settings;
            settings.pixelFormat = kPixelFormatRGBA;
            m_reader = startTrackReader(m_asset, MediaType::Video, settings, m_output, error);
            if (!m_reader) return false;
        }
        // A missing sample or a missing image means either the end of the movie or a decode
        // failure. The reader's status tells the two apart.
        auto sample = m_output->copyNextSampleBuffer();
        const auto& image = sample ? sample->imageBuffer() : nullptr;
        if (!image) {
            if (m_reader->status() == AssetReaderStatus::Failed) {
                setReason(error, m_path + ": the video cannot be decoded");
                return false;
            }
            // Both are cleared so the next try makes a fresh reader, which starts at the movie's
            // first frame.
            m_reader.reset();  // the end: loop
            m_output.reset();
            continue;
        }
        // The upright picture: the display matrix maps coded pixels onto it.
        const auto track = m_asset->tracksWithMediaType(MediaType::Video).front();
        // A matrix that cannot be inverted falls back to identity for sampling, while the upright
        // size is still measured with the matrix itself.
        const AffineTransform t = track->preferredTransform();
        AffineTransform inverse;
        if (!t.invert(inverse)) inverse = AffineTransform::identity();
        const int cw = image->width(), ch = image->height();
        // Only the images of the coded corners (0,0) and (cw,ch) are used. Their absolute
        // differences give the upright size, so a quarter turn of a 1920x1080 coded picture gives
        // a 1080x1920 upright one.
        const Point corner = t.apply({double(cw), double(ch)}), origin = t.apply({0.0, 0.0});
        // The upright size is bounded before it is made whole: a matrix that scales the
        // picture far up (or to nothing) is refused, never allocated.
        const double upW = std::round(std::fabs(corner.x - origin.x)), upH = std::round(std::fabs(corner.y - origin.y));
        // Written as a negation so that NaN, from a broken matrix, is refused as well.
        if (!(upW >= 1 && upH >= 1)) {
            setReason(error, m_path + ": the video has no picture size");
            return false;
        }
        // The bound is tested on the doubles before any conversion to size_t or int.
        if (!(upW <= double(kMaxImageSide) && upH <= double(kMaxImageSide)) ||
            !imageSizeAllowed(size_t(upW), size_t(upH))) {
            setReason(error, m_path + ": the display matrix makes its " + std::to_string(cw) + "x" + std::to_string(ch) +
                                 " picture larger than a picture may be");
            return false;
        }
        const int uw = int(upW), uh = int(upH);
        // The mapped box can lie at negative coordinates, for example after a turn without
        // translation, so each upright pixel is offset by the box's minimum corner.
        const double minX = std::min(corner.x, origin.x), minY = std::min(corner.y, origin.y);
        m_upright.resize(size_t(uw) * uh * 4);
        for (int y = 0; y < uh; ++y)
            for (int x = 0; x < uw; ++x) {
                // Nearest-neighbour sampling: the centre of each upright pixel is mapped back into
                // coded space.
                const Point c = inverse.apply({minX + x + 0.5, minY + y + 0.5});
                // The clamp catches centres that land just outside the coded picture through
                // rounding at its edges.
                const int cx = std::clamp(int(std::floor(c.x)), 0, cw - 1);
                const int cy = std::clamp(int(std::floor(c.y)), 0, ch - 1);
                // Source rows are found through bytesPerRow because they may be padded. Each pixel
                // is 4 bytes, which is the RGBA format asked for when the reader was made.
                std::memcpy(&m_upright[(size_t(y) * uw + x) * 4],
                            image->baseAddress(0) + size_t(cy) * image->bytesPerRow(0) + size_t(cx) * 4, 4);
            }
        m_uprightWidth = uw;
        m_uprightHeight = uh;
        // Marks m_upright as a frame that has not been given out yet. nextFrame clears it.
        m_haveFrame = true;
        return true;
    }
    // Reached only after both tries found no picture.
    setReason(error, m_path + " has no video frame");
    return false;
}

// Aspect fill. The scene is height wide and width tall, and the larger of the two ratios makes the
// movie cover it completely. For example, a 1920x1080 landscape movie in a 1920x1080 sensor frame
// gives scale = max(1080/1920, 1920/1080) ≈ 1.78, so the movie's height fills the scene and its
// sides are cropped evenly.
std::vector<uint8_t> VideoFileSource::sensorPictureLocked(int width, int height,
                                                          const PatternSettings& settings) const {
    // Sensor pixel (i, j) shows the portrait scene point u = 1 - (j + 0.5) / height,
    // v = (i + 0.5) / width; the scene is height x width pixels, the movie fills it.
    std::vector<uint8_t> out(size_t(width) * height * 4);
    // A zoom of zero or below counts as 1.
    const double zoom = settings.zoom > 0.0 ? settings.zoom : 1.0;
    const double scale =
        std::max(double(height) / m_uprightWidth, double(width) / m_uprightHeight) * zoom;  // scene px per movie px
    // Sensor rows map to scene x and sensor columns to scene y, so the movie column is worked out
    // once per row and the movie row once per column, not once per pixel.
    std::vector<int> columnOfRow(static_cast<size_t>(height)), rowOfColumn(static_cast<size_t>(width));
    for (int j = 0; j < height; ++j) {
        // This reduces to height - (j + 0.5), so sensor row 0 shows the scene's right edge.
        const double sceneX = (1.0 - (j + 0.5) / height) * height;
        // The scene centre maps to the movie centre. When zoom shrinks the movie below the scene,
        // the clamp repeats the movie's edge pixels.
        columnOfRow[size_t(j)] = std::clamp(
            int(std::floor((sceneX - height / 2.0) / scale + m_uprightWidth / 2.0)), 0, m_uprightWidth - 1);
    }
    for (int i = 0; i < width; ++i) {
        // This reduces to i + 0.5, so sensor column i is scene row i.
        const double sceneY = (i + 0.5) / width * width;
        rowOfColumn[size_t(i)] = std::clamp(
            int(std::floor((sceneY - width / 2.0) / scale + m_uprightHeight / 2.0)), 0, m_uprightHeight - 1);
    }
    uint8_t lut[256];
    const double gain = std::pow(2.0, settings.exposureBias);
    // A bias of 1 gives a gain of 2, so a level of 100 becomes 200 and a level of 200 is clamped
    // to 255.
    for (int k = 0; k < 256; ++k) lut[k] = uint8_t(std::clamp(std::lround(k * gain), 0L, 255L));
    for (int j = 0; j < height; ++j) {
        uint8_t* row = out.data() + size_t(j) * width * 4;
        const size_t column = size_t(columnOfRow[size_t(j)]) * 4;
        for (int i = 0; i < width; ++i) {
            const uint8_t* p = &m_upright[size_t(rowOfColumn[size_t(i)]) * m_uprightWidth * 4 + column];
            uint8_t* q = row + size_t(i) * 4;
            // Alpha is always 255, whatever the movie's alpha was.
            q[0] = lut[p[0]], q[1] = lut[p[1]], q[2] = lut[p[2]], q[3] = 255;
        }
    }
    return out;
}

std::shared_ptr<PixelBuffer> VideoFileSource::nextFrame(int width, int height, const PatternSettings& settings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An error here is not reported, only a null frame. When a frame from open or from an earlier
    // failed call is still waiting, it is used and nothing new is read.
    if (!m_haveFrame && !readFrameLocked(nullptr)) return nullptr;
    // Cleared before the buffer is made, so a failed encode below still uses up this movie frame.
    m_haveFrame = false;
    // The pool is remade whenever the requested size differs from the current pool's size.
    if (!m_pool || m_pool->width() != width || m_pool->height() != height)
        m_pool = PixelBufferPool::create(width, height, kPixelFormat420f);
    auto frame = m_pool ? m_pool->createPixelBuffer() : nullptr;
    const auto rgba = sensorPictureLocked(width, height, settings);
    if (!frame || !encodeRGBAToNV12FullRange709(rgba.data(), width, height, *frame)) return nullptr;
    frame->setAttachment(kAttachmentYCbCrMatrix, kColorMatrixBT709);
    frame->setAttachment(kAttachmentColorPrimaries, kColorMatrixBT709);
    frame->setAttachment(kAttachmentTransferFunction, kColorMatrixBT709);
    return frame;
}

// Does not read ahead, so stills show the frame last delivered, or the first frame before any
// delivery.
std::vector<uint8_t> VideoFileSource::currentPictureRGBA(int width, int height, const PatternSettings& settings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return sensorPictureLocked(width, height, settings);
}

// ---------------------------------------------------------------------------
// Sound

std::shared_ptr<const AudioFileSource> AudioFileSource::open(const std::string& path, int sampleRate, int channels,
                                                             std::string* error) {
    // Checked before any decoding, so the reader is never asked for a format without channels or
    // rate.
    if (sampleRate <= 0 || channels <= 0) {
        setReason(error, "no sound format to decode " + path + " to");
        return nullptr;
    }
    AssetReaderOutputSettings settings;
    settings.sampleRate = sampleRate;
    settings.channelCount = channels;
    settings.sampleFormat = AudioSampleFormat::S16;
    std::shared_ptr<AssetReaderTrackOutput> output;
    auto reader = startTrackReader(Asset::create(path), MediaType::Audio, settings, output, error);
    if (!reader) return nullptr;
    std::shared_ptr<AudioFileSource> source(new AudioFileSource());
    source->m_sampleRate = sampleRate;
    source->m_channels = channels;
    // Counted in int16 samples across all channels. For example, 600 s × 48000 Hz × 2 channels =
    // 57,600,000 samples.
    const size_t limit = size_t(kMaxSeconds) * sampleRate * channels;
    while (source->m_pcm.size() < limit) {
        auto sample = output->copyNextSampleBuffer();
        if (!sample) break;
        // The byte length is divided down to whole samples, and the copy is cut so the total never
        // passes the limit.
        const size_t count = std::min(sample->dataLength() / sizeof(int16_t), limit - source->m_pcm.size());
        const size_t at = source->m_pcm.size();
        source->m_pcm.resize(at + count);
        std::memcpy(source->m_pcm.data() + at, sample->data().data(), count * sizeof(int16_t));
    }
    // Reading stops here, whether the limit or the end of the sound was reached.
    reader->cancelReading();
    if (reader->status() == AssetReaderStatus::Failed) {
        setReason(error, path + ": the sound cannot be decoded");
        return nullptr;
    }
    // Drops a trailing partial frame, so the vector's size is always a multiple of channels and
    // frameCount is exact.
    source->m_pcm.resize(source->m_pcm.size() - source->m_pcm.size() % size_t(channels));
    // Refusing empty sound keeps frameCount above zero, which the modulo in samples relies on.
    if (source->m_pcm.empty()) {
        setReason(error, path + " has no sound");
        return nullptr;
    }
    return source;
}

std::vector<int16_t> AudioFileSource::samples(int64_t firstFrame, int frames) const {
    std::vector<int16_t> out(size_t(std::max(frames, 0)) * m_channels);
    const int64_t length = frameCount();
    // Adding length before the second modulo maps negative frames into range. With a length of
    // 100, firstFrame -3 gives at = 97.
    int64_t at = ((firstFrame % length) + length) % length;
    for (size_t done = 0; done < out.size();) {
        // Each pass copies up to the end of the sound, then starts again at frame 0. Frames 97..99
        // then 0..1 make a 5-frame request from -3, and a request longer than the sound wraps
        // several times.
        const size_t n = std::min(out.size() - done, size_t(length - at) * m_channels);
        std::memcpy(out.data() + done, m_pcm.data() + size_t(at) * m_channels, n * sizeof(int16_t));
        done += n;
        at = 0;
    }
    return out;
}

}  // namespace platform
