// The asset writer's PCM path: resampling into the AAC encoder's format, trimming
// to the session start, and a fifo (silence over gaps, overlaps skipped) that hands
// out whole encoder frames.

#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavAssetWriterState.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace platform {

namespace writer_detail {

namespace {

// Makes (or keeps) the resampler from the sample's PCM format to the encoder's
// (planar float at the encoder's rate and channels). Under the convert mutex.
bool prepareResampler(WriterInputState& in, const SampleBuffer& sample) {
    if (in.swr && in.swrRate == sample.sampleRate() && in.swrChannels == sample.channelCount() &&
        in.swrFormat == sample.audioFormat())
        return true;
    in.swr.reset();
    AVChannelLayout inLayout{}, outLayout{};
    av_channel_layout_default(&inLayout, sample.channelCount());
    av_channel_layout_default(&outLayout, in.encoderChannels);
    SwrContext* swr = nullptr;
    int err = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLTP, in.encoderRate, &inLayout,
                                  sample.audioFormat() == AudioSampleFormat::S16 ? AV_SAMPLE_FMT_S16
                                                                                 : AV_SAMPLE_FMT_FLT,
                                  sample.sampleRate(), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    in.swr.reset(swr);
    if (err >= 0) err = swr_init(in.swr.get());
    if (err < 0) return false;
    in.swrRate = sample.sampleRate();
    in.swrChannels = sample.channelCount();
    in.swrFormat = sample.audioFormat();
    return true;
}

// The sample's PCM in the encoder's format; null on failure, else got is the
// number of samples converted (the frame may hold more room than that).
Frame resample(WriterInputState& in, const SampleBuffer& sample, int& got) {
    const int maxOut = swr_get_out_samples(in.swr.get(), int(sample.numSamples()));
    Frame converted(av_frame_alloc());
    converted->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&converted->ch_layout, in.encoderChannels);
    converted->sample_rate = in.encoderRate;
    converted->nb_samples = std::max(maxOut, 1);
    if (av_frame_get_buffer(converted.get(), 0) < 0) return nullptr;
    const uint8_t* src[1] = {sample.data().data()};
    got = swr_convert(in.swr.get(), converted->data, maxOut, src, int(sample.numSamples()));
    if (got < 0) return nullptr;
    return converted;
}

// The converted samples [first, first + count) from the session start on; pos is
// the file position (encoder rate) of the buffer's first sample, moved to the first kept one.
void trimToSession(int64_t& pos, int& first, int& count) {
    if (pos < 0) {
        first = int(std::min<int64_t>(-pos, count));
        count -= first;
        pos = 0;
    }
}

// How far sound may stray from where the sound before it ends before it is put in its
// place (a gap filled with silence, an overlap skipped): a live source's buffers come with
// their capture's jitter, up to an encoder frame; offline ones follow each other exactly,
// but for a sample's rounding, and each keeps its time (a clip's sound after a shorter one).
constexpr int64_t kOfflineSoundSlack = 2;

// Puts count samples of the converted frame from first into the fifo at file
// position pos: a gap before them becomes silence, a part already covered is skipped.
bool writeToFifo(WriterInputState& in, const Frame& converted, int64_t pos, int first, int count) {
    if (count <= 0) return true;
    if (in.fifoStart == INT64_MIN) in.fifoStart = pos;
    const int64_t expected = in.fifoStart + av_audio_fifo_size(in.fifo.get());
    const int64_t slack = in.realTime ? in.frameSize : kOfflineSoundSlack;
    if (pos > expected + slack) {
        // A gap: fill it with silence so later sound keeps its time.
        int64_t gap = pos - expected;
        Frame silence(av_frame_alloc());
        silence->format = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&silence->ch_layout, in.encoderChannels);
        silence->nb_samples = int(std::min<int64_t>(gap, 1 << 20));
        if (av_frame_get_buffer(silence.get(), 0) < 0) return false;
        av_samples_set_silence(silence->data, 0, silence->nb_samples, in.encoderChannels, AV_SAMPLE_FMT_FLTP);
        av_audio_fifo_write(in.fifo.get(), reinterpret_cast<void**>(silence->data), silence->nb_samples);
    } else if (pos < expected - slack) {
        // Overlap with what was written: skip the part already covered.
        const int64_t skip = std::min<int64_t>(expected - pos, count);
        first += int(skip);
        count -= int(skip);
    }
    if (count > 0) {
        void* planes[8];
        for (int c = 0; c < in.encoderChannels; ++c) planes[c] = converted->data[c] + size_t(first) * sizeof(float);
        av_audio_fifo_write(in.fifo.get(), planes, count);
    }
    return true;
}

// Takes every whole encoder frame out of the fifo, with its file position as pts.
bool takeWholeFrames(WriterInputState& in, std::vector<Frame>& frames) {
    while (av_audio_fifo_size(in.fifo.get()) >= in.frameSize) {
        Frame f(av_frame_alloc());
        f->format = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&f->ch_layout, in.encoderChannels);
        f->sample_rate = in.encoderRate;
        f->nb_samples = in.frameSize;
        if (av_frame_get_buffer(f.get(), 0) < 0) return false;
        av_audio_fifo_read(in.fifo.get(), reinterpret_cast<void**>(f->data), in.frameSize);
        f->pts = in.fifoStart;
        in.fifoStart += in.frameSize;
        frames.push_back(std::move(f));
    }
    return true;
}

}  // namespace

// PCM into the encoder's format, through the fifo, in frames of frameSize; the
// whole frames are queued as one item.
bool appendPCM(AssetWriterState& w, const std::shared_ptr<WriterInputState>& input, const SampleBuffer& sample,
               MediaTime start) {
    WriterInputState& in = *input;
    WriterItem item;
    item.kind = WriterItem::Kind::Audio;
    item.input = input;
    {
        std::lock_guard<std::mutex> lock(in.convertMutex);
        if (!prepareResampler(in, sample)) return false;
        const MediaTime pts = sample.presentationTimeStamp();
        if (!pts.isNumeric()) return false;
        // Position of the buffer's first sample in the file, at the encoder's rate; what
        // the resampler still holds of the buffers before comes out first, before it.
        const MediaTime rel = pts - start;
        int64_t pos = av_rescale(rel.value, in.encoderRate, rel.timescale) -
                      swr_get_delay(in.swr.get(), in.encoderRate);
        int got = 0;
        const Frame converted = resample(in, sample, got);
        if (!converted) return false;
        int first = 0, count = got;
        trimToSession(pos, first, count);
        if (!writeToFifo(in, converted, pos, first, count)) return false;
        if (!takeWholeFrames(in, item.audioFrames)) return false;
    }
    if (item.audioFrames.empty()) return true;  // held in the fifo until a whole frame is there
    return enqueue(w, in, std::move(item));
}

}  // namespace writer_detail

}  // namespace platform
