#pragma once
// Sample buffers: one unit of media with its timing. Three kinds:
//   image   a pixel buffer (one video frame);
//   PCM     interleaved linear PCM, 16-bit signed or 32-bit float, at a rate and
//           a channel count; the bytes are writable in place;
//   packet  compressed data (one encoded frame or audio packet) with the format
//           description that a muxer needs to take it as it is.
// Times are presentation, decode and duration; copies with new timing share
// the pixel buffer and copy the bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/zavFormatDescription.h"
#include "platform/media/zavMediaTime.h"
#include "platform/media/zavPixelBuffer.h"

namespace platform {

enum class AudioSampleFormat { S16, Float32 };

class SampleBuffer {
public:
    enum class Kind { Image, PCM, Packet };

    // A video frame; null without a buffer.
    static std::shared_ptr<SampleBuffer> createImage(std::shared_ptr<PixelBuffer> buffer, MediaTime presentationTime,
                                                     MediaTime duration = MediaTime::invalid());
    // Interleaved PCM of frameCount frames (data holds frameCount x channels
    // samples); the duration is frameCount / sampleRate. Null when the sizes
    // do not agree or the rate or channel count is not positive.
    static std::shared_ptr<SampleBuffer> createPCM(AudioSampleFormat format, int sampleRate, int channelCount,
                                                   std::vector<uint8_t> data, MediaTime presentationTime);
    // One compressed packet; null without a description.
    static std::shared_ptr<SampleBuffer> createPacket(std::shared_ptr<const FormatDescription> description,
                                                      std::vector<uint8_t> data, bool keyFrame,
                                                      MediaTime presentationTime, MediaTime decodeTime,
                                                      MediaTime duration);

    Kind kind() const { return m_kind; }
    MediaType mediaType() const { return m_mediaType; }

    MediaTime presentationTimeStamp() const { return m_pts; }
    // The presentation time after any edits (the same here).
    MediaTime outputPresentationTimeStamp() const { return m_pts; }
    MediaTime decodeTimeStamp() const { return m_dts; }
    MediaTime duration() const { return m_duration; }

    // A new buffer with the same media and other timing; invalid times stay
    // invalid. PCM keeps its own duration when the new one is invalid.
    std::shared_ptr<SampleBuffer> copyWithNewTiming(MediaTime presentationTime, MediaTime decodeTime,
                                                    MediaTime duration) const;

    // Image: the frame; null for other kinds.
    const std::shared_ptr<PixelBuffer>& imageBuffer() const { return m_image; }

    // PCM and packets: the bytes (writable); empty for images.
    std::vector<uint8_t>& data() { return m_data; }
    const std::vector<uint8_t>& data() const { return m_data; }
    size_t dataLength() const { return m_data.size(); }

    // PCM: the format, rate, channels; frames (samples per channel) in the buffer.
    // For packets: the rate and channels of the description, and 1 sample.
    AudioSampleFormat audioFormat() const { return m_audioFormat; }
    int sampleRate() const { return m_sampleRate; }
    int channelCount() const { return m_channels; }
    int64_t numSamples() const;
    size_t bytesPerFrame() const;

    // Packets: whether the packet starts a decodable sequence; images and PCM are always.
    bool isKeyFrame() const { return m_keyFrame; }
    // Packets: their description; PCM: a PCM description; images: null.
    const std::shared_ptr<const FormatDescription>& formatDescription() const { return m_description; }

private:
    SampleBuffer() = default;
    Kind m_kind = Kind::Image;
    MediaType m_mediaType = MediaType::Video;
    MediaTime m_pts;
    MediaTime m_dts;
    MediaTime m_duration;
    std::shared_ptr<PixelBuffer> m_image;
    std::vector<uint8_t> m_data;
    AudioSampleFormat m_audioFormat = AudioSampleFormat::S16;
    int m_sampleRate = 0;
    int m_channels = 0;
    bool m_keyFrame = true;
    std::shared_ptr<const FormatDescription> m_description;
};

}  // namespace platform
