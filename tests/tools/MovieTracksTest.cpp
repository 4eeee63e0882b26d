// zav-movie on clips with more than picture and one sound track, made like a phone's
// with a commentary track, a subtitle track and a timecode (a white flash and a beep at
// the same instant in every track): every command keeps every sound track, the main
// one first, each in step; compose joins track k of each clip into track k and keeps
// each clip's late sound in its place; subtitles and the timecode are kept where their
// times hold, and every track left out is named on stderr with the reason.
//
// Sound is measured as a player plays it: decoded sample after sample from where the
// track starts, so that a gap the file only states in a packet's time shows.

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "zavFlashBeep.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

constexpr int kMeasureRate = 48000;

// The clips the tests share, made the first time a test of the process asks for one:
//   phone.mp4        1 s, flash and beep at 0.5 s; a stereo 48 kHz main track and a mono
//                    44.1 kHz commentary track, both with the beep; mov_text subtitles
//                    ("Hello" 0.2-0.4 s, "World" 0.6-0.9 s); timecode 01:02:03:04;
//   main-second.mp4  the two sound tracks only, the main one stored second (the default);
//   one.mp4          1 s, flash and beep at 0.5 s, one mono sound track;
//   late-0.3.mp4     1 s, flash and beep at 0.5 s, the sound from 0.3 s on;
//   gps.mov          phone.mp4's picture and sound with a camera's GPS track (gpmd).
class TrackClips {
public:
    static std::string clip(const std::string& name) {
        return sharedClip(name, [&name](const std::string& path) {
            const std::string dir = path.substr(0, path.rfind('/'));
            FlashBeep c;
            c.seconds = 1.0;
            c.flashAt = 0.5;
            if (name == "phone.mp4") {
                c.commentary = true;
                const std::string plain = dir + "/phone-plain.mp4", subtitles = dir + "/phone.srt";
                std::ofstream(subtitles) << "1\n00:00:00,200 --> 00:00:00,400\nHello\n\n"
                                            "2\n00:00:00,600 --> 00:00:00,900\nWorld\n";
                return makeFlashBeepClip(plain, c) &&
                       ffmpeg("-i " + quote(plain) + " -i " + quote(subtitles) +
                                  " -map 0 -map 1 -c copy -c:s mov_text -timecode 01:02:03:04",
                              path);
            }
            if (name == "main-second.mp4") {
                c.commentary = true;
                c.mainSecond = true;
            } else if (name == "late-0.3.mp4") {
                c.soundDelay = 0.3;
            } else if (name == "gps.mov") {
                const std::string phone = clip("phone.mp4"), data = dir + "/gps.bin";
                std::ofstream(data) << std::string(4000, 'G');
                return !phone.empty() && ffmpeg("-i " + quote(phone) + " -f data -i " + quote(data) +
                                                     " -map 0:v -map 0:a -map 1 -c copy -tag:d gpmd",
                                                 path);
            }
            return makeFlashBeepClip(path, c);
        });
    }
};

// One sound track as a player plays it.
struct SoundTrack {
    int channels = 0;
    int rate = 0;
    bool isDefault = false;
    double start = 0;               // where it starts (its first sample, after any priming)
    double end = 0;                 // start + the samples it plays
    std::vector<double> beeps;      // where each beep starts, counted in samples from the start
};

std::string trackText(const SoundTrack& t) {
    std::string text = std::to_string(t.channels) + " ch " + std::to_string(t.rate) + " Hz" +
                       (t.isDefault ? " default" : "") + ", " + std::to_string(t.start) + "-" +
                       std::to_string(t.end) + " s, beeps at";
    for (double b : t.beeps) text += " " + std::to_string(b);
    return text;
}

// Every sound track of the movie, in the file's order.
std::vector<SoundTrack> soundTracks(const std::string& path) {
    std::vector<SoundTrack> tracks;
    const auto audio = streamsOfType(probe(path), "audio");
    for (size_t k = 0; k < audio.size(); ++k) {
        SoundTrack t;
        t.channels = audio[k].value("channels", 0);
        t.rate = std::stoi(audio[k].value("sample_rate", "0"));
        t.isDefault = audio[k].contains("disposition") && audio[k]["disposition"].value("default", 0) == 1;
        t.start = std::stod(audio[k].value("start_time", "0"));
        const std::string raw = runCommand("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0:a:" +
                                           std::to_string(k) + " -ac 1 -ar " + std::to_string(kMeasureRate) +
                                           " -f s16le - 2>/dev/null");
        std::vector<int16_t> samples(raw.size() / 2);
        std::memcpy(samples.data(), raw.data(), samples.size() * 2);
        t.end = t.start + double(samples.size()) / kMeasureRate;
        // A beep starts where the sound rises after at least 50 ms of silence.
        size_t quiet = kMeasureRate;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (std::abs(int(samples[i])) > 3000) {
                if (quiet >= kMeasureRate / 20) t.beeps.push_back(t.start + double(i) / kMeasureRate);
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        tracks.push_back(t);
    }
    return tracks;
}

::testing::AssertionResult beepsAt(const SoundTrack& t, const std::vector<double>& expected) {
    bool ok = t.beeps.size() == expected.size();
    for (size_t i = 0; ok && i < expected.size(); ++i) ok = std::fabs(t.beeps[i] - expected[i]) <= 0.01;
    if (ok) return ::testing::AssertionSuccess();
    std::string want;
    for (double e : expected) want += " " + std::to_string(e);
    return ::testing::AssertionFailure() << trackText(t) << "; expected beeps at" << want;
}

// The main track (stereo, 48 kHz, the default) first, then the commentary (mono, 44.1 kHz).
void expectMainThenCommentary(const std::vector<SoundTrack>& tracks) {
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].channels, 2) << trackText(tracks[0]);
    EXPECT_EQ(tracks[0].rate, 48000) << trackText(tracks[0]);
    EXPECT_TRUE(tracks[0].isDefault) << trackText(tracks[0]);
    EXPECT_EQ(tracks[1].channels, 1) << trackText(tracks[1]);
    EXPECT_EQ(tracks[1].rate, 44100) << trackText(tracks[1]);
    EXPECT_FALSE(tracks[1].isDefault) << trackText(tracks[1]);
}

