// Sample buffers: one unit of media with its timing.

#include "platform/media/zavSampleBuffer.h"

namespace platform {

// Builds the three kinds of sample buffer through factories that return null on input they reject,
// and answers per-kind questions about the result. createPCM works out the frame size from the
// sample format and channel count, checks the bytes against it and derives the duration and a PCM
// description from it. createPacket takes its rate and channel count from the format description.
// copyWithNewTiming copies every field and then replaces the timing. bytesPerFrame and numSamples
// depend on the kind: only PCM has a frame size, and every other kind counts as one sample.
std::shared_ptr<SampleBuffer> SampleBuffer::createImage(std::shared_ptr<PixelBuffer> buffer,
                                                        MediaTime presentationTime, MediaTime duration) {
    if (!buffer) return nullptr;
    std::shared_ptr<SampleBuffer> s(new SampleBuffer());
    s->m_kind = Kind::Image;
    s->m_mediaType = MediaType::Video;
    s->m_image = std::move(buffer);
    s->m_pts = presentationTime;
    s->m_duration = duration;
    return s;
}

std::shared_ptr<SampleBuffer> SampleBuffer::createPCM(AudioSampleFormat format, int sampleRate, int channelCount,
                                                      std::vector<uint8_t> data, MediaTime presentationTime) {
    // More than 64 channels is refused as well as a zero or negative rate or count.
    if (sampleRate <= 0 || channelCount <= 0 || channelCount > 64) return nullptr;
    // Bytes per frame: stereo S16 gives 2 x 2 = 4 and stereo Float32 gives 2 x 4 = 8.
    const size_t frameBytes = size_t(channelCount) * (format == AudioSampleFormat::S16 ? 2 : 4);
    // A partial trailing frame is refused: 10 bytes of stereo S16 leave 10 % 4 = 2, so the result
    // is null.
    if (data.size() % frameBytes != 0) return nullptr;
    std::shared_ptr<SampleBuffer> s(new SampleBuffer());
    s->m_kind = Kind::PCM;
    s->m_mediaType = MediaType::Audio;
    s->m_audioFormat = format;
    s->m_sampleRate = sampleRate;
    s->m_channels = channelCount;
    const int64_t frames = static_cast<int64_t>(data.size() / frameBytes);
    s->m_data = std::move(data);
    s->m_pts = presentationTime;
    // For example, 48000 bytes of stereo S16 at 48000 Hz are 12000 frames, so the duration is
    // 12000/48000 = 0.25 s.
    s->m_duration = MediaTime::make(frames, sampleRate);
    s->m_description = FormatDescription::createPCM(sampleRate, channelCount, format == AudioSampleFormat::Float32);
    return s;
}

std::shared_ptr<SampleBuffer> SampleBuffer::createPacket(std::shared_ptr<const FormatDescription> description,
                                                         std::vector<uint8_t> data, bool keyFrame,
                                                         MediaTime presentationTime, MediaTime decodeTime,
                                                         MediaTime duration) {
    if (!description) return nullptr;
    std::shared_ptr<SampleBuffer> s(new SampleBuffer());
    s->m_kind = Kind::Packet;
    s->m_mediaType = description->mediaType();
    // The description's rate is truncated to an int.
    s->m_sampleRate = static_cast<int>(description->sampleRate());
    s->m_channels = description->channelCount();
    s->m_description = std::move(description);
    s->m_data = std::move(data);
    s->m_keyFrame = keyFrame;
    s->m_pts = presentationTime;
    s->m_dts = decodeTime;
    s->m_duration = duration;
    return s;
}

std::shared_ptr<SampleBuffer> SampleBuffer::copyWithNewTiming(MediaTime presentationTime, MediaTime decodeTime,
                                                              MediaTime duration) const {
    // The copy constructor shares the pixel buffer through its shared_ptr and copies the byte
    // vector.
    std::shared_ptr<SampleBuffer> s(new SampleBuffer(*this));
    s->m_pts = presentationTime;
    s->m_dts = decodeTime;
    if (m_kind == Kind::PCM && !duration.isValid())
        s->m_duration = m_duration;
    else
        s->m_duration = duration;
    return s;
}

size_t SampleBuffer::bytesPerFrame() const {
    if (m_kind != Kind::PCM) return 0;
    return size_t(m_channels) * (m_audioFormat == AudioSampleFormat::S16 ? 2 : 4);
}

int64_t SampleBuffer::numSamples() const {
    if (m_kind == Kind::PCM) {
        const size_t b = bytesPerFrame();
        // A zero frame size gives zero samples instead of a division by zero.
        return b ? static_cast<int64_t>(m_data.size() / b) : 0;
    }
    return 1;
}

}  // namespace platform
