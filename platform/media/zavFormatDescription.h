#pragma once
// Media types and format descriptions: what a track or a compressed sample
// holds (codec, size, rate, channels), with the codec parameters that a muxer
// or decoder needs to take the samples as they are.

#include <cstdint>
#include <memory>
#include <string>

struct AVCodecParameters;

namespace platform {

enum class MediaType { Video, Audio, Text, Other };

class FormatDescription {
public:
    // A copy of the codec parameters; null when params is null or the copy fails.
    static std::shared_ptr<const FormatDescription> create(const AVCodecParameters* params);
    // A description of uncompressed audio (interleaved PCM), without codec parameters.
    static std::shared_ptr<const FormatDescription> createPCM(double sampleRate, int channelCount, bool isFloat);
    ~FormatDescription();
    FormatDescription(const FormatDescription&) = delete;
    FormatDescription& operator=(const FormatDescription&) = delete;

    MediaType mediaType() const { return m_type; }
    // The codec's short name ("h264", "aac", "pcm_s16le"...), empty when unknown.
    const std::string& codecName() const { return m_codecName; }
    // The container's four-character code of the samples ("avc1", "tmcd", "gpmd"...), empty when none.
    const std::string& codecTag() const { return m_codecTag; }
    // FFmpeg's codec id (an AVCodecID), 0 when none.
    int codecID() const { return m_codecID; }
    // Video: coded size in pixels.
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Audio: sample rate (Hz) and channels per frame.
    double sampleRate() const { return m_sampleRate; }
    int channelCount() const { return m_channels; }
    // The codec parameters (owned by this description); null for PCM descriptions.
    const AVCodecParameters* codecParameters() const { return m_params; }
    // Whether samples of both can follow each other in one track as they are: the
    // same kind, codec, picture size and pixel format or rate and channels, profile,
    // level and decoder set-up (H.264's parameter sets, AAC's configuration).
    // Empty when they can; otherwise the first thing that differs.
    std::string differenceForCopy(const FormatDescription& other) const;
    // Whether an MPEG-4 file takes its samples as they are, for players to play: H.264,
    // HEVC, MPEG-4 Part 2, AV1, VP9 or Motion JPEG video; AAC, MP3, ALAC, AC-3 or E-AC-3
    // sound; subtitles the MPEG-4 muxer takes (mov_text, DVD subtitles). Not PCM, FLAC,
    // Opus, Vorbis, VP8 and the like (they are re-encoded), nor timed data.
    bool isHeldByMPEG4() const;

private:
    FormatDescription() = default;
    MediaType m_type = MediaType::Other;
    std::string m_codecName;
    std::string m_codecTag;
    int m_codecID = 0;
    int m_width = 0;
    int m_height = 0;
    double m_sampleRate = 0.0;
    int m_channels = 0;
    AVCodecParameters* m_params = nullptr;
};

}  // namespace platform
