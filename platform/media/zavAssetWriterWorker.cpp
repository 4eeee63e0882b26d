// The asset writer's worker: the loop that takes queued items in turn, sends
// frames to the encoders and writes their packets (video ones once the next
// frame gives their duration), starts the file once every track is known, and
// at the finish flushes the encoders, writes the index and puts the file in place.

#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavAssetWriterState.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cerrno>

namespace platform {

namespace writer_detail {

bool writePacket(AssetWriterState& w, WriterInputState& in, AVPacket* pkt, AVRational tb) {
    pkt->stream_index = in.stream->index;
    av_packet_rescale_ts(pkt, tb, in.stream->time_base);
    const int err = av_interleaved_write_frame(w.out.get(), pkt);
    if (err < 0) {
        w.fail(kMediaErrorWriteFailed, "cannot write " + w.path + ": " + avErrorText(err));
        return false;
    }
    w.anyPacketWritten = true;
    return true;
}

namespace {

// The chapters as the muxer's, each ending where it ends or the next one starts (the
// last, where it starts, when it states no end). False when memory ran out.
bool addChapters(AVFormatContext* out, const std::vector<Chapter>& chapters) {
    for (size_t i = 0; i < chapters.size(); ++i) {
        const Chapter& c = chapters[i];
        if (!c.start.isNumeric()) continue;
        MediaTime end = c.end;
        if (!end.isNumeric() || end < c.start) end = i + 1 < chapters.size() ? chapters[i + 1].start : c.start;
        auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!chapter) return false;
        constexpr AVRational kChapterTimeBase{1, 1000};
        chapter->id = int64_t(i) + 1;
        chapter->time_base = kChapterTimeBase;
        chapter->start = streamTimeFromMedia(c.start, kChapterTimeBase);
        chapter->end = std::max(chapter->start, streamTimeFromMedia(end, kChapterTimeBase));
        if (!c.title.empty()) av_dict_set(&chapter->metadata, "title", c.title.c_str(), 0);
        // Freed with the context, as the muxer's own chapters are.
        auto** grown = static_cast<AVChapter**>(
            av_realloc_array(out->chapters, size_t(out->nb_chapters) + 1, sizeof(AVChapter*)));
        if (!grown) {
            av_dict_free(&chapter->metadata);
            av_free(chapter);
            return false;
        }
        out->chapters = grown;
        out->chapters[out->nb_chapters++] = chapter;
    }
    return true;
}

// How long the last video frame lasts when it states no duration and no interval was seen: 1/30 s.
constexpr int64_t kFallbackFrameDuration = kVideoTimeBase.den / 30;

// The last video packet (in decode order) lasts until the picture's end: the latest end of
// any frame, its own and the session's end when one was given. The muxer measures the track
// by the latest end of a frame shown (its edit, the movie's length) and by the last decode
// time plus its duration (from the first packet's, its media's length); with frames
// reordered the packet last in decode order is not the last shown, so its duration is made
// to reach the end by both measures. A packet shown later after its decoding than the first
// one (frames of changing spacing, a variable frame rate, reordered) is decoded that much
// later instead: a longer duration would carry the picture past its end.
void holdLastFrame(AssetWriterState& w, WriterInputState& in, AVPacket& pkt) {
    MediaTime start, end;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        start = w.sessionStart;
        end = w.sessionEnd;
    }
    int64_t target = std::max(in.presentedEnd, pkt.pts + pkt.duration);
    if (start.isNumeric() && end.isNumeric() && end > start)
        target = std::max(target, streamTimeFromMedia(end - start, kVideoTimeBase));
    int64_t duration = std::max(pkt.duration, target - pkt.pts);
    if (pkt.dts != AV_NOPTS_VALUE && in.firstDts != AV_NOPTS_VALUE && in.firstPts != AV_NOPTS_VALUE) {
        const int64_t firstDelay = in.firstPts - in.firstDts;
        if (pkt.pts != AV_NOPTS_VALUE && pkt.pts - pkt.dts > firstDelay) pkt.dts = pkt.pts - firstDelay;
        duration = std::max(duration, target - in.firstPts + in.firstDts - pkt.dts);
    }
    pkt.duration = duration;
}

// Video packets get their duration from the next frame's time.
bool writeHeldVideo(AssetWriterState& w, WriterInputState& in, bool flushing) {
    while (!in.held.empty()) {
        AVPacket* pkt = in.held.front().get();
        auto it = in.sentPts.find(pkt->pts);
        int64_t duration = 0;
        if (it != in.sentPts.end()) {
            auto next = std::next(it);
            if (next != in.sentPts.end()) duration = next->first - pkt->pts;
        }
        if (duration <= 0) {
            if (!flushing) return true;  // wait for the next frame
            // Only the last frame has no next one.
            duration = pkt->duration > 0           ? pkt->duration
                       : in.lastFrameDuration > 0 ? in.lastFrameDuration
                       : in.lastInterval > 0      ? in.lastInterval
                                                  : kFallbackFrameDuration;
        }
        pkt->duration = duration;
        if (in.firstDts == AV_NOPTS_VALUE) {
            in.firstDts = pkt->dts;
            in.firstPts = pkt->pts;
        }
        if (flushing && in.flushed && in.held.size() == 1) holdLastFrame(w, in, *pkt);
        in.presentedEnd = std::max(in.presentedEnd, pkt->pts + pkt->duration);
        if (it != in.sentPts.end()) it->second = true;
        Packet owned = std::move(in.held.front());
        in.held.pop_front();
        if (!writePacket(w, in, owned.get(), kVideoTimeBase)) return false;
        while (in.sentPts.size() > 1 && in.sentPts.begin()->second) in.sentPts.erase(in.sentPts.begin());
    }
    return true;
}

bool drainEncoder(AssetWriterState& w, WriterInputState& in) {
    for (;;) {
        Packet pkt(av_packet_alloc());
        errno = 0;
        const int err = avcodec_receive_packet(in.encoder.get(), pkt.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
        if (err < 0) {
            w.fail(kMediaErrorEncodeFailed, "encoding failed: " + avFailureText(err));
            return false;
        }
        if (in.type == MediaType::Video) {
            in.held.push_back(std::move(pkt));
        } else if (!writePacket(w, in, pkt.get(), in.encoder->time_base)) {
            return false;
        }
    }
    return in.type != MediaType::Video || writeHeldVideo(w, in, in.flushed);
}

}  // namespace

bool tryWriteHeader(AssetWriterState& w, bool finishing) {
    if (w.headerWritten) return true;
    for (auto& in : w.inputs)
        if (in->passthrough && !in->description && !(finishing && in->finished)) return false;
    for (auto& in : w.inputs) {
        if (in->passthrough && !in->description) continue;  // finished without a packet: no track
        AVStream* st = avformat_new_stream(w.out.get(), nullptr);
        if (!st) {
            w.fail(kMediaErrorWriteFailed, "out of memory");
            return false;
        }
        if (in->passthrough) {
            const AVCodecParameters* par = in->description->codecParameters();
            if (!par) {
                w.fail(kMediaErrorInvalidArgument, "pass-through samples without codec parameters");
                return false;
            }
            avcodec_parameters_copy(st->codecpar, par);
            // The muxer chooses the tag, but for HEVC: hvc1 (the parameter sets in the sample
            // description), as phones write it and Apple's players require, where the
            // muxer would choose hev1.
            st->codecpar->codec_tag = par->codec_id == AV_CODEC_ID_HEVC ? MKTAG('h', 'v', 'c', '1') : 0;
            st->time_base = par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0
                                ? AVRational{1, par->sample_rate}
                                : kVideoTimeBase;
        } else {
            avcodec_parameters_from_context(st->codecpar, in->encoder.get());
            st->time_base = in->encoder->time_base;
        }
        if (in->type == MediaType::Video) setStreamTransform(st, in->transform);
        if (!in->labels.language.empty()) av_dict_set(&st->metadata, "language", in->labels.language.c_str(), 0);
        if (!in->labels.title.empty()) {
            av_dict_set(&st->metadata, "title", in->labels.title.c_str(), 0);
            av_dict_set(&st->metadata, "handler_name", in->labels.title.c_str(), 0);
        }
        if (in->type == MediaType::Video && !in->timecode.empty() && in->timecodeRate > 0) {
            // The muxer makes the timecode track from these, at the timecode's own rate.
            av_dict_set(&st->metadata, "timecode", in->timecode.c_str(), 0);
            st->avg_frame_rate = av_d2q(in->timecodeRate, 1001000);
        }
        in->stream = st;
    }
    for (const auto& item : w.metadata) {
        const std::string tag = containerTagForMetadataKey(item.key);
        if (tag.empty()) {
            ZAV_LOG_INFO("AssetWriter: metadata \"%s\" has no tag in the file; skipped", item.key.c_str());
            continue;
        }
        av_dict_set(&w.out->metadata, tag.c_str(), item.value.c_str(), 0);
    }
    if (!addChapters(w.out.get(), w.chapters)) {
        w.fail(kMediaErrorWriteFailed, "out of memory");
        return false;
    }
    AVDictionary* opts = nullptr;
    std::string flags = "+use_metadata_tags";
    if (w.faststart) flags += "+faststart";
    if (w.fileType == kFileTypeQuickTimeMovie && w.fragmentInterval.isNumeric() && w.fragmentInterval.value > 0) {
        flags += "+frag_keyframe+empty_moov";
        av_dict_set(&opts, "frag_duration",
                    std::to_string(int64_t(w.fragmentInterval.seconds() * 1000000)).c_str(), 0);
    }
    av_dict_set(&opts, "movflags", flags.c_str(), 0);
    const int err = avformat_write_header(w.out.get(), &opts);
    av_dict_free(&opts);
    if (err < 0) {
        w.fail(kMediaErrorWriteFailed, "cannot start " + w.path + ": " + avErrorText(err));
        return false;
    }
    // The muxer names itself as the encoder when it starts; the index (and its tags)
    // is written at the end, so the caller's own tags are set again here.
    for (const auto& item : w.metadata) {
        const std::string tag = containerTagForMetadataKey(item.key);
        if (!tag.empty()) av_dict_set(&w.out->metadata, tag.c_str(), item.value.c_str(), 0);
    }
    w.headerWritten = true;
    return true;
}

namespace {

bool processItem(AssetWriterState& w, WriterItem& item) {
    WriterInputState& in = *item.input;
    switch (item.kind) {
        case WriterItem::Kind::Video: {
            const int64_t pts = item.frame->pts;
            if (!in.sentPts.empty()) in.lastInterval = pts - in.sentPts.rbegin()->first;
            in.sentPts.emplace(pts, false);
            in.lastFrameDuration = item.frameDuration;
            errno = 0;
            const int err = avcodec_send_frame(in.encoder.get(), item.frame.get());
            if (err < 0) {
                w.fail(kMediaErrorEncodeFailed, "video encoding failed: " + avFailureText(err));
                return false;
            }
            return drainEncoder(w, in);
        }
        case WriterItem::Kind::Audio:
            for (auto& f : item.audioFrames) {
                const int err = avcodec_send_frame(in.encoder.get(), f.get());
                if (err < 0) {
                    w.fail(kMediaErrorEncodeFailed, "audio encoding failed: " + avErrorText(err));
                    return false;
                }
                if (!drainEncoder(w, in)) return false;
            }
            return true;
        case WriterItem::Kind::Packet:
            if (!in.stream) return true;
            return writeCopiedPacket(w, in, std::move(item.packet), item.packetTimeBase);
        case WriterItem::Kind::Finish: break;
    }
    return true;
}

// Flushes the encoders, writes the index and puts the file in place.
void finishFile(AssetWriterState& w) {
    for (auto& in : w.inputs) {
        if (w.status.load() != AssetWriterStatus::Writing) return;
        if (in->passthrough || !in->encoder) {
            if (in->stream && !writeHeldCopy(w, *in, nullptr, in->heldCopyTimeBase)) return;
            continue;
        }
        if (in->type == MediaType::Audio && in->fifo) {
            // The rest of the fifo, padded by the encoder.
            std::lock_guard<std::mutex> lock(in->convertMutex);
            while (av_audio_fifo_size(in->fifo.get()) > 0) {
                const int n = std::min(av_audio_fifo_size(in->fifo.get()), in->frameSize);
                Frame f(av_frame_alloc());
                f->format = AV_SAMPLE_FMT_FLTP;
                av_channel_layout_copy(&f->ch_layout, &in->encoder->ch_layout);
                f->sample_rate = in->encoderRate;
                f->nb_samples = n;
                if (av_frame_get_buffer(f.get(), 0) < 0) break;
                av_audio_fifo_read(in->fifo.get(), reinterpret_cast<void**>(f->data), n);
                f->pts = in->fifoStart;
                in->fifoStart += n;
                if (avcodec_send_frame(in->encoder.get(), f.get()) < 0) break;
                if (!drainEncoder(w, *in)) return;
            }
        }
        in->flushed = true;
        avcodec_send_frame(in->encoder.get(), nullptr);
        if (!drainEncoder(w, *in)) return;
        if (in->type == MediaType::Video && !writeHeldVideo(w, *in, true)) return;
    }
    if (w.status.load() != AssetWriterStatus::Writing) return;
    if (!w.anyPacketWritten) {
        w.fail(kMediaErrorInvalidState, "nothing was appended to " + w.path);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.hasFinishMetadata) {
            // The tags given at the start make way for these (the muxer's own stay).
            for (const auto& item : w.metadata) {
                const std::string tag = containerTagForMetadataKey(item.key);
                if (!tag.empty()) av_dict_set(&w.out->metadata, tag.c_str(), nullptr, 0);
            }
            for (const auto& item : w.finishMetadata) {
                const std::string tag = containerTagForMetadataKey(item.key);
                if (!tag.empty()) av_dict_set(&w.out->metadata, tag.c_str(), item.value.c_str(), 0);
            }
        }
    }
    int err = av_write_trailer(w.out.get());
    if (err >= 0 && w.out->pb) err = avio_closep(&w.out->pb);
    // The encoders (and x264's threads) are done with: closed here, before the finish
    // handler lets its caller go on, not after it.
    for (auto& in : w.inputs) in->encoder.reset();
    if (err < 0) {
        w.fail(kMediaErrorWriteFailed, "cannot finish " + w.path + ": " + avErrorText(err));
        return;
    }
    w.closeOutput();
    // Under the lock: a cancel either comes first (no file) or finds the writer completed.
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.status.load() != AssetWriterStatus::Writing) return;
    std::string why;
    if (!w.output || !w.output->commit(&why)) {
        w.failLocked(makeMediaError(kMediaErrorWriteFailed, why.empty() ? "cannot put " + w.path + " in place" : why));
        return;
    }
    w.status.store(AssetWriterStatus::Completed);
    w.cv.notify_all();
}