// The times of the subtitle track's cues (its packets with text); empty without one.
std::vector<double> subtitleCues(const std::string& path) {
    std::vector<double> cues;
    const nlohmann::json info = nlohmann::json::parse(
        runCommand("ffprobe -v error -of json -select_streams s -show_entries packet=pts_time,size " + quote(path) +
                   " 2>/dev/null"),
        nullptr, false);
    if (info.is_discarded() || !info.contains("packets")) return cues;
    // An empty cue (two bytes: no text) fills a gap between cues.
    for (const auto& p : info["packets"])
        if (std::stoi(p.value("size", "0")) > 2) cues.push_back(std::stod(p.value("pts_time", "0")));
    return cues;
}

// The timecode the movie's timecode track starts at; empty without one.
std::string timecodeOf(const std::string& path) {
    const nlohmann::json info = probe(path);
    if (info.contains("streams"))
        for (const auto& s : info["streams"])
            if (s.value("codec_tag_string", "") == "tmcd" && s.contains("tags"))
                return s["tags"].value("timecode", "");
    return {};
}

// ---- every track of one clip, through every command ----

struct TracksCase {
    const char* name;
    const char* clip;
    std::vector<std::string> options;
    double flash;                  // where the flash and the beeps are
    double end;                    // where each sound track ends
    std::vector<double> cues;      // the subtitle cues kept (empty: the track is left out, and named)
    bool timecode;                 // the timecode is kept (else it is named)
};

void PrintTo(const TracksCase& c, std::ostream* os) { *os << c.name; }

class EveryTrack : public ::testing::TestWithParam<TracksCase> {
protected:
    TempDir dir;
};

TEST_P(EveryTrack, IsKeptInStepOrNamed) {
    const TracksCase& c = GetParam();
    const std::string in = TrackClips::clip(c.clip), out = dir.file("out.mp4");
    ASSERT_FALSE(in.empty());
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {in, out});
    SCOPED_TRACE(commandLine(args));
    const ToolRun run = runMovieTool(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NEAR(measureFlashBeep(out).flash, c.flash, 0.002);
    const std::vector<SoundTrack> tracks = soundTracks(out);
    expectMainThenCommentary(tracks);
    for (const SoundTrack& t : tracks) {
        EXPECT_TRUE(beepsAt(t, {c.flash}));
        EXPECT_NEAR(t.start, 0.0, 0.001) << trackText(t);
        EXPECT_NEAR(t.end, c.end, 0.05) << trackText(t);
    }
    if (std::string(c.clip) != "phone.mp4") return;
    // Subtitles and timecode: kept, or named with the reason.
    const std::vector<double> cues = subtitleCues(out);
    ASSERT_EQ(cues.size(), c.cues.size()) << run.err;
    for (size_t i = 0; i < cues.size(); ++i) EXPECT_NEAR(cues[i], c.cues[i], 0.002) << i;
    const bool subtitleNamed = run.err.find("the subtitle track 4 of " + in + " (mov_text) is left out: ") !=
                               std::string::npos;
    EXPECT_EQ(subtitleNamed, c.cues.empty()) << run.err;
    EXPECT_EQ(timecodeOf(out), c.timecode ? "01:02:03:04" : "");
    const bool timecodeNamed =
        run.err.find("the timecode track 5 of " + in + " (tmcd) is left out: ") != std::string::npos;
    EXPECT_EQ(timecodeNamed, !c.timecode) << run.err;
}

const std::vector<double> kCues = {0.2, 0.6};

