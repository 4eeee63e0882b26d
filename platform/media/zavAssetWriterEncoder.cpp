// The asset writer's encoders: opening libx264 or the AAC encoder for an input
// from its settings (with x264's memory held down for large frames), and the
// video size the encoder accepts.

#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavAssetWriterState.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/dispatch/zavAddressSpace.h"
#include "platform/media/zavAudioSession.h"

namespace platform {

namespace writer_detail {

namespace {

std::string profileName(const std::string& level) {
    if (level == kVideoProfileLevelH264BaselineAutoLevel) return "baseline";
    if (level == kVideoProfileLevelH264MainAutoLevel) return "main";
    if (level.empty() || level == kVideoProfileLevelH264HighAutoLevel) return "high";
    return {};
}

// x264 keeps whole frames per frame thread and per look-ahead frame (about 2.7 bytes a
// pixel each): with its defaults a 3840x2160 encode at preset medium holds some 2.4 GB.
// Frames above 1080p's size are encoded with slice threads (one frame in flight, its
// rows shared by the threads) and a look-ahead cut to about kLookaheadMegapixels of
// pixels, which keeps x264 near 0.6 GB at 3840x2160.
constexpr double kFrameThreadMegapixels = 2.2;
constexpr double kLookaheadMegapixels = 60.0;
constexpr int kMinLookahead = 3;

void limitEncoderMemory(int width, int height, AVDictionary*& opts) {
    const double megapixels = double(width) * double(height) / 1e6;
    if (megapixels <= kFrameThreadMegapixels) return;
    const int lookahead = std::max(kMinLookahead, int(kLookaheadMegapixels / megapixels));
    av_dict_set(&opts, "x264-params", ("sliced-threads=1:rc-lookahead=" + std::to_string(lookahead)).c_str(), 0);
}

// The codec and size of the video settings are ones the encoder takes; false with the reason.
bool videoSettingsSupported(const VideoSettings& v, std::string& reason) {
    if (v.codec != kVideoCodecH264) {
        reason = "the video codec \"" + v.codec + "\" is not supported (H.264 only)";
        return false;
    }
    if (v.width <= 0 || v.height <= 0 || v.width % 2 || v.height % 2 || v.width > kMaxEncodedVideoSide ||
        v.height > kMaxEncodedVideoSide) {
        reason = "video size " + std::to_string(v.width) + "x" + std::to_string(v.height) +
                 " is not an even size up to " + std::to_string(kMaxEncodedVideoSide);
        return false;
    }
    return true;
}

// Opens libx264 for a video input; false with the reason.
bool openVideoEncoder(WriterInputState& in, std::string& reason) {
    const VideoSettings& v = *in.video;
    if (!videoSettingsSupported(v, reason)) return false;
    const std::string profile = profileName(v.compression.profileLevel);
    if (profile.empty()) {
        reason = "unknown profile " + v.compression.profileLevel;
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        reason = "no H.264 encoder";
        return false;
    }
    in.encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = in.encoder.get();
    c->width = v.width;
    c->height = v.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = kVideoTimeBase;
    setVideoColourTags(c, kWrittenVideoColour);
    c->sample_aspect_ratio = AVRational{1, 1};
    const double fps = v.compression.expectedFrameRate > 0 && v.compression.expectedFrameRate <= 240
                           ? v.compression.expectedFrameRate
                           : 30.0;
    c->framerate = av_d2q(fps, 100000);
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (v.compression.maxKeyFrameInterval > 0) c->gop_size = v.compression.maxKeyFrameInterval;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", v.compression.encoderPreset.empty() ? "veryfast" : v.compression.encoderPreset.c_str(), 0);
    av_dict_set(&opts, "profile", profile.c_str(), 0);
    if (v.compression.averageBitRate > 0) {
        c->bit_rate = int64_t(v.compression.averageBitRate);
    } else {
        const double crf = v.compression.crf >= 0 ? v.compression.crf : 23.0;
        av_dict_set(&opts, "crf", std::to_string(crf).c_str(), 0);
    }
    if (profile == "baseline") c->max_b_frames = 0;
    limitEncoderMemory(v.width, v.height, opts);
    // Under an address-space limit, as many threads as its frames can have room for.
    if (const int threads = limitedEncoderThreads(v.width, v.height); threads > 0) c->thread_count = threads;
    errno = 0;
    const int err = avcodec_open2(c, codec, &opts);
    av_dict_free(&opts);
    if (err < 0) {
        reason = "cannot open the H.264 encoder: " + avFailureText(err);
        return false;
    }
    return true;
}

// Opens the AAC encoder and its sample queue for a sound input; false with the reason.
bool openAudioEncoder(WriterInputState& in, std::string& reason) {
    const AudioSettings& a = *in.audio;
    if (a.formatID != kAudioFormatMPEG4AAC) {
        reason = "the audio format is not supported (AAC only)";
        return false;
    }
    const double rate = a.sampleRate > 0 ? a.sampleRate : AudioSession::sharedInstance().sampleRate();
    if (!(rate >= 8000 && rate <= 96000) || a.channelCount < 1 || a.channelCount > 8) {
        reason = "audio settings out of range";
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        reason = "no AAC encoder";
        return false;
    }
    in.encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = in.encoder.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = int(std::lround(rate));
    av_channel_layout_default(&c->ch_layout, a.channelCount);
    c->bit_rate = a.bitRate > 0 ? a.bitRate : 128000;
    c->time_base = AVRational{1, c->sample_rate};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int err = avcodec_open2(c, codec, nullptr);
    if (err < 0) {
        reason = "cannot open the AAC encoder: " + avErrorText(err);
        return false;
    }
    in.encoderRate = c->sample_rate;
    in.encoderChannels = a.channelCount;
    in.frameSize = c->frame_size > 0 ? c->frame_size : 1024;
    in.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, a.channelCount, in.frameSize * 4));
    if (!in.fifo) {
        reason = "out of memory";
        return false;
    }
    return true;
}

}  // namespace

// Opens the encoder of an input; false with the reason.
bool openEncoder(WriterInputState& in, std::string& reason) {
    return in.type == MediaType::Video ? openVideoEncoder(in, reason) : openAudioEncoder(in, reason);
}

}  // namespace writer_detail

Size encodableVideoSize(Size size) {
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 1 || size.height < 1) return {};
    const double longest = std::max(size.width, size.height);
    const double scale = longest > kMaxEncodedVideoSide ? kMaxEncodedVideoSide / longest : 1.0;
    auto side = [scale](double v) { return double(std::max(2, int(std::floor(v * scale)) & ~1)); };
    return Size{side(size.width), side(size.height)};
}

}  // namespace platform
