// Tests of compositions and export sessions: segments, presets, failures and time scaling.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetReader.h"
#include "platform/media/zavExportSession.h"
#include "platform/files/zavFileOps.h"
#include "tests/platform/media/zavMediaFixtures.h"
#include "platform/media/zavMutableComposition.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace zavtest;

namespace {

// Builds compositions from fixture assets with MutableComposition and exports them, or single
// assets, through ExportSession, then checks the written files with probeFile and a tone-frequency
// measure. runExport drives every export: it starts the session asynchronously, waits up to
// kExportWait for the completion handler, and then waits until the session has let go of the
// handler, so a late second call would still be counted. toneFrequency reopens an output with
// AssetReader and counts sign changes in a mono 16-bit decode. Each test writes to its own scratch
// path, so one test's output cannot satisfy another's fileExists or probeFile checks.
constexpr auto kExportWait = zavtest::kEventWait;

// Every time built here uses the same timescale, 600, so the EXPECT_EQ comparisons against times
// the composition computes compare values made the same way.
MediaTime sec(double s) { return MediaTime::makeWithSeconds(s, 600); }

// Runs the export and waits; false when the handler did not come (or came twice).
bool runExport(const std::shared_ptr<ExportSession>& session) {
    // The counter and the promise are shared_ptrs captured by value, so a handler that runs after
    // runExport has returned still touches live objects.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    zavtest::LetGo handlerGone;
    // Only the first call sets the promise, because a second set_value on a std::promise throws
    // std::future_error; later calls just raise the count that is checked below.
    session->exportAsynchronously([calls, done, token = handlerGone.token()] {
        if (++*calls == 1) done->set_value();
    });
    // A timeout returns false at once, and the caller's ASSERT_TRUE fails the test instead of
    // hanging it.
    if (f.wait_for(kExportWait) != std::future_status::ready) return false;
    // Once the session lets go of the handler, no second call can come.
    return handlerGone.waitLetGo() && calls->load() == 1;
}

// Mean frequency of a mono 16-bit decode of the file's audio, from sign changes.
double toneFrequency(const std::string& path) {
    auto asset = Asset::create(path);
    auto tracks = asset->tracksWithMediaType(MediaType::Audio);
    // A file with no audio track gives 0, which the callers' EXPECT_NEAR checks then reject.
    if (tracks.empty()) return 0;
    auto reader = AssetReader::create(asset);
    AssetReaderOutputSettings settings;
    // A single channel makes numSamples the frame count, so frames divided by rate is the length
    // in seconds.
    settings.channelCount = 1;
    auto out = AssetReaderTrackOutput::create(tracks[0], settings);
    reader->addOutput(out);
    if (!reader->startReading()) return 0;
    int64_t frames = 0;
    int crossings = 0, previous = 0, rate = 0;
    while (auto s = out->copyNextSampleBuffer()) {
        rate = s->sampleRate();
        const auto* pcm = reinterpret_cast<const int16_t*>(s->data().data());
        for (int64_t i = 0; i < s->numSamples(); ++i) {
            const int v = pcm[i];
            // Samples with magnitude under 200 are skipped and do not reset previous, so low-level
            // noise around zero cannot add crossings.
            if (std::abs(v) < 200) continue;
            const int sign = v > 0 ? 1 : -1;
            // previous starts at 0, so the first loud sample sets a sign without counting a
            // crossing.
            if (previous != 0 && sign != previous) ++crossings;
            previous = sign;
        }
        frames += s->numSamples();
    }
    // Each cycle has two sign changes. For example, a 440 Hz tone over 2 s gives about 1760
    // crossings, and 1760 / 2 / 2 = 440. rate comes from the last buffer read.
    return frames > 0 ? crossings / 2.0 / (double(frames) / rate) : 0;
}

class CompositionExportTest : public ::testing::Test {
protected:
    // Stops every test early when the media fixtures could not be made.
    void SetUp() override { ASSERT_FALSE(mediaFixtures().clip.empty()); }
};

}  // namespace