// Made before main(), it outlives the worker pool, which lets every writer's
// worker finish when the process exits.
LiveAppends g_liveAppends;

}  // namespace

LiveAppends& liveAppends() { return g_liveAppends; }

void countLiveAppends(const WriterInputState& in, long delta) {
    if (!in.realTime || delta == 0) return;
    LiveAppends& live = liveAppends();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.count += delta;
    live.changed.notify_all();
}

namespace {

// Forgets what the input had queued (under the writer's mutex).
void dropPending(WriterInputState& in) {
    countLiveAppends(in, -long(in.pending));
    in.pending = 0;
}

}  // namespace

void workerLoop(std::shared_ptr<AssetWriterState> w) {
    std::function<void()> handler;
    std::vector<std::function<void()>> late;
    std::deque<WriterItem> waiting;  // items held until the header can be written
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->worker = std::this_thread::get_id();
    }
    for (;;) {
        WriterItem item;
        {
            std::unique_lock<std::mutex> lock(w->mutex);
            w->cv.wait(lock, [&] {
                return (!w->queue.empty() && !w->held) || w->status.load() != AssetWriterStatus::Writing;
            });
            if (w->status.load() != AssetWriterStatus::Writing) {
                // Cancelled or failed: the handler of a finish still in the queue runs once.
                for (auto& q : w->queue)
                    if (q.kind == WriterItem::Kind::Finish && q.handler) handler = std::move(q.handler);
                w->queue.clear();
                for (auto& in : w->inputs) dropPending(*in);
                w->cv.notify_all();
                break;
            }
            item = std::move(w->queue.front());
            w->queue.pop_front();
        }
        const bool isFinish = item.kind == WriterItem::Kind::Finish;
        if (!isFinish && !w->headerWritten) {
            if (item.kind == WriterItem::Kind::Packet && !item.input->description)
                item.input->description = item.description;
            waiting.push_back(std::move(item));
            if (!tryWriteHeader(*w, false)) {
                continue;
            }
        } else if (!isFinish) {
            waiting.push_back(std::move(item));
        }
        if (isFinish && !w->headerWritten) {
            bool any = !waiting.empty();
            if (any && !tryWriteHeader(*w, true)) {
                // fall through to the failure below
            }
        }
        bool ok = w->status.load() == AssetWriterStatus::Writing;
        while (ok && w->headerWritten && !waiting.empty()) {
            WriterItem& next = waiting.front();
            ok = processItem(*w, next);
            {
                std::lock_guard<std::mutex> lock(w->mutex);
                if (next.input && next.input->pending > 0) {
                    --next.input->pending;
                    countLiveAppends(*next.input, -1);
                }
                w->cv.notify_all();
            }
            waiting.pop_front();
        }
        if (isFinish) {
            handler = std::move(item.handler);
            if (ok) {
                if (!w->headerWritten) {
                    w->fail(kMediaErrorInvalidState, "nothing was appended to " + w->path);
                } else {
                    finishFile(*w);
                }
            }
            break;
        }
    }
    // Anything not completed leaves no file behind.
    if (w->status.load() != AssetWriterStatus::Completed) {
        w->closeOutput();
        if (w->output) w->output->discard();
    }
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        for (auto& in : w->inputs) dropPending(*in);
        w->workerRunning = false;
        late.swap(w->lateHandlers);
        w->cv.notify_all();
    }
    if (handler) handler();
    for (auto& h : late) h();
}

}  // namespace writer_detail

}  // namespace platform
