// The asset writer's pass-through of compressed packets: queuing them with their
// times made relative to the session start (video before the start kept from its
// last key frame), and writing them, each held until the next one gives its duration.

#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavAssetWriterState.h"

#include <algorithm>

namespace platform {

namespace writer_detail {

namespace {

// The packets of sound before the session start that are kept for it: an AAC encoder's
// priming takes two or three.
constexpr size_t kSoundPrerollPackets = 4;

}  // namespace

// Writes the held pass-through packet; a packet without a duration gets the time to
// the next one (the next argument) or, at the end, the last such interval.
bool writeHeldCopy(AssetWriterState& w, WriterInputState& in, const AVPacket* next, AVRational nextTimeBase) {
    if (!in.heldCopy) return true;
    AVPacket* held = in.heldCopy.get();
    if (next && next->dts != AV_NOPTS_VALUE && held->dts != AV_NOPTS_VALUE) {
        const int64_t gap = av_rescale_q(next->dts, nextTimeBase, in.heldCopyTimeBase) - held->dts;
        if (gap > 0) in.lastCopyInterval = gap;
    }
    if (held->duration <= 0 && in.lastCopyInterval > 0) held->duration = in.lastCopyInterval;
    Packet owned = std::move(in.heldCopy);
    return writePacket(w, in, owned.get(), in.heldCopyTimeBase);
}

namespace {

// The duration the packet states, else the interval between the last two copied,
// else a thirtieth of a second, in the time base.
int64_t copyStep(const WriterInputState& in, const AVPacket& packet, AVRational tb) {
    if (packet.duration > 0) return packet.duration;
    if (in.lastCopyInterval > 0) return av_rescale_q(in.lastCopyInterval, in.heldCopyTimeBase, tb);
    return std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 30}, tb));
}

// Gives a packet that comes without a decode time (Matroska's first frames of a
// stream with reordered frames, for one) the one its decoder would take: the least
// presentation time among the last reorder delay + 1 packets, the ones before the
// first taken to lie a step apart before it. Every packet's presentation time goes
// into the window, so that the times made agree with those a demuxer states.
void fillDecodeTime(WriterInputState& in, AVPacket& packet, AVRational tb) {
    if (packet.pts == AV_NOPTS_VALUE) return;
    const AVCodecParameters* par = in.stream->codecpar;
    const int delay = par->codec_type == AVMEDIA_TYPE_VIDEO ? std::clamp(par->video_delay, 0, 16) : 0;
    std::vector<int64_t>& window = in.reorderWindow;
    if (window.empty() || av_cmp_q(tb, in.reorderTimeBase) != 0) {
        // The window starts (or starts again on another clock) with the packets before the first.
        const int64_t step = copyStep(in, packet, tb);
        window.clear();
        for (int i = delay; i >= 0; --i) window.push_back(packet.pts - int64_t(i + 1) * step);
        in.reorderTimeBase = tb;
    }
    // The least time has been given out: the new one takes its place, in order.
    window.front() = packet.pts;
    for (size_t i = 0; i + 1 < window.size() && window[i] > window[i + 1]; ++i) std::swap(window[i], window[i + 1]);
    if (packet.dts == AV_NOPTS_VALUE) packet.dts = window.front();
}

}  // namespace

bool writeCopiedPacket(AssetWriterState& w, WriterInputState& in, Packet packet, AVRational tb) {
    // On the stream's clock, a decode time not later than the previous one (clips
    // joined whose first frames decode ahead of their time) moves just after it,
    // as long as it stays at or before its presentation time.
    av_packet_rescale_ts(packet.get(), tb, in.stream->time_base);
    tb = in.stream->time_base;
    fillDecodeTime(in, *packet, tb);
    if (in.heldCopy && packet->dts != AV_NOPTS_VALUE && in.heldCopy->dts != AV_NOPTS_VALUE) {
        const int64_t previous = av_rescale_q(in.heldCopy->dts, in.heldCopyTimeBase, tb);
        if (packet->dts <= previous && (packet->pts == AV_NOPTS_VALUE || previous < packet->pts))
            packet->dts = previous + 1;
    }
    if (!writeHeldCopy(w, in, packet.get(), tb)) return false;
    if (in.lastCopyInterval > 0 && av_cmp_q(tb, in.heldCopyTimeBase) != 0)
        in.lastCopyInterval = av_rescale_q(in.lastCopyInterval, in.heldCopyTimeBase, tb);
    in.heldCopy = std::move(packet);
    in.heldCopyTimeBase = tb;
    return true;
}