TEST_F(CompositionExportTest, InsertShiftsLaterMediaRemoveAndScaleMoveIt) {
    auto clip = Asset::create(mediaFixtures().clip);
    auto silent = Asset::create(mediaFixtures().silent);
    auto comp = MutableComposition::create();
    auto video = comp->addMutableTrack(MediaType::Video);
    auto a = clip->tracksWithMediaType(MediaType::Video)[0];
    auto b = silent->tracksWithMediaType(MediaType::Video)[0];
    // Clip video [0, 2) goes at 0, giving one segment with target [0, 2). Time ranges here are
    // {start, duration}.
    ASSERT_TRUE(video->insertTimeRange({MediaTime::zero(), sec(2)}, a, MediaTime::zero()));
    // Inserting at 1 s splits the first clip and moves its second half after the new media.
    ASSERT_TRUE(video->insertTimeRange({MediaTime::zero(), sec(2)}, b, sec(1)));
    // The expected segments are a [0, 1) at 0, b [0, 2) at 1 and a [1, 2) at 3, for a duration of
    // 4 s.
    auto segs = video->segments();
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0].sourceTrack, a);
    EXPECT_EQ(segs[0].target.end(), sec(1));
    EXPECT_EQ(segs[1].sourceTrack, b);
    EXPECT_EQ(segs[1].target.start, sec(1));
    EXPECT_EQ(segs[2].sourceTrack, a);
    EXPECT_EQ(segs[2].source.start, sec(1));
    EXPECT_EQ(segs[2].target.start, sec(3));
    EXPECT_EQ(comp->duration(), sec(4));
    // Removing [0.5, 1.5) closes the gap.
    video->removeTimeRange({sec(0.5), sec(1)});
    EXPECT_EQ(comp->duration(), sec(3));
    segs = video->segments();
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[1].source.start, sec(0.5));
    EXPECT_EQ(segs[1].target.start, sec(0.5));
    // Scaling the whole track to twice its length.
    video->scaleTimeRange({MediaTime::zero(), sec(3)}, sec(6));
    EXPECT_EQ(comp->duration(), sec(6));
    segs = video->segments();
    EXPECT_EQ(segs[1].target.start, sec(1));
    EXPECT_EQ(segs[1].target.duration, sec(3));
    EXPECT_EQ(segs[1].source.duration, sec(1.5));
    // Past the end: an empty segment fills the gap.
    auto audio = comp->addMutableTrack(MediaType::Audio);
    // The audio track is empty and the insert is at 2 s, so the track gets an empty segment [0, 2)
    // followed by the clip's audio.
    ASSERT_TRUE(audio->insertTimeRange({MediaTime::zero(), sec(1)}, clip->tracksWithMediaType(MediaType::Audio)[0], sec(2)));
    ASSERT_EQ(audio->segments().size(), 2u);
    EXPECT_TRUE(audio->segments()[0].isEmpty());
    // Refusals: wrong media type, range outside the track.
    ErrorPtr error;
    // A video track inserted into an audio track is refused, and the error out-parameter is
    // filled.
    EXPECT_FALSE(audio->insertTimeRange({MediaTime::zero(), sec(1)}, a, MediaTime::zero(), &error));
    EXPECT_TRUE(error);
    // The range {1, 5} ends at 6 s, beyond the clip's 2 s video track, so the insert is refused.
    EXPECT_FALSE(video->insertTimeRange({sec(1), sec(5)}, a, MediaTime::zero()));
    // A second video track is not the same track as the first; it gets a distinct trackID.
    EXPECT_NE(comp->addMutableTrack(MediaType::Video)->trackID(), video->trackID());
}

