// The asset writer's pass-through of compressed packets: queuing them with their
// times made relative to the session start (video before the start kept from its
// last key frame), and writing them, each held until the next one gives its duration.

#include "zavAssetWriterState.h"

#include <algorithm>

namespace platform {

namespace writer_detail {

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

bool writeCopiedPacket(AssetWriterState& w, WriterInputState& in, Packet packet, AVRational tb) {
    // On the stream's clock, a decode time not later than the previous one (clips
    // joined whose first frames decode ahead of their time) moves just after it,
    // as long as it stays at or before its presentation time.
    av_packet_rescale_ts(packet.get(), tb, in.stream->time_base);
    tb = in.stream->time_base;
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
    const MediaTime dts = sample.decodeTimeStamp().isNumeric() ? sample.decodeTimeStamp() - start : rel;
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
    item.packet->dts = streamTimeFromMedia(dts, tb);
    item.packet->duration = sample.duration().isNumeric() ? streamTimeFromMedia(sample.duration(), tb) : 0;
    if (sample.isKeyFrame()) item.packet->flags |= AV_PKT_FLAG_KEY;
    return enqueue(w, *input, std::move(item));
}

}  // namespace

// A pass-through packet into the queue. Sound before the session start is trimmed; video before the start is kept from its last key frame
// on and written ahead of the first packet of the session, so that the session's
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
            if (input->type != MediaType::Video) return true;  // before the session: trimmed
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