namespace {

// Queues a pass-through packet, its times made relative to the session start.
bool enqueuePacket(AssetWriterState& w, const std::shared_ptr<WriterInputState>& input, const SampleBuffer& sample,
                   MediaTime start) {
    const MediaTime rel = sample.presentationTimeStamp() - start;
    // A packet without a decode time gets one when it is written (writeCopiedPacket).
    const MediaTime dts = sample.decodeTimeStamp().isNumeric() ? sample.decodeTimeStamp() - start
                                                               : MediaTime::invalid();
    WriterItem item;
    item.kind = WriterItem::Kind::Packet;
    item.input = input;
    item.description = sample.formatDescription();
    const AVRational tb{1, rel.timescale};
    item.packetTimeBase = tb;
    item.packet.reset(av_packet_alloc());
    if (av_new_packet(item.packet.get(), int(sample.dataLength())) < 0) return false;
    std::copy(sample.data().begin(), sample.data().end(), item.packet->data);
    item.packet->pts = rel.value;
    item.packet->dts = dts.isNumeric() ? streamTimeFromMedia(dts, tb) : AV_NOPTS_VALUE;
    item.packet->duration = sample.duration().isNumeric() ? streamTimeFromMedia(sample.duration(), tb) : 0;
    if (sample.isKeyFrame()) item.packet->flags |= AV_PKT_FLAG_KEY;
    return enqueue(w, *input, std::move(item));
}

}  // namespace

// A pass-through packet into the queue. Sound before the session start is trimmed but
// for its last few packets; video before the start is kept from its last key frame on.
// Both are written ahead of the first packet of the session, so that the session's
// first frames can be decoded. True without queuing for a trimmed packet.
bool appendPacket(AssetWriterState& w, const std::shared_ptr<WriterInputState>& input,
                  const std::shared_ptr<SampleBuffer>& sample, MediaTime start) {
    const AVCodecParameters* par = sample->formatDescription()->codecParameters();
    if (!par) return false;
    const MediaTime pts = sample->presentationTimeStamp();
    if (!pts.isNumeric()) return false;
    std::vector<std::shared_ptr<SampleBuffer>> preroll;
    {
        std::lock_guard<std::mutex> lock(input->convertMutex);
        if (pts - start < MediaTime::zero()) {
            if (input->type != MediaType::Video) {
                // Sound before the session is trimmed, but for the last few packets before its
                // first one (an encoder's priming, which the decoder needs): those are written
                // with their times before the start, which the file's edit keeps unheard.
                if (input->sessionReached) return true;
                if (input->preroll.size() >= kSoundPrerollPackets) input->preroll.erase(input->preroll.begin());
                input->preroll.push_back(sample);
                return true;
            }
            // Once the session's frames have begun, an earlier one in decoding order still
            // belongs to them (a reordered frame they refer to).
            if (!input->sessionReached) {
                if (sample->isKeyFrame()) input->preroll.clear();
                if (sample->isKeyFrame() || !input->preroll.empty()) input->preroll.push_back(sample);
                return true;
            }
        }
        preroll.swap(input->preroll);
        input->sessionReached = true;
    }
    for (const auto& held : preroll)
        if (!enqueuePacket(w, input, *held, start)) return false;
    return enqueuePacket(w, input, *sample, start);
}

}  // namespace writer_detail

}  // namespace platform