TEST_F(CompositionExportTest, PresetsSizeAndEncodeTheMovie) {
    struct Case {
        const char* preset;
        int width, height;
        const char* audioCodec;
    };
    // Only the low-quality preset shrinks the picture. The other three keep the source's 320x240,
    // and all four expect AAC audio.
    const Case cases[] = {{kExportPresetHighestQuality, 320, 240, "aac"},
                          {kExportPresetMediumQuality, 320, 240, "aac"},
                          {kExportPresetLowQuality, 192, 144, "aac"},
                          {kExportPresetPassthrough, 320, 240, "aac"}};
    for (const auto& c : cases) {
        // Naming the output after the preset keeps the four exports in separate files.
        const std::string out = scratchPath(std::string(c.preset) + ".mp4");
        auto session = ExportSession::create(Asset::create(mediaFixtures().rotated), c.preset);
        session->setOutputPath(out);
        // Network optimisation is what the moovBeforeMdat check below relies on.
        session->setShouldOptimizeForNetworkUse(true);
        session->setMetadata({{kMetadataKeyTitle, c.preset}});
        ASSERT_TRUE(runExport(session)) << c.preset;
        ASSERT_EQ(session->status(), ExportSessionStatus::Completed)
            << c.preset << ": " << (session->error() ? session->error()->description() : "");
        EXPECT_FLOAT_EQ(session->progress(), 1.0f);
        const FileInfo info = probeFile(out);
        ASSERT_TRUE(info.ok) << c.preset;
        const StreamInfo* v = info.stream("video");
        const StreamInfo* a = info.stream("audio");
        ASSERT_TRUE(v && a) << c.preset;
        EXPECT_EQ(v->width, c.width) << c.preset;
        EXPECT_EQ(v->height, c.height) << c.preset;
        // 60 video packets over about 2.0 s is 30 frames a second, kept by every preset.
        EXPECT_EQ(v->packets, 60) << c.preset;
        EXPECT_NEAR(v->firstPts, 0, 1e-6) << c.preset;
        EXPECT_NEAR(info.duration, 2.0, 0.1) << c.preset;
        // The rotated fixture's display matrix must survive export, including re-encoding presets.
        // These two entries are the ones compared.
        ASSERT_TRUE(v->hasDisplayMatrix) << c.preset;
        EXPECT_NEAR(v->matrix[1], 1, 1e-4) << c.preset;
        EXPECT_NEAR(v->matrix[2], -1, 1e-4) << c.preset;
        EXPECT_EQ(a->codec, c.audioCodec);
        EXPECT_EQ(a->channels, 2) << c.preset;
        EXPECT_EQ(a->sampleRate, 44100) << c.preset;
        EXPECT_TRUE(info.moovBeforeMdat) << c.preset;
        // The title set through setMetadata must appear as the file's title tag.
        EXPECT_EQ(info.tag("title"), c.preset);
    }
}

TEST_F(CompositionExportTest, UnknownPresetAndMissingInputFailWithoutOutput) {
    {
        const std::string out = scratchPath("unknown.mp4");
        // "ultra" is not a known preset name. runExport still returns true, because the handler
        // must run once even when the export fails.
        auto session = ExportSession::create(Asset::create(mediaFixtures().clip), "ultra");
        session->setOutputPath(out);
        ASSERT_TRUE(runExport(session));
        EXPECT_EQ(session->status(), ExportSessionStatus::Failed);
        ASSERT_TRUE(session->error());
        EXPECT_EQ(session->error()->code, kMediaErrorUnknownPreset);
        // A failed export must leave no file at the output path.
        EXPECT_FALSE(fileExists(out));
    }
    {
        const std::string out = scratchPath("missing.mp4");
        // A path that does not exist gives a file-not-found error through the same completion
        // path.
        auto session = ExportSession::create(Asset::create(mediaFixtures().dir + "/nothing.mp4"),
                                             kExportPresetMediumQuality);
        session->setOutputPath(out);
        ASSERT_TRUE(runExport(session));
        EXPECT_EQ(session->status(), ExportSessionStatus::Failed);
        ASSERT_TRUE(session->error());
        EXPECT_EQ(session->error()->code, kMediaErrorFileNotFound);
        EXPECT_FALSE(fileExists(out));
    }
}

