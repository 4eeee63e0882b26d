// What a re-encode keeps of a source's sound: channel layout and, when the AAC encoder takes it, sample rate.

#include "platform/media/zavKeptAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

namespace {

// The rate kept when the source states none.
constexpr int kFallbackSampleRate = 44100;

// The rates the AAC encoder takes, ascending.
const std::vector<int>& aacRates() {
    static const std::vector<int> rates = [] {
        std::vector<int> list;
        if (const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC); codec && codec->supported_samplerates)
            for (const int* r = codec->supported_samplerates; *r; ++r)
                if (*r >= 8000 && *r <= 96000) list.push_back(*r);  // what the writer opens
        if (list.empty()) list = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
        std::sort(list.begin(), list.end());
        return list;
    }();
    return rates;
}

}  // namespace

int keptChannelCount(int sourceChannels) { return sourceChannels >= 2 ? 2 : 1; }

int keptAACSampleRate(double sourceRate) {
    if (!std::isfinite(sourceRate) || sourceRate <= 0) return kFallbackSampleRate;
    const std::vector<int>& rates = aacRates();
    const int rate = int(std::lround(sourceRate));
    for (const int r : rates)
        if (r >= rate) return r;
    return rates.back();
}

AudioSettings keptAACSettings(const std::shared_ptr<const FormatDescription>& source) {
    AudioSettings settings;
    settings.formatID = kAudioFormatMPEG4AAC;
    settings.channelCount = source ? keptChannelCount(source->channelCount()) : 1;
    settings.sampleRate = source ? keptAACSampleRate(source->sampleRate()) : kFallbackSampleRate;
    settings.bitRate = 0;
    return settings;
}

}  // namespace platform
