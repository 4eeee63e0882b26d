// Assets: a movie or sound file probed with libavformat, and its tracks.

#include "platform/media/zavAsset.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <vector>

#include "platform/media/zavFFmpegSupport.h"
#include "source/common/zavLog.h"
#include "platform/dispatch/zavWorkerPool.h"

namespace platform {

namespace {

const std::set<std::string> kAssetKeys = {"tracks",   "duration",    "metadata",          "playable",
                                          "readable", "naturalSize", "preferredTransform"};
const std::set<std::string> kTrackOnlyKeys = {"timeRange", "nominalFrameRate", "estimatedDataRate",
                                              "formatDescriptions", "mediaType", "trackID"};

MediaType mediaTypeOf(AVMediaType type) {
    switch (type) {
        case AVMEDIA_TYPE_VIDEO: return MediaType::Video;
        case AVMEDIA_TYPE_AUDIO: return MediaType::Audio;
        case AVMEDIA_TYPE_SUBTITLE: return MediaType::Text;
        default: return MediaType::Other;
    }
}

// Packets read from a stream's end to find where its last frame ends.
constexpr int kTailPacketLimit = 4096;

// The end of a stream's last frame on the asset's timeline (from the origin),
// read from its last packets. A file may state a length that ends where its
// last frame starts (a last sample of no duration, as variable frame-rate
// files often have), and a video that starts after the origin ends after its
// stated length. Never beyond the container's end plus that frame; invalid
// when the packets cannot be read.
MediaTime streamEnd(AVFormatContext* ctx, int index, int64_t origin) {
    AVStream* st = ctx->streams[index];
    if (st->duration == AV_NOPTS_VALUE || st->duration <= 0) return MediaTime::invalid();
    const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    std::vector<AVDiscard> discards(ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        discards[i] = ctx->streams[i]->discard;
        ctx->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    int64_t last = AV_NOPTS_VALUE, before = AV_NOPTS_VALUE, lastDuration = 0;
    if (av_seek_frame(ctx, index, start + st->duration, AVSEEK_FLAG_BACKWARD) >= 0) {
        Packet packet(av_packet_alloc());
        for (int n = 0; packet && n < kTailPacketLimit && av_read_frame(ctx, packet.get()) >= 0; ++n) {
            const int64_t pts = packet->pts;
            if (packet->stream_index == index && pts != AV_NOPTS_VALUE) {
                if (last == AV_NOPTS_VALUE || pts > last) {
                    before = last;
                    last = pts;
                    lastDuration = packet->duration;
                } else if (before == AV_NOPTS_VALUE || pts > before) {
                    before = pts;
                }
            }
            av_packet_unref(packet.get());
        }
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) ctx->streams[i]->discard = discards[i];
    if (last == AV_NOPTS_VALUE) return MediaTime::invalid();
    const int64_t length = lastDuration > 0 ? lastDuration : (before != AV_NOPTS_VALUE ? last - before : 0);
    const int64_t originInStream = av_rescale_q(origin, AVRational{1, AV_TIME_BASE}, st->time_base);
    MediaTime end = mediaTimeFromStream(last + length - originInStream, st->time_base);
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
        const MediaTime limit =
            MediaTime::make(ctx->duration, AV_TIME_BASE) + mediaTimeFromStream(length, st->time_base);
        if (end > limit) end = limit;
    }
    return end;
}

// The asset time of the first sample that the stream's index places beyond the
// file's end; invalid when there is none (or the container keeps no index).
MediaTime firstMissingSample(AVStream* st, int64_t origin, int64_t fileSize) {
    if (fileSize <= 0) return MediaTime::invalid();
    int64_t first = AV_NOPTS_VALUE;
    const int count = avformat_index_get_entries_count(st);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (!e || e->timestamp == AV_NOPTS_VALUE || e->pos + int64_t(e->size) <= fileSize) continue;
        if (first == AV_NOPTS_VALUE || e->timestamp < first) first = e->timestamp;
    }
    if (first == AV_NOPTS_VALUE) return MediaTime::invalid();
    const int64_t originInStream = av_rescale_q(origin, AVRational{1, AV_TIME_BASE}, st->time_base);
    const MediaTime t = mediaTimeFromStream(first - originInStream, st->time_base);
    return t < MediaTime::zero() ? MediaTime::zero() : t;
}

// A track's length on the asset's timeline (invalid when nothing tells it).
// containerDuration is the container's, when it has one.
MediaTime trackDurationOf(AVFormatContext* ctx, int index, MediaType type, int64_t origin,
                          const MediaTime& containerDuration) {
    const AVStream* st = ctx->streams[index];
    // How long after the origin the stream starts (sound that starts late, after a trim or
    // in a screen recording): its range reaches from the origin to its own end.
    const int64_t lead =
        st->start_time == AV_NOPTS_VALUE
            ? 0
            : std::max<int64_t>(0, av_rescale_q(st->start_time, st->time_base, AVRational{1, AV_TIME_BASE}) - origin);
    MediaTime trackDuration = MediaTime::invalid();
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        trackDuration = mediaTimeFromStream(st->duration, st->time_base);
        if (type != MediaType::Video && lead > 0) trackDuration = trackDuration + MediaTime::make(lead, AV_TIME_BASE);
    } else if (containerDuration.isNumeric()) {
        // Without a stream duration, the container's end.
        trackDuration = MediaTime::make(std::max<int64_t>(0, ctx->duration), AV_TIME_BASE);
    }
    // Sound's length is read from its last packets too where the container's lengths
    // are only the times of its first and last packets (MPEG-TS: the last packet of
    // sound holds several frames).
    const bool timedByPackets = ctx->duration_estimation_method == AVFMT_DURATION_FROM_PTS;
    if ((type == MediaType::Video || (type == MediaType::Audio && timedByPackets)) && trackDuration.isNumeric()) {
        const MediaTime end = streamEnd(ctx, index, origin);
        if (end.isNumeric() && end > trackDuration) trackDuration = end;
    }
    return trackDuration;
}