TEST_F(CompositionExportTest, CompositionsPlayClipsBackToBack) {
    auto clip = Asset::create(mediaFixtures().clip);
    auto silent = Asset::create(mediaFixtures().silent);
    auto comp = MutableComposition::create();
    auto video = comp->addMutableTrack(MediaType::Video);
    auto audio = comp->addMutableTrack(MediaType::Audio);
    // cursor moves by each asset's video duration, so the clip starts right after the silent asset
    // on both tracks.
    MediaTime cursor = MediaTime::zero();
    for (const auto& asset : {silent, clip}) {
        auto v = asset->tracksWithMediaType(MediaType::Video)[0];
        ASSERT_TRUE(video->insertTimeRange(v->timeRange(), v, cursor));
        for (auto& a : asset->tracksWithMediaType(MediaType::Audio))
            ASSERT_TRUE(audio->insertTimeRange(a->timeRange(), a, cursor));
        cursor = cursor + v->timeRange().duration;
    }
    for (const char* preset : {kExportPresetMediumQuality, kExportPresetPassthrough}) {
        const std::string out = scratchPath(std::string("composed-") + preset + ".mp4");
        auto session = ExportSession::create(comp, preset);
        session->setOutputPath(out);
        ASSERT_TRUE(runExport(session));
        ASSERT_EQ(session->status(), ExportSessionStatus::Completed)
            << preset << ": " << (session->error() ? session->error()->description() : "");
        const FileInfo info = probeFile(out);
        ASSERT_TRUE(info.ok);
        // Both 2 s assets give 60 packets each, 120 in all, whether re-encoded or passed through.
        EXPECT_EQ(info.stream("video")->packets, 120) << preset;
        EXPECT_NEAR(info.duration, 4.0, 0.1) << preset;
        // The clip's sound starts where the clip starts: 2 s in.
        ASSERT_TRUE(info.stream("audio")) << preset;
        EXPECT_NEAR(info.stream("audio")->firstPts, 2.0, 0.05) << preset;
    }
}

TEST_F(CompositionExportTest, ScalingSlowsVideoAndLowersThePitch) {
    auto clip = Asset::create(mediaFixtures().clip);
    auto comp = MutableComposition::create();
    // Every track of the clip is copied into its own composition track at 0 and then stretched
    // from d to 2d.
    for (auto& t : clip->tracks()) {
        auto ct = comp->addMutableTrack(t->mediaType());
        ASSERT_TRUE(ct->insertTimeRange(t->timeRange(), t, MediaTime::zero()));
        const MediaTime d = t->timeRange().duration;
        ct->scaleTimeRange({MediaTime::zero(), d}, add(d, d));
    }
    const std::string out = scratchPath("slow.mp4");
    auto session = ExportSession::create(comp, kExportPresetMediumQuality);
    session->setOutputPath(out);
    // Varispeed plays audio slower and therefore lower, so the 440 Hz source tone should measure
    // half that in the output.
    session->setAudioTimePitchAlgorithm(kAudioTimePitchAlgorithmVarispeed);
    ASSERT_TRUE(runExport(session));
    ASSERT_EQ(session->status(), ExportSessionStatus::Completed)
        << (session->error() ? session->error()->description() : "");
    const FileInfo info = probeFile(out);
    ASSERT_TRUE(info.ok);
    // The packet count stays at 60 while the duration doubles to 4 s, so frames are held longer
    // rather than added.
    EXPECT_EQ(info.stream("video")->packets, 60);
    EXPECT_NEAR(info.stream("video")->duration, 4.0, 0.1);
    EXPECT_NEAR(info.stream("audio")->duration, 4.0, 0.1);
    EXPECT_NEAR(toneFrequency(out), 220, 10);
    // Measuring the source too shows that the 220 Hz result comes from the scaling and not from
    // the measure.
    EXPECT_NEAR(toneFrequency(mediaFixtures().clip), 440, 10);

    // Packets cannot be resampled: pass-through of a scaled composition fails.
    const std::string copy = scratchPath("slow-copy.mp4");
    auto passthrough = ExportSession::create(comp, kExportPresetPassthrough);
    passthrough->setOutputPath(copy);
    ASSERT_TRUE(runExport(passthrough));
    // The pass-through export fails through the handler rather than by returning early, and leaves
    // no file behind.
    EXPECT_EQ(passthrough->status(), ExportSessionStatus::Failed);
    EXPECT_FALSE(fileExists(copy));
}
