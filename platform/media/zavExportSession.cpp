// Export sessions: render an asset or a composition into a new file with a preset, on the worker pool.

#include "platform/media/zavExportSession.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <utility>

#include "platform/media/zavAssetReader.h"
#include "platform/media/zavAssetWriter.h"
#include "platform/files/zavFileOps.h"
#include "platform/media/zavKeptAudio.h"
#include "platform/media/zavKeptTracks.h"
#include "source/common/zavLog.h"
#include "platform/dispatch/zavWorkerPool.h"
#include "platform/media/zavPixelBufferPlacement.h"

namespace platform {

const char* const kExportPresetLowQuality = "low";
const char* const kExportPresetMediumQuality = "medium";
const char* const kExportPresetHighestQuality = "highest";
const char* const kExportPresetPassthrough = "passthrough";
const char* const kAudioTimePitchAlgorithmVarispeed = "varispeed";

struct ExportSessionState {
    std::mutex mutex;
    std::atomic<ExportSessionStatus> status{ExportSessionStatus::Unknown};
    std::atomic<float> progress{0.0f};
    ErrorPtr error;
    bool started = false;
};

namespace {

// The timescale of sample times in a segment played at another speed.
constexpr int32_t kScaledTimescale = 90000;
// The AAC bit rate of sound that a copy encodes (one an MPEG-4 file cannot hold as it is).
constexpr int kCopiedSoundBitRate = 192000;

struct Preset {
    const char* name;
    int maxWidth, maxHeight;  // 0: source size
    const char* x264Preset;
    double crf;
    int audioBitRate;
};

const Preset kPresets[] = {
    {kExportPresetHighestQuality, 0, 0, "medium", 18, 128000},
    {kExportPresetMediumQuality, 480, 360, "veryfast", 23, 96000},
    {kExportPresetLowQuality, 192, 144, "veryfast", 28, 64000},
    {kExportPresetPassthrough, 0, 0, "", 0, 0},
};

const Preset* findPreset(const std::string& name) {
    for (const auto& p : kPresets)
        if (name == p.name) return &p;
    return nullptr;
}

// Whether the preset copies the samples as they are.
bool isPassthrough(const Preset& preset) { return std::string_view(preset.name) == kExportPresetPassthrough; }

// The coded size fitted inside the preset's box (turned like the picture), even, never upscaled:
// a side scaled down is rounded to the nearest even number (2704x1520 fits as 480x270, its
// shape kept; the box's sides are even, so it still fits), one kept is rounded down.
void outputSize(const Preset& p, double w, double h, int& outW, int& outH) {
    double scale = 1.0;
    if (p.maxWidth > 0) {
        const double bw = w >= h ? p.maxWidth : p.maxHeight, bh = w >= h ? p.maxHeight : p.maxWidth;
        scale = std::min({1.0, bw / w, bh / h});
    }
    auto side = [scale](double v) {
        const double half = v * scale / 2;
        return std::max(2, int(scale < 1.0 ? std::lround(half) : std::floor(half)) * 2);
    };
    outW = side(w);
    outH = side(h);
}

// The preset's video encoding of a source of the given size.
void presetVideo(const Preset& p, double w, double h, VideoSettings& video) {
    outputSize(p, w, h, video.width, video.height);
    video.compression.encoderPreset = p.x264Preset;
    video.compression.crf = p.crf;
}

// One segment of a track being read.
struct SegmentReader {
    CompositionTrackSegment segment;
    std::shared_ptr<AssetReader> reader;
    std::shared_ptr<AssetReaderOutput> output;
};

// Gives the samples of one composition track in time order, mapped to its timeline.
class TrackFeeder {
public:
    TrackFeeder(std::shared_ptr<CompositionTrack> track, bool passthrough, int audioChannels)
        : m_track(std::move(track)), m_passthrough(passthrough), m_audioChannels(audioChannels) {
        m_segments = m_track->segments();
    }

    MediaType mediaType() const { return m_track->mediaType(); }
    ErrorPtr error() const { return m_error; }