// A track's data rate in bits per second: the stream's, else the container's for its
// only stream.
float dataRateOf(const AVFormatContext* ctx, const AVCodecParameters* par, const MediaTime& trackDuration) {
    double rate = double(par->bit_rate);
    if (rate <= 0 && trackDuration.isNumeric() && trackDuration.seconds() > 0 && ctx->bit_rate > 0 &&
        ctx->nb_streams == 1)
        rate = double(ctx->bit_rate);
    return float(rate);
}

// The container's tags under the keys they are read as.
std::vector<MetadataItem> containerMetadata(const AVDictionary* tags) {
    std::vector<MetadataItem> metadata;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(tags, "", e, AV_DICT_IGNORE_SUFFIX))) {
        const std::string key = metadataKeyForContainerTag(e->key);
        if (key.empty()) continue;
        // A key's own tag wins over another tag read as the same key.
        const bool own = containerTagForMetadataKey(key) == e->key;
        auto it = std::find_if(metadata.begin(), metadata.end(), [&](const MetadataItem& m) { return m.key == key; });
        if (it == metadata.end())
            metadata.push_back(MetadataItem{key, e->value});
        else if (own)
            it->value = e->value;
    }
    return metadata;
}

// A stream's tag, or "" without it.
std::string streamTag(const AVStream* st, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(st->metadata, key, nullptr, 0);
    return e && e->value ? std::string(e->value) : std::string();
}

// The movie's chapters on the asset's timeline, those with a start in order.
std::vector<Chapter> chaptersOf(const AVFormatContext* ctx, int64_t origin) {
    std::vector<Chapter> chapters;
    for (unsigned i = 0; i < ctx->nb_chapters; ++i) {
        const AVChapter* c = ctx->chapters[i];
        if (!c || c->time_base.num <= 0 || c->time_base.den <= 0 || c->start == AV_NOPTS_VALUE) continue;
        const int64_t originInTb = av_rescale_q(origin, AVRational{1, AV_TIME_BASE}, c->time_base);
        Chapter chapter;
        chapter.start = mediaTimeFromStream(c->start - originInTb, c->time_base);
        chapter.end = c->end != AV_NOPTS_VALUE && c->end > c->start ? mediaTimeFromStream(c->end - originInTb, c->time_base)
                                                                    : MediaTime::invalid();
        if (const AVDictionaryEntry* t = av_dict_get(c->metadata, "title", nullptr, 0)) chapter.title = t->value;
        if (chapter.start.isNumeric()) chapters.push_back(chapter);
    }
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    return chapters;
}

// How FFmpeg's own tool ranks a video stream for the main picture: its pixels, and far
// more for the default one.
int64_t mainPictureScore(const AssetTrack& track) {
    constexpr int64_t kDefaultScore = 5000000;
    const Size size = track.naturalSize();
    return int64_t(size.width) * int64_t(size.height) + (track.isDefault() ? kDefaultScore : 0);
}

}  // namespace

// AssetTrack

