// The writer's export utilities: compression with a preset, composition of
// clips back to back, and a speed change, through the platform's export
// session. They touch no GL and keep no state between calls.

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/media/zavAsset.h"
#include "platform/media/zavExportSession.h"
#include "platform/files/zavFileOps.h"
#include "platform/media/zavKeptTracks.h"
#include "source/common/zavLog.h"
#include "platform/media/zavMutableComposition.h"
#include "ios/interfaces/movie/zavVideoWriter.h"

namespace ZAV {

namespace {

std::string presetOrPassthrough(const std::string& quality) {
    return quality.empty() ? std::string(platform::kExportPresetPassthrough) : quality;
}

// Runs the export and calls done once with the session when it ends.
void runExport(const std::shared_ptr<platform::ExportSession>& session,
               std::function<void(const std::shared_ptr<platform::ExportSession>&)> done) {
    // The handler keeps the session alive until it has run; it then lets it go.
    auto keep = std::make_shared<std::shared_ptr<platform::ExportSession>>(session);
    session->exportAsynchronously([keep, done = std::move(done)] {
        std::shared_ptr<platform::ExportSession> s = std::move(*keep);
        keep->reset();
        if (done) done(s);
    });
}

// The first difference between two clips' tracks of one kind that keeps their
// packets from following each other in one track; empty when there is none.
std::string trackDifference(const std::shared_ptr<platform::AssetTrack>& a,
                            const std::shared_ptr<platform::AssetTrack>& b) {
    const auto da = a->formatDescriptions(), db = b->formatDescriptions();
    if (da.empty() || db.empty() || !da.back() || !db.back()) return "format";
    const std::string codec = da.back()->differenceForCopy(*db.back());
    if (!codec.empty()) return codec;
    if (a->mediaType() == platform::MediaType::Video) {
        const float ra = a->nominalFrameRate(), rb = b->nominalFrameRate();
        if (std::fabs(ra - rb) > 0.01f * std::max(ra, rb)) return "frame rate";
        const platform::AffineTransform ta = a->preferredTransform(), tb = b->preferredTransform();
        if (ta.a != tb.a || ta.b != tb.b || ta.c != tb.c || ta.d != tb.d) return "orientation";
    }
    return {};
}

// Why the clips cannot be joined by copying their packets ("the clips' video size
// (...) differs"), or empty when they can: their video, or (when their sound is kept)
// their sound differs, or only some of them have sound, or a clip after the first is
// trimmed between key frames (its frames before its start, which its first frames are
// decoded from, would show after the clip before: only a re-encode leaves them out).
std::string whyClipsDiffer(const std::vector<std::shared_ptr<platform::Asset>>& clips, bool keepVideoSound) {
    const auto firstVideo = clips.front()->mainVideoTrack();
    const auto firstAudio = platform::keptSoundTracks(*clips.front());
    for (size_t i = 1; i < clips.size(); ++i) {
        const auto clipVideo = clips[i]->mainVideoTrack();
        const std::string video = trackDifference(firstVideo, clipVideo);
        if (!video.empty()) return "the clips' video " + video + " differs";
        if (clipVideo->hasHiddenLeadIn())
            return clips[i]->path() + " is trimmed between key frames (its picture starts after frames that are "
                                      "decoded but not shown), so that it cannot follow another clip as it is";
        if (!keepVideoSound) continue;
        const auto audio = platform::keptSoundTracks(*clips[i]);
        if (audio.empty() != firstAudio.empty()) return "the clips' sound (only some have it) differs";
        if (audio.size() != firstAudio.size()) return "the clips' number of sound tracks differs";
        for (size_t k = 0; k < audio.size(); ++k) {
            const std::string sound = trackDifference(firstAudio[k], audio[k]);
            if (!sound.empty()) return "the clips' sound " + sound + " differs";
        }
    }
    return {};
}

// "the clips' video codec (vp8) differs" for the first clip whose video an MPEG-4 file cannot hold as
// it is; empty when every clip's can be copied.
std::string unheldVideo(const std::vector<std::shared_ptr<platform::Asset>>& clips) {
    for (const auto& clip : clips) {
        const auto video = clip->mainVideoTrack();
        if (!video) continue;
        const auto descriptions = video->formatDescriptions();
        const auto description = descriptions.empty() ? nullptr : descriptions.back();
        if (!description || !description->isHeldByMPEG4())
            return "the clips' video codec (" + (description ? description->codecName() : std::string("unknown")) +
                   ") differs";
    }
    return {};
}

}  // namespace

void ZAVVideoWriter::compressVideo(const std::string& output, const std::string& input, const std::string& quality,
                                   bool shouldOptimizeForNetworkUse,
                                   const std::vector<platform::MetadataItem>* metadata, ErrorCompletion completion) {
    if (platform::sameFile(output, input)) {
        // Removing the output would remove the input: refused, nothing touched.
        if (completion)
            completion(platform::makeMediaError(platform::kMediaErrorInvalidArgument,
                                                "the output is the input movie: " + output));
        return;
    }
    // What is at the output stays until the new movie is complete (the writer renames it into place).
    auto asset = platform::Asset::create(input);
    auto session = platform::ExportSession::create(asset, presetOrPassthrough(quality));
    // The source's tags (its date, place and camera) and chapters stay; the given tags win.
    session->setMetadata(platform::keptMetadata(*asset, metadata ? *metadata : std::vector<platform::MetadataItem>()));
    session->setChapters(asset->chapters());
    session->setOutputPath(output);
    session->setOutputFileType(platform::kFileTypeMPEG4);
    if (shouldOptimizeForNetworkUse) session->setShouldOptimizeForNetworkUse(true);
    runExport(session, [completion](const std::shared_ptr<platform::ExportSession>& s) {
        if (!completion) return;
        if (s->status() == platform::ExportSessionStatus::Completed) {
            completion(nullptr);
        } else {
            platform::ErrorPtr error = s->error();
            completion(error ? error : platform::makeMediaError(platform::kMediaErrorUnknown, "export failed"));
        }
    });
}

void ZAVVideoWriter::compressVideo(const std::string& output, const std::string& input, const std::string& quality,
                                   bool shouldOptimizeForNetworkUse, ErrorCompletion completion) {
    compressVideo(output, input, quality, shouldOptimizeForNetworkUse, nullptr, std::move(completion));
}

void ZAVVideoWriter::compressVideo(const std::string& output, const std::string& input, const std::string& quality,
                                   ErrorCompletion completion) {
    compressVideo(output, input, quality, true, std::move(completion));
}

void ZAVVideoWriter::compressVideoWithLowQuality(const std::string& output, const std::string& input,
                                                 ErrorCompletion completion) {
    compressVideo(output, input, platform::kExportPresetLowQuality, std::move(completion));
}

void ZAVVideoWriter::compressVideoWithMediumQuality(const std::string& output, const std::string& input,
                                                    ErrorCompletion completion) {
    compressVideo(output, input, platform::kExportPresetMediumQuality, std::move(completion));
}

void ZAVVideoWriter::compressVideoWithHighQuality(const std::string& output, const std::string& input,
                                                  ErrorCompletion completion) {
    compressVideo(output, input, platform::kExportPresetHighestQuality, std::move(completion));
}

std::string ZAVVideoWriter::clipsCopyDifference(const std::vector<std::string>& clips, bool keepVideoSound) {
    std::vector<std::shared_ptr<platform::Asset>> assets;
    for (const std::string& clip : clips) {
        assets.push_back(platform::Asset::create(clip));
        if (!assets.back()->mainVideoTrack()) return clip + " has no video track";
    }
    return assets.empty() ? std::string() : whyClipsDiffer(assets, keepVideoSound);
}

void ZAVVideoWriter::videoComposition(const std::string& output, const std::vector<std::string>& clips,
                                      const std::vector<std::string>* audioFiles, bool keepVideoSound,
                                      const std::string& quality, BoolCompletion completion) {
    auto finish = [&completion](bool ok) {
        if (completion) completion(ok);
    };
    if (clips.empty()) {
        ZAV_LOG_ERROR("Invalid Input!");
        finish(false);
        return;
    }
    std::vector<std::string> inputs = clips;
    if (audioFiles) inputs.insert(inputs.end(), audioFiles->begin(), audioFiles->end());
    for (const std::string& path : inputs) {
        if (!platform::fileExists(path)) {
            finish(false);
            return;
        }
        if (platform::sameFile(path, output)) {
            ZAV_LOG_INFO("videoComposition: the output %s is one of the inputs", output.c_str());
            finish(false);
            return;
        }
    }

    auto composition = platform::MutableComposition::create();
    auto videoTrack = composition->addMutableTrack(platform::MediaType::Video, 0);
    // Sound track k of every clip (the main one first) goes into the movie's track k; a clip
    // with fewer tracks leaves the others silent under its picture.
    std::vector<std::shared_ptr<platform::CompositionTrack>> soundTracks;
    platform::MediaTime cursor = platform::MediaTime::zero();
    // A composition's tracks point at their assets weakly: the assets stay here until the export ends.
    auto assets = std::make_shared<std::vector<std::shared_ptr<platform::Asset>>>();
    for (const std::string& clip : clips) {
        auto asset = platform::Asset::create(clip);
        assets->push_back(asset);
        auto video = asset->mainVideoTrack();
        if (!video) {
            finish(false);
            return;
        }
        // A clip takes the time its picture holds: a clip cut short (a copy that did not
        // finish) ends where its data stops, not where its index says; one that holds no
        // picture is refused.
        platform::MediaTime videoDuration = video->timeRange().duration;
        if (const platform::MediaTime held = video->dataEndTime(); held.isNumeric())
            videoDuration = platform::minimum(videoDuration, held);
        if (!videoDuration.isNumeric() || videoDuration <= platform::MediaTime::zero()) {
            ZAV_LOG_ERROR("ZAVVideoWriter: %s holds no picture: its media data is missing", clip.c_str());
            finish(false);
            return;
        }
        bool ok = videoTrack->insertTimeRange(platform::MediaTimeRange::make(platform::MediaTime::zero(), videoDuration),
                                              video, cursor);
        const auto sounds = keepVideoSound ? platform::keptSoundTracks(*asset)
                                           : std::vector<std::shared_ptr<platform::AssetTrack>>();
        for (size_t k = 0; ok && k < sounds.size(); ++k) {
            if (k == soundTracks.size()) soundTracks.push_back(composition->addMutableTrack(platform::MediaType::Audio, 0));
            // A clip's sound ends with its picture.
            const platform::MediaTime length = platform::minimum(sounds[k]->timeRange().duration, videoDuration);
            ok = soundTracks[k]->insertTimeRange(platform::MediaTimeRange::make(platform::MediaTime::zero(), length),
                                                 sounds[k], cursor);
        }
        if (!ok) {
            finish(false);
            return;
        }
        cursor = cursor + videoDuration;
        ZAV_LOG_INFO("insert video: %g, next clip: %g", asset->duration().seconds(), cursor.seconds());
    }
    const platform::MediaTime total = cursor;
    // The movie is turned like the first clip; clips that differ from it are
    // re-encoded into that frame, upright and whole.
    videoTrack->setPreferredTransform((*assets)[0]->mainVideoTrack()->preferredTransform());
    std::string preset = presetOrPassthrough(quality);
    if (preset == platform::kExportPresetPassthrough) {
        std::string differ = whyClipsDiffer(*assets, keepVideoSound);
        // Video that an MPEG-4 file cannot hold as it is cannot be copied either.
        if (differ.empty() && quality.empty()) differ = unheldVideo(*assets);
        if (!differ.empty() && !quality.empty()) {
            ZAV_LOG_INFO("videoComposition: %s: they cannot be copied into one movie", differ.c_str());
            finish(false);
            return;
        }
        if (!differ.empty()) {
            ZAV_LOG_INFO("videoComposition: %s: the clips are re-encoded", differ.c_str());
            preset = platform::kExportPresetHighestQuality;
        }
    }
    if (audioFiles) {
        // Each file's main sound track (a movie's other sound tracks are no part of it), from
        // 0 and cut at the movie's end.
        for (const std::string& file : *audioFiles) {
            auto asset = platform::Asset::create(file);
            assets->push_back(asset);
            const auto sounds = platform::keptSoundTracks(*asset);
            if (sounds.empty()) {
                ZAV_LOG_INFO("videoComposition: %s has no sound track", file.c_str());
                finish(false);
                return;
            }
            auto track = composition->addMutableTrack(platform::MediaType::Audio, 0);
            const platform::MediaTime length = platform::minimum(total, sounds.front()->timeRange().duration);
            if (!track->insertTimeRange(platform::MediaTimeRange::make(platform::MediaTime::zero(), length),
                                        sounds.front(), platform::MediaTime::zero())) {
                finish(false);
                return;
            }
        }
    }
    auto session = platform::ExportSession::create(composition, preset);
    // The movie keeps the first clip's tags: where and when it was filmed, and with what.
    session->setMetadata(platform::keptMetadata(*(*assets)[0]));
    session->setOutputFileType(platform::kFileTypeMPEG4);
    session->setOutputPath(output);
    session->setShouldOptimizeForNetworkUse(true);
    runExport(session, [completion, assets](const std::shared_ptr<platform::ExportSession>& s) {
        const bool ok = s->status() == platform::ExportSessionStatus::Completed;
        if (!ok && s->error()) ZAV_LOG_INFO("videoComposition: %s", s->error()->description().c_str());
        if (completion) completion(ok);
    });
}

namespace {

// value x scale, truncated, when it is a positive number that fits in 64 bits.
bool scaledValue(int64_t value, double scale, int64_t& out) {
    const double v = std::trunc(double(value) * scale);
    if (!std::isfinite(v) || v < 1.0 || v >= 9.2e18) return false;
    out = int64_t(v);
    return true;
}

}  // namespace

void ZAVVideoWriter::remuxingVideoWithTimescale(const std::string& output, const std::string& input,
                                                double timescale, const std::string& quality,
                                                BoolCompletion completion) {
    auto finish = [&completion](bool ok) {
        if (completion) completion(ok);
    };
    if (quality.empty() || !std::isfinite(timescale) || timescale == 1.0 || !(timescale > 0) ||
        !platform::fileExists(input) || quality == platform::kExportPresetPassthrough ||
        platform::sameFile(output, input)) {
        ZAV_LOG_INFO("❌Invalid Argument Value!");
        finish(false);
        return;
    }
    auto asset = platform::Asset::create(input);
    auto video = asset->mainVideoTrack();
    if (!video) {
        finish(false);
        return;
    }
    const platform::MediaTime duration = video->timeRange().duration;
    int64_t scaled = 0;
    if (!duration.isNumeric() || !scaledValue(duration.value, timescale, scaled)) {
        ZAV_LOG_INFO("❌Invalid Argument Value!");
        finish(false);
        return;
    }
    auto composition = platform::MutableComposition::create();
    auto videoTrack = composition->addMutableTrack(platform::MediaType::Video, 0);
    platform::ErrorPtr error;
    const platform::MediaTimeRange videoRange = platform::MediaTimeRange::make(platform::MediaTime::zero(), duration);
    if (!videoTrack->insertTimeRange(videoRange, video, platform::MediaTime::zero(), &error) || error) {
        ZAV_LOG_INFO("Insert video track failed!\n");
        finish(false);
        return;
    }
    videoTrack->scaleTimeRange(videoRange, platform::MediaTime::make(scaled, duration.timescale));
    videoTrack->setPreferredTransform(video->preferredTransform());
    // Every sound track (the main one first) and the subtitles, at the new speed. (A
    // timecode does not hold at another speed: it is left out.)
    auto others = platform::keptSoundTracks(*asset);
    for (const auto& subtitles : platform::keptSubtitleTracks(*asset)) others.push_back(subtitles);
    for (const auto& audio : others) {
        auto track = composition->addMutableTrack(audio->mediaType(), 0);
        const platform::MediaTime audioDuration = audio->timeRange().duration;
        const platform::MediaTimeRange range = platform::MediaTimeRange::make(platform::MediaTime::zero(), audioDuration);
        platform::ErrorPtr audioError;
        int64_t audioScaled = 0;
        if (!track->insertTimeRange(range, audio, platform::MediaTime::zero(), &audioError) || audioError ||
            !audioDuration.isNumeric() || !scaledValue(audioDuration.value, timescale, audioScaled)) {
            composition->removeTrack(track);
            continue;
        }
        track->scaleTimeRange(range, platform::MediaTime::make(audioScaled, audioDuration.timescale));
    }
    auto session = platform::ExportSession::create(composition, quality);
    session->setOutputPath(output);
    session->setOutputFileType(platform::kFileTypeMPEG4);
    session->setAudioTimePitchAlgorithm(platform::kAudioTimePitchAlgorithmVarispeed);
    // The source's tags stay, and its chapters at the new speed.
    session->setMetadata(platform::keptMetadata(*asset));
    std::vector<platform::Chapter> chapters = asset->chapters();
    for (auto& chapter : chapters) {
        chapter.start = platform::multiplyByFloat64(chapter.start, timescale);
        if (chapter.end.isNumeric()) chapter.end = platform::multiplyByFloat64(chapter.end, timescale);
    }
    session->setChapters(std::move(chapters));
    session->setShouldOptimizeForNetworkUse(true);
    runExport(session, [completion, asset](const std::shared_ptr<platform::ExportSession>& s) {
        const bool ok = s->status() == platform::ExportSessionStatus::Completed;
        if (!ok)
            ZAV_LOG_INFO("Export session failed with error: %s",
                         s->error() ? s->error()->description().c_str() : "(null)");
        if (completion) completion(ok);
    });
}

}  // namespace ZAV