    // Video that is re-encoded: each clip's picture is shown upright in a frame of
    // the size, turned like the track (a clip turned otherwise has its pixels
    // turned) and fitted whole (a clip of another shape gets black around it).
    void placeVideo(const AffineTransform& trackTransform, int width, int height) {
        m_place = true;
        m_trackAngle = std::atan2(trackTransform.b, trackTransform.a);
        m_width = width;
        m_height = height;
    }

    // The next sample, or null at the end (or on an error).
    std::shared_ptr<SampleBuffer> next() {
        for (;;) {
            if (m_peeked) return std::exchange(m_peeked, nullptr);
            if (!m_current) {
                if (m_index >= m_segments.size()) return nullptr;
                const CompositionTrackSegment& seg = m_segments[m_index++];
                if (seg.isEmpty()) continue;
                if (!open(seg)) return nullptr;
            }
            auto sample = m_current->output->copyNextSampleBuffer();
            if (!sample) {
                if (m_current->reader->status() == AssetReaderStatus::Failed) {
                    m_error = m_current->reader->error();
                    return nullptr;
                }
                m_current.reset();
                continue;
            }
            if (auto mapped = map(sample)) return mapped;
            if (m_error) return nullptr;
        }
    }

    // The time of the next sample (positive infinity at the end).
    MediaTime peekTime() {
        if (!m_peeked) m_peeked = next();
        return m_peeked ? m_peeked->presentationTimeStamp() : MediaTime::positiveInfinity();
    }

private:
    bool open(const CompositionTrackSegment& seg) {
        auto asset = seg.sourceTrack->asset();
        if (!asset) {
            m_error = makeMediaError(kMediaErrorInvalidState, "the source of a segment is gone");
            return false;
        }
        ErrorPtr error;
        auto reader = AssetReader::create(asset, &error);
        if (!reader) {
            m_error = error;
            return false;
        }
        reader->setTimeRange(seg.source);
        std::optional<AssetReaderOutputSettings> settings;
        if (!m_passthrough) {
            settings = AssetReaderOutputSettings{};
            if (mediaType() == MediaType::Audio) settings->channelCount = m_audioChannels;
        }
        auto output = AssetReaderTrackOutput::create(seg.sourceTrack, settings);
        if (!output) {
            m_error = makeMediaError(kMediaErrorNoSuchTrack, "cannot read a segment's track");
            return false;
        }
        reader->addOutput(output);
        if (!reader->startReading()) {
            m_error = reader->error();
            return false;
        }
        m_current = std::make_unique<SegmentReader>(SegmentReader{seg, reader, output});
        if (m_place) {
            const AffineTransform t = seg.sourceTrack->preferredTransform();
            m_turns = int(std::lround((std::atan2(t.b, t.a) - m_trackAngle) / (M_PI / 2)));
        }
        return true;
    }

    std::shared_ptr<SampleBuffer> map(const std::shared_ptr<SampleBuffer>& s) {
        const CompositionTrackSegment& seg = m_current->segment;
        const double ratio = seg.target.duration.seconds() / seg.source.duration.seconds();
        const bool scaled = seg.target.duration != seg.source.duration;
        auto mapTime = [&](const MediaTime& t) {
            if (!t.isNumeric()) return t;
            const MediaTime offset = t - seg.source.start;
            return seg.target.start + (scaled ? multiplyByFloat64(offset, ratio).convertScale(kScaledTimescale) : offset);
        };
        const MediaTime pts = mapTime(s->presentationTimeStamp());
        if (s->kind() == SampleBuffer::Kind::PCM) {
            if (!scaled) return s->copyWithNewTiming(pts, MediaTime::invalid(), MediaTime::invalid());
            // Varispeed: the same samples played at the segment's speed (pitch follows).
            const int rate = int(std::lround(s->sampleRate() / ratio));
            if (rate <= 0) return nullptr;
            return SampleBuffer::createPCM(s->audioFormat(), rate, s->channelCount(), s->data(), pts);
        }
        const MediaTime dur = s->duration().isNumeric() && scaled ? multiplyByFloat64(s->duration(), ratio)
                                                                  : s->duration();
        // Copied sound before a clip's start (its priming) is kept at the movie's start only:
        // later it would sound over the clip before.
        if (s->kind() == SampleBuffer::Kind::Packet && s->mediaType() == MediaType::Audio &&
            seg.target.start > MediaTime::zero() && pts < seg.target.start)
            return nullptr;
        if (m_place && s->kind() == SampleBuffer::Kind::Image) {
            auto placed = placedPixelBuffer(s->imageBuffer(), m_turns, m_width, m_height);
            if (!placed) {
                m_error = makeMediaError(kMediaErrorDecodeFailed, "cannot place a clip's picture in the frame");
                return nullptr;
            }
            if (placed != s->imageBuffer()) return SampleBuffer::createImage(placed, pts, dur);
        }
        return s->copyWithNewTiming(pts, mapTime(s->decodeTimeStamp()), dur);
    }