void AssetTrack::loadValuesAsynchronously(const std::vector<std::string>& keys, std::function<void()> handler) {
    auto asset = m_asset.lock();
    if (!asset) {
        // The asset is gone: the values this track holds are all it will ever have.
        if (handler) WorkerPool::shared().run(std::move(handler));
        return;
    }
    asset->startLoad(keys, std::move(handler), shared_from_this());
}

KeyValueStatus AssetTrack::statusOfValue(const std::string& key, ErrorPtr* error) const {
    auto asset = m_asset.lock();
    if (!asset) {
        const bool known = kAssetKeys.count(key) || kTrackOnlyKeys.count(key);
        if (!known && error) *error = makeMediaError(kMediaErrorInvalidArgument, "unknown key \"" + key + "\"");
        return known ? KeyValueStatus::Loaded : KeyValueStatus::Failed;
    }
    return asset->statusOfKey(key, true, error);
}

// Asset

std::shared_ptr<Asset> Asset::create(const std::string& path, bool) {
    return std::shared_ptr<Asset>(new Asset(path));
}

void Asset::loadValuesAsynchronously(const std::vector<std::string>& keys, std::function<void()> handler) {
    startLoad(keys, std::move(handler), shared_from_this());
}

void Asset::startLoad(std::vector<std::string> keys, std::function<void()> handler, std::shared_ptr<void> keepAlive) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_loaded) m_loading = true;
    }
    // On the worker pool, which starts another worker while every one is busy: a
    // handler may start another load and wait for it.
    WorkerPool::shared().run([self = shared_from_this(), keys = std::move(keys), handler = std::move(handler),
                              keepAlive = std::move(keepAlive)] {
        self->ensureLoaded();
        if (handler) handler();
    });
}

KeyValueStatus Asset::statusOfValue(const std::string& key, ErrorPtr* error) const {
    return statusOfKey(key, false, error);
}

KeyValueStatus Asset::statusOfKey(const std::string& key, bool trackKey, ErrorPtr* error) const {
    if (!kAssetKeys.count(key) && !(trackKey && kTrackOnlyKeys.count(key))) {
        if (error) *error = makeMediaError(kMediaErrorInvalidArgument, "unknown key \"" + key + "\"");
        return KeyValueStatus::Failed;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_loaded) {
        // "playable" and "readable" are answers in themselves, also for a bad file.
        if (m_error && key != "playable" && key != "readable") {
            if (error) *error = m_error;
            return KeyValueStatus::Failed;
        }
        return KeyValueStatus::Loaded;
    }
    return m_loading ? KeyValueStatus::Loading : KeyValueStatus::Unknown;
}

void Asset::ensureLoaded() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_loaded) return;
    }
    std::lock_guard<std::mutex> probeLock(*m_probeMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_loaded) return;
    }
    probe();
}

