// Media types and format descriptions: what a track or a compressed sample holds (codec, size, rate,
// channels), with the codec parameters that a muxer or decoder needs to take the samples as they are.

#include "platform/media/zavFormatDescription.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <iterator>

namespace platform {

// Built with new because the constructor is private; when the parameter copy fails, the half-built
// description is dropped and its destructor frees what was allocated.
std::shared_ptr<const FormatDescription> FormatDescription::create(const AVCodecParameters* params) {
    if (!params) return nullptr;
    std::shared_ptr<FormatDescription> d(new FormatDescription());
    d->m_params = avcodec_parameters_alloc();
    if (!d->m_params || avcodec_parameters_copy(d->m_params, params) < 0) return nullptr;
    // Subtitles become Text; every type not listed becomes Other.
    switch (params->codec_type) {
        case AVMEDIA_TYPE_VIDEO: d->m_type = MediaType::Video; break;
        case AVMEDIA_TYPE_AUDIO: d->m_type = MediaType::Audio; break;
        case AVMEDIA_TYPE_SUBTITLE: d->m_type = MediaType::Text; break;
        default: d->m_type = MediaType::Other; break;
    }
    d->m_codecID = params->codec_id;
    if (const char* name = avcodec_get_name(params->codec_id)) d->m_codecName = name;
    // The tag's lowest byte is its first character; a tag of 0 leaves codecTag empty, and one with
    // any byte outside printable ASCII is dropped whole rather than kept in part.
    for (int i = 0; params->codec_tag && i < 4; ++i) {
        const char c = char((params->codec_tag >> (8 * i)) & 0xff);
        if (c < ' ' || c > '~') {
            d->m_codecTag.clear();
            break;
        }
        d->m_codecTag += c;
    }
    d->m_width = params->width;
    d->m_height = params->height;
    d->m_sampleRate = params->sample_rate;
    d->m_channels = params->ch_layout.nb_channels;
    return d;
}

std::shared_ptr<const FormatDescription> FormatDescription::createPCM(double sampleRate, int channelCount,
                                                                      bool isFloat) {
    std::shared_ptr<FormatDescription> d(new FormatDescription());
    d->m_type = MediaType::Audio;
    // Interleaved little-endian PCM, 32-bit float or 16-bit signed; no codec parameters are made,
    // so width, height and codecParameters stay zero and null.
    d->m_codecID = isFloat ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_S16LE;
    d->m_codecName = avcodec_get_name(static_cast<AVCodecID>(d->m_codecID));
    d->m_sampleRate = sampleRate;
    d->m_channels = channelCount;
    return d;
}

FormatDescription::~FormatDescription() { avcodec_parameters_free(&m_params); }

// The checks run from coarse to fine and the first mismatch names the result; the sample rate is a
// double compared exactly.
std::string FormatDescription::differenceForCopy(const FormatDescription& other) const {
    if (m_type != other.m_type) return "kind";
    if (m_codecID != other.m_codecID) return "codec (" + m_codecName + " and " + other.m_codecName + ")";
    if (m_width != other.m_width || m_height != other.m_height)
        return "size (" + std::to_string(m_width) + "x" + std::to_string(m_height) + " and " +
               std::to_string(other.m_width) + "x" + std::to_string(other.m_height) + ")";
    if (m_sampleRate != other.m_sampleRate) return "sample rate";
    if (m_channels != other.m_channels) return "channels";
    const AVCodecParameters* a = m_params;
    const AVCodecParameters* b = other.m_params;
    // Two descriptions without parameters (PCM) match here once the fields above agree; one with
    // and one without never do.
    if (!a || !b) return a == b ? std::string() : "codec parameters";
    if (a->format != b->format) return "sample format";
    if (a->profile != b->profile || a->level != b->level) return "profile or level";
    // The extradata holds the decoder set-up and is compared byte by byte.
    if (a->extradata_size != b->extradata_size ||
        (a->extradata_size > 0 && std::memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) != 0))
        return "decoder set-up";
    return {};
}

bool FormatDescription::isHeldByMPEG4() const {
    static const AVCodecID kHeld[] = {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AV1,
                                      AV_CODEC_ID_VP9,  AV_CODEC_ID_MJPEG, AV_CODEC_ID_AAC,  AV_CODEC_ID_MP3,
                                      AV_CODEC_ID_ALAC, AV_CODEC_ID_AC3,   AV_CODEC_ID_EAC3};
    // A PCM description has no parameters and is never held.
    if (!m_params) return false;
    const AVCodecID id = m_params->codec_id;
    const bool subtitle = m_type == MediaType::Text;
    // A non-subtitle codec must be on the list and then accepted by the muxer; subtitles go
    // straight to the muxer query, which counts only when it returns 1, not 0 or an error.
    if (!subtitle && std::find(std::begin(kHeld), std::end(kHeld), id) == std::end(kHeld)) return false;
    // The muxer must take it too (for subtitles, it alone decides).
    const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
    return mp4 && avformat_query_codec(mp4, id, FF_COMPLIANCE_NORMAL) == 1;
}

}  // namespace platform