INSTANTIATE_TEST_SUITE_P(
    MovieTracks, EveryTrack,
    ::testing::Values(
        TracksCase{"compress", "phone.mp4", {"compress"}, 0.5, 1.0, kCues, true},
        TracksCase{"compress_low", "phone.mp4", {"compress", "--preset", "low"}, 0.5, 1.0, kCues, true},
        TracksCase{"speed", "phone.mp4", {"speed", "--scale", "2"}, 1.0, 2.0, {0.4, 1.2}, false},
        TracksCase{"filter", "phone.mp4", {"filter", "-r", "@adjust exposure 0"}, 0.5, 1.0, kCues, true},
        TracksCase{"filter_range", "phone.mp4", {"filter", "-r", "@adjust exposure 0", "--range", "0.2,0.6"}, 0.3,
                   0.6, {}, false},
        TracksCase{"recompress", "phone.mp4", {"recompress"}, 0.5, 1.0, kCues, true},
        // Turned about the end: the flash frame [0.5, 0.533) shows from 1 - 0.533.
        TracksCase{"reverse", "phone.mp4", {"reverse"}, 1.0 - 0.5 - 1.0 / 30, 1.0, {}, false},
        // The main track stored second (and marked the default) comes first.
        TracksCase{"filter_main_second", "main-second.mp4", {"filter", "-r", "@adjust exposure 0"}, 0.5, 1.0, {},
                   false}),
    [](const ::testing::TestParamInfo<TracksCase>& info) { return std::string(info.param.name); });

// ---- compose ----

class ComposeTracks : public ::testing::Test {
protected:
    TempDir dir;
};

// Track k of each clip goes into track k of the movie, each clip's sound under its own
// picture: two 1 s clips give two 2 s tracks with the beeps at 0.5 s and 1.5 s. The
// clips' subtitles and timecode are not joined: each is named.
TEST_F(ComposeTracks, TrackKOfEachClipIsTrackKOfTheMovie) {
    const std::string phone = TrackClips::clip("phone.mp4"), out = dir.file("out.mp4");
    ASSERT_FALSE(phone.empty());
    const ToolRun run = runMovieTool({"compose", "--keep-sound", out, phone, phone}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NEAR(measureFlashBeep(out).flash, 0.5, 0.002);
    const std::vector<SoundTrack> tracks = soundTracks(out);
    expectMainThenCommentary(tracks);
    for (const SoundTrack& t : tracks) {
        EXPECT_TRUE(beepsAt(t, {0.5, 1.5}));
        EXPECT_NEAR(t.end, 2.0, 0.05) << trackText(t);
    }
    EXPECT_TRUE(subtitleCues(out).empty());
    EXPECT_NE(run.err.find("the subtitle track 4 of " + phone + " (mov_text) is left out: "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the timecode track 5 of " + phone + " (tmcd) is left out: "), std::string::npos)
        << run.err;
}

// A clip with fewer sound tracks gives silence in the others under its picture: the
// commentary of the second clip still beeps at 1.5 s.
TEST_F(ComposeTracks, AClipWithFewerTracksGivesSilenceThere) {
    const std::string one = TrackClips::clip("one.mp4"), two = TrackClips::clip("main-second.mp4");
    const std::string out = dir.file("out.mp4");
    ASSERT_FALSE(one.empty() || two.empty());
    const ToolRun run = runMovieTool({"compose", "--keep-sound", out, one, two}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<SoundTrack> tracks = soundTracks(out);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_TRUE(beepsAt(tracks[0], {0.5, 1.5}));
    EXPECT_TRUE(beepsAt(tracks[1], {1.5}));
    EXPECT_NEAR(tracks[1].end, 2.0, 0.05) << trackText(tracks[1]);
}

// Sound that starts 0.3 s after each clip's picture keeps its place in every clip: the
// clips' pictures are copied as they are, and the second clip's sound still starts 0.3 s
// into its picture, its beep with its flash.
TEST_F(ComposeTracks, LateSoundKeepsItsPlaceInEachClip) {
    const std::string late = TrackClips::clip("late-0.3.mp4"), out = dir.file("out.mp4");
    ASSERT_FALSE(late.empty());
    const ToolRun run = runMovieTool({"compose", "--keep-sound", out, late, late}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(measureFlashBeep(out).videoCodec, "h264");
    const std::vector<SoundTrack> tracks = soundTracks(out);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_TRUE(beepsAt(tracks[0], {0.5, 1.5}));
    // 0.3 s, an AAC encoder's priming (a frame or two) before it.
    EXPECT_NEAR(tracks[0].start, 0.3, 0.05) << trackText(tracks[0]);
    EXPECT_NEAR(tracks[0].end, 2.0, 0.05) << trackText(tracks[0]);
}

// ---- tracks an MPEG-4 file cannot hold ----

// A camera's GPS track (GoPro's gpmd in a QuickTime movie) has no place in the MPEG-4
// file: a copy names it and keeps the rest.
TEST(MovieTracks, ATrackMP4CannotHoldIsNamed) {
    TempDir dir;
    const std::string gps = TrackClips::clip("gps.mov"), out = dir.file("out.mp4");
    ASSERT_FALSE(gps.empty());
    const ToolRun run = runMovieTool({"compress", gps, out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("the data track 4 of " + gps + " (gpmd) is left out: an MPEG-4 file cannot hold it"),
              std::string::npos)
        << run.err;
    expectMainThenCommentary(soundTracks(out));
}

}  // namespace