void Asset::probe() {
    std::string reason;
    InputContext ctx = openInput(m_path, &reason);
    std::vector<std::shared_ptr<AssetTrack>> tracks;
    std::vector<MetadataItem> metadata;
    std::vector<Chapter> chapters;
    MediaTime duration = MediaTime::invalid();
    MediaTime dataEnd = MediaTime::invalid();
    ErrorPtr error;
    if (!ctx) {
        // Asked without opening it: a FIFO's open would wait for a writer.
        const bool missing = ::access(m_path.c_str(), R_OK) != 0;
        error = makeMediaError(missing ? kMediaErrorFileNotFound : kMediaErrorFileFormatNotRecognized, reason);
    } else {
        const int64_t origin = inputOrigin(ctx.get());
        const int64_t fileSize = ctx->pb ? avio_size(ctx->pb) : -1;
        if (ctx->duration != AV_NOPTS_VALUE && ctx->duration >= 0)
            duration = MediaTime::make(ctx->duration, AV_TIME_BASE);
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            AVStream* st = ctx->streams[i];
            const AVCodecParameters* par = st->codecpar;
            std::shared_ptr<AssetTrack> t(new AssetTrack());
            t->m_asset = weak_from_this();
            t->m_streamIndex = int(i);
            t->m_trackID = int(i) + 1;
            t->m_mediaType = mediaTypeOf(par->codec_type);
            if (t->m_mediaType == MediaType::Video || t->m_mediaType == MediaType::Audio) {
                const MediaTime missing = firstMissingSample(st, origin, fileSize);
                t->m_dataEnd = missing;
                if (missing.isNumeric() && (!dataEnd.isNumeric() || missing < dataEnd)) dataEnd = missing;
            }
            t->m_timeScale = st->time_base.num == 1 ? st->time_base.den : 0;
            t->m_sampleCount = st->nb_frames;
            t->m_isDefault = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
            t->m_isAttachedPicture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
            t->m_language = streamTag(st, "language");
            if (t->m_language == "und") t->m_language.clear();
            t->m_title = streamTag(st, "title");
            if (t->m_title.empty()) t->m_title = streamTag(st, "handler_name");
            // The demuxer reads a chapter track's titles into the chapters and leaves the
            // track itself unread.
            t->m_holdsChapters = ctx->nb_chapters > 0 && par->codec_type == AVMEDIA_TYPE_DATA &&
                                 st->discard == AVDISCARD_ALL;
            if (par->codec_type == AVMEDIA_TYPE_DATA && par->codec_tag == MKTAG('t', 'm', 'c', 'd')) {
                if (const AVDictionaryEntry* tc = av_dict_get(st->metadata, "timecode", nullptr, 0))
                    t->m_timecode = tc->value;
                if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
                    t->m_frameRate = float(av_q2d(st->avg_frame_rate));
            }
            if (t->m_mediaType == MediaType::Video) {
                t->m_naturalSize = Size{double(par->width), double(par->height)};
                AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
                if (fr.num > 0 && fr.den > 0) t->m_frameRate = float(av_q2d(fr));
                t->m_transform = transformFromStream(st, par->width, par->height);
                // The demuxer marks the samples an edit list leaves unshown.
                const AVIndexEntry* first =
                    avformat_index_get_entries_count(st) > 0 ? avformat_index_get_entry(st, 0) : nullptr;
                t->m_hasHiddenLeadIn = first && (first->flags & AVINDEX_DISCARD_FRAME) != 0;
            }
            const MediaTime trackDuration = trackDurationOf(ctx.get(), int(i), t->m_mediaType, origin, duration);
            t->m_timeRange = trackDuration.isNumeric() ? MediaTimeRange{MediaTime::zero(), trackDuration}
                                                       : MediaTimeRange::zero();
            t->m_dataRate = dataRateOf(ctx.get(), par, trackDuration);
            if (auto d = FormatDescription::create(par)) t->m_descriptions.push_back(d);
            tracks.push_back(std::move(t));
        }
        metadata = containerMetadata(ctx->metadata);
        chapters = chaptersOf(ctx.get(), origin);
        const bool hasMedia = std::any_of(tracks.begin(), tracks.end(), [](const auto& t) {
            return t->m_mediaType == MediaType::Video || t->m_mediaType == MediaType::Audio;
        });
        if (!hasMedia) {
            error = makeMediaError(kMediaErrorNoSuchTrack, "no audio or video in " + m_path);
            tracks.clear();
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tracks = std::move(tracks);
    m_metadata = std::move(metadata);
    m_chapters = std::move(chapters);
    m_duration = duration;
    m_dataEnd = dataEnd;
    m_error = error;
    m_loaded = true;
    m_loading = false;
}

std::vector<std::shared_ptr<AssetTrack>> Asset::tracks() {
    ensureLoaded();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tracks;
}

std::vector<std::shared_ptr<AssetTrack>> Asset::tracksWithMediaType(MediaType type) {
    std::vector<std::shared_ptr<AssetTrack>> out;
    for (auto& t : tracks())
        if (t->mediaType() == type && !t->isAttachedPicture()) out.push_back(t);
    if (type == MediaType::Video && out.size() > 1) {
        const auto main = std::max_element(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return mainPictureScore(*a) < mainPictureScore(*b);
        });
        std::rotate(out.begin(), main, main + 1);
    }
    return out;
}

std::shared_ptr<AssetTrack> Asset::mainVideoTrack() {
    const auto videos = tracksWithMediaType(MediaType::Video);
    return videos.empty() ? nullptr : videos.front();
}

std::vector<Chapter> Asset::chapters() {
    ensureLoaded();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chapters;
}

MediaTime Asset::dataEndTime() {
    ensureLoaded();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dataEnd;
}

MediaTime Asset::duration() {
    ensureLoaded();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_duration;
}

Size Asset::naturalSize() {
    if (auto t = mainVideoTrack()) {
        const Size s = t->naturalSize();
        const AffineTransform m = t->preferredTransform();
        return Size{std::fabs(m.a * s.width + m.c * s.height), std::fabs(m.b * s.width + m.d * s.height)};
    }
    return Size{};
}

AffineTransform Asset::preferredTransform() {
    // The asset's own transform: the file-level matrix is always identity here.
    return AffineTransform::identity();
}

std::vector<MetadataItem> Asset::metadata() {
    ensureLoaded();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_metadata;
}

bool Asset::isReadable() {
    ensureLoaded();
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_error;
}

ErrorPtr Asset::loadError() {
    ensureLoaded();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

}  // namespace platform