    std::shared_ptr<CompositionTrack> m_track;
    bool m_passthrough;
    int m_audioChannels;
    std::vector<CompositionTrackSegment> m_segments;
    size_t m_index = 0;
    std::unique_ptr<SegmentReader> m_current;
    std::shared_ptr<SampleBuffer> m_peeked;
    ErrorPtr m_error;
    bool m_place = false;
    double m_trackAngle = 0.0;
    int m_width = 0, m_height = 0;
    int m_turns = 0;  // the current segment's quarter turns (clockwise) into the track's orientation
};

std::shared_ptr<const FormatDescription> lastDescription(const AssetTrack& track) {
    const auto descriptions = track.formatDescriptions();
    return descriptions.empty() ? nullptr : descriptions.back();
}

// Whether the track joins the sound of more than one segment (clips back to back). A copy
// lays a track's packets end to end: each segment's sound, unless it fills its segment to
// the sample (a last packet reaches past its end; sound may start late or end early),
// would move the next one from its place, a little more at each join.
bool joinsSound(const std::vector<CompositionTrackSegment>& segments) {
    return std::count_if(segments.begin(), segments.end(), [](const auto& s) { return !s.isEmpty(); }) > 1;
}

// An asset as a composition of its main video track (with the timecode of its timecode
// track), its sound tracks (the main one first) and the subtitle tracks an MPEG-4 file
// holds, whole.
std::shared_ptr<MutableComposition> compositionOfAsset(const std::shared_ptr<Asset>& asset, ErrorPtr& error) {
    if (ErrorPtr e = asset->loadError()) {
        error = e;
        return nullptr;
    }
    auto comp = MutableComposition::create();
    // A track of the movie that cannot be taken whole is an error, never a track left out.
    auto add = [&](const std::shared_ptr<AssetTrack>& t) {
        auto ct = comp->addMutableTrack(t->mediaType());
        ct->setPreferredTransform(t->preferredTransform());
        const MediaTimeRange r = t->timeRange();
        if (!r.duration.isNumeric() || r.duration.value <= 0 || !ct->insertTimeRange(r, t, MediaTime::zero())) {
            error = makeMediaError(kMediaErrorDecodeFailed, trackName(*t) + " of " + asset->path() + " has no length");
            return false;
        }
        return true;
    };
    auto videos = asset->tracksWithMediaType(MediaType::Video);
    if (!videos.empty() && !add(videos.front())) return nullptr;
    if (auto timecode = keptTimecodeTrack(*asset); timecode && !videos.empty())
        comp->tracks().front()->setTimecode(timecode->timecode(), timecode->nominalFrameRate());
    for (auto& t : keptSoundTracks(*asset))
        if (!add(t)) return nullptr;
    for (auto& t : keptSubtitleTracks(*asset))
        if (!add(t)) return nullptr;
    return comp;
}

}  // namespace

std::shared_ptr<ExportSession> ExportSession::create(std::shared_ptr<Asset> asset, const std::string& presetName) {
    std::shared_ptr<ExportSession> s(new ExportSession());
    s->m_asset = std::move(asset);
    s->m_preset = presetName;
    s->m_state = std::make_shared<ExportSessionState>();
    return s;
}

std::shared_ptr<ExportSession> ExportSession::create(std::shared_ptr<MutableComposition> composition,
                                                     const std::string& presetName) {
    std::shared_ptr<ExportSession> s(new ExportSession());
    s->m_composition = std::move(composition);
    s->m_preset = presetName;
    s->m_state = std::make_shared<ExportSessionState>();
    return s;
}

ExportSession::~ExportSession() = default;

bool ExportSession::isKnownPreset(const std::string& presetName) { return findPreset(presetName) != nullptr; }

bool ExportSession::presetEncoding(const std::string& presetName, double sourceWidth, double sourceHeight,
                                   VideoSettings& video, int& audioBitRate) {
    const Preset* preset = findPreset(presetName);
    if (!preset || isPassthrough(*preset)) return false;
    presetVideo(*preset, sourceWidth, sourceHeight, video);
    audioBitRate = preset->audioBitRate;
    return true;
}

ExportSessionStatus ExportSession::status() const { return m_state->status.load(); }

ErrorPtr ExportSession::error() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->error;
}

float ExportSession::progress() const { return m_state->progress.load(); }

namespace {

struct ExportJob {
    std::shared_ptr<ExportSessionState> state;
    std::shared_ptr<Asset> asset;
    std::shared_ptr<MutableComposition> composition;
    std::string preset;
    std::string outputPath;
    std::string fileType;
    std::vector<MetadataItem> metadata;
    std::vector<Chapter> chapters;
    bool faststart = false;
    std::string pitchAlgorithm;
};

// The job's preset, or null with the reason the job cannot run.
const Preset* checkJob(const ExportJob& job, ErrorPtr& error) {
    const Preset* preset = findPreset(job.preset);
    if (!preset)
        error = makeMediaError(kMediaErrorUnknownPreset, "unknown export preset \"" + job.preset + "\"");
    else if (job.outputPath.empty())
        error = makeMediaError(kMediaErrorInvalidArgument, "no output path");
    else if (job.fileType != kFileTypeMPEG4 && job.fileType != kFileTypeQuickTimeMovie)
        error = makeMediaError(kMediaErrorInvalidArgument, "unknown file type \"" + job.fileType + "\"");
    else if (!job.pitchAlgorithm.empty() && job.pitchAlgorithm != kAudioTimePitchAlgorithmVarispeed)
        error = makeMediaError(kMediaErrorInvalidArgument,
                               "unsupported pitch algorithm \"" + job.pitchAlgorithm + "\"");
    return error ? nullptr : preset;
}

// One track of the composition on its way into the file.
struct Lane {
    std::unique_ptr<TrackFeeder> feeder;
    std::shared_ptr<AssetWriterInput> input;
    std::shared_ptr<AssetTrack> source;  // its first source track, to name it
    size_t appended = 0;
};

// A lane per track that goes into the file (the first video track, every audio and
// subtitle track), each with its writer input added; null or the reason.
ErrorPtr makeLanes(const MutableComposition& composition, const Preset& preset, bool passthrough,
                   AssetWriter& writer, std::vector<Lane>& lanes) {
    bool videoAdded = false;
    for (auto& track : composition.tracks()) {
        const auto segments = track->segments();
        std::shared_ptr<AssetTrack> source;
        bool scaled = false;
        for (const auto& s : segments) {
            if (!s.isEmpty() && !source) source = s.sourceTrack;
            if (!s.isEmpty() && s.source.duration != s.target.duration) scaled = true;
        }
        if (!source) continue;  // an empty track
        if (track->mediaType() == MediaType::Text) {
            // Subtitles are copied as they are, at the times of their segments (scaled ones too).
            Lane lane;
            lane.input = AssetWriterInput::createText(lastDescription(*source));
            lane.feeder = std::make_unique<TrackFeeder>(track, true, 0);
            lane.source = source;
            lane.input->setLabels(labelsOf(*source));
            writer.addInput(lane.input);
            lanes.push_back(std::move(lane));
            continue;
        }
        if (passthrough && scaled)
            return makeMediaError(kMediaErrorInvalidArgument, "a scaled composition cannot be passed through");
        const auto descriptions = source->formatDescriptions();
        auto hint = descriptions.empty() ? nullptr : descriptions.back();
        // A copy takes only what an MPEG-4 file holds: other sound is encoded as AAC, other
        // video is refused (only a re-encoding preset takes it).
        std::shared_ptr<AssetTrack> unheld;
        for (const auto& s : segments) {
            if (!passthrough || s.isEmpty() || unheld) continue;
            const auto description = lastDescription(*s.sourceTrack);
            if (!description || !description->isHeldByMPEG4()) unheld = s.sourceTrack;
        }
        Lane lane;
        if (track->mediaType() == MediaType::Video) {
            if (videoAdded) continue;  // one video track in the file
            videoAdded = true;
            if (passthrough && unheld)
                return makeMediaError(kMediaErrorInvalidArgument, trackDescription(*unheld) +
                                                                      " cannot be copied into an MPEG-4 file: only a "
                                                                      "preset that re-encodes it can take it");
            if (passthrough) {
                lane.input = AssetWriterInput::createVideo(std::nullopt, hint);
            } else {
                VideoSettings vs;
                const Size size = source->naturalSize();
                presetVideo(preset, size.width, size.height, vs);
                if (source->nominalFrameRate() > 0) vs.compression.expectedFrameRate = source->nominalFrameRate();
                lane.input = AssetWriterInput::createVideo(vs);
            }
            lane.input->setTransform(track->preferredTransform());
            if (!track->timecode().empty()) lane.input->setTimecode(track->timecode(), track->timecodeRate());
        } else if (track->mediaType() == MediaType::Audio) {
            int channels = hint ? std::clamp(hint->channelCount(), 1, 2) : 2;
            const bool joined = passthrough && !unheld && joinsSound(segments);
            const bool copied = passthrough && !unheld && !joined;
            if (copied) {
                lane.input = AssetWriterInput::createAudio(std::nullopt, hint);
            } else {
                if (unheld)
                    ZAV_LOG_INFO("ExportSession: %s is encoded as AAC: an MPEG-4 file cannot hold it as it is",
                                 trackDescription(*unheld).c_str());
                if (joined)
                    ZAV_LOG_INFO("ExportSession: the joined sound of %s and others is encoded as AAC: copied, "
                                 "each part would not keep its place",
                                 trackDescription(*source).c_str());
                AudioSettings as;
                as.sampleRate = keptAACSampleRate(hint ? hint->sampleRate() : 0.0);
                as.channelCount = channels;
                as.bitRate = passthrough ? kCopiedSoundBitRate : preset.audioBitRate;
                lane.input = AssetWriterInput::createAudio(as);
            }
            lane.feeder = std::make_unique<TrackFeeder>(track, copied, channels);
        } else {
            continue;
        }
        if (!lane.feeder) {
            lane.feeder = std::make_unique<TrackFeeder>(track, passthrough, 0);
            if (!passthrough) {
                const VideoSettings& vs = *lane.input->videoSettings();
                lane.feeder->placeVideo(track->preferredTransform(), vs.width, vs.height);
            }
        }
        lane.source = source;
        lane.input->setLabels(labelsOf(*source));
        writer.addInput(lane.input);
        lanes.push_back(std::move(lane));
    }
    if (lanes.empty()) return makeMediaError(kMediaErrorNoSuchTrack, "nothing to export");
    return nullptr;
}

// Feeds the writer the lanes' samples interleaved (always the lane whose next sample
// comes first); false, with the reason, when the export failed.
bool feedLanes(ExportJob& job, AssetWriter& writer, std::vector<Lane>& lanes, const MediaTime& total,
               ErrorPtr& error) {
    for (;;) {
        Lane* best = nullptr;
        MediaTime bestTime = MediaTime::positiveInfinity();
        for (auto& lane : lanes) {
            const MediaTime t = lane.feeder->peekTime();
            if (lane.feeder->error()) {
                writer.cancelWriting();
                error = lane.feeder->error();
                return false;
            }
            if (t < bestTime || (!best && !t.isPositiveInfinity())) {
                best = &lane;
                bestTime = t;
            }
        }
        if (!best) break;
        auto sample = best->feeder->next();
        if (best->input->appendSampleBuffer(sample)) {
            ++best->appended;
        } else {
            if (writer.status() != AssetWriterStatus::Writing) break;
            // A refused sample (a repeated time) is left out.
        }
        if (total.isNumeric() && total.value > 0 && bestTime.isNumeric())
            job.state->progress = float(std::clamp(bestTime.seconds() / total.seconds(), 0.0, 0.99));
    }
    if (writer.status() != AssetWriterStatus::Writing) {
        ErrorPtr e = writer.error();
        error = e ? e : makeMediaError(kMediaErrorWriteFailed, "writing stopped");
        return false;
    }
    // A track that gave nothing would be missing from the output: the export fails instead.
    for (const Lane& lane : lanes) {
        if (lane.appended > 0) continue;
        writer.cancelWriting();
        auto asset = lane.source->asset();
        error = makeMediaError(kMediaErrorDecodeFailed, trackName(*lane.source) + " of " +
                                                            (asset ? asset->path() : std::string("the source")) +
                                                            " gave nothing that could be read");
        return false;
    }
    return true;
}

// Finishes the file and waits until it is in place; null or the reason.
ErrorPtr finishFile(AssetWriter& writer) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    writer.finishWritingWithCompletionHandler([&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
    }
    if (writer.status() != AssetWriterStatus::Completed) {
        ErrorPtr e = writer.error();
        return e ? e : makeMediaError(kMediaErrorWriteFailed, "the export did not complete");
    }
    return nullptr;
}

// Runs the export; returns the error, or null on success.
ErrorPtr runExport(ExportJob& job) {
    ErrorPtr error;
    const Preset* preset = checkJob(job, error);
    if (!preset) return error;
    const bool passthrough = isPassthrough(*preset);
    auto composition = job.composition ? job.composition : compositionOfAsset(job.asset, error);
    if (!composition) return error;
    const MediaTime total = composition->duration();

    auto writer = AssetWriter::create(job.outputPath, job.fileType, &error);
    if (!writer) return error;
    writer->setShouldOptimizeForNetworkUse(job.faststart);
    writer->setMetadata(job.metadata);
    writer->setChapters(job.chapters);
    std::vector<Lane> lanes;
    if (ErrorPtr e = makeLanes(*composition, *preset, passthrough, *writer, lanes)) return e;
    if (!writer->startWriting()) return writer->error();
    writer->startSessionAtSourceTime(MediaTime::zero());
    if (!feedLanes(job, *writer, lanes, total, error)) return error;
    return finishFile(*writer);
}

}  // namespace

void ExportSession::exportAsynchronously(std::function<void()> handler) {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->started) return;
        m_state->started = true;
        m_state->status = ExportSessionStatus::Exporting;
    }
    auto job = std::make_shared<ExportJob>();
    job->state = m_state;
    job->asset = m_asset;
    job->composition = m_composition;
    job->preset = m_preset;
    job->outputPath = m_outputPath;
    job->fileType = m_fileType;
    job->metadata = m_metadata;
    job->chapters = m_chapters;
    job->faststart = m_faststart;
    job->pitchAlgorithm = m_pitchAlgorithm;
    WorkerPool::shared().run([job, handler = std::move(handler)] {
        ErrorPtr error;
        error = runExport(*job);
        {
            std::lock_guard<std::mutex> lock(job->state->mutex);
            if (error) {
                job->state->status = ExportSessionStatus::Failed;
                job->state->error = error;
            } else {
                job->state->status = ExportSessionStatus::Completed;
                job->state->progress = 1.0f;
            }
        }
        if (error) ZAV_LOG_ERROR("ExportSession: %s", error->message.c_str());
        if (handler) handler();
    });
}

}  // namespace platform
