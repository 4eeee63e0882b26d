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

#include "tests/tools/zavFlashBeep.h"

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
//   gps.mov          phone.mp4's picture and sound with a camera's GPS track (gpmd);
//   cover.mp4        one.mp4 with cover art (a 451x300 PNG, an attached picture) after it;
//   cover-only.mp4   one.mp4's sound and the cover art, no picture that plays;
//   second-video.mp4 one.mp4 (the default video track) with a 192x144 red video track after it;
//   programs.ts      one.mp4 as program 1 and an 80x60 red picture as program 2;
//   labelled.mp4     phone.mp4's picture and sound tracks (eng "Main", fra "Commentaire"),
//                    two mov_text tracks (deu "Deutsch", fra "Francais"), a phone's tags (date,
//                    place, title, maker and model) and two chapters (0-0.5 s, 0.5-1 s);
//   levels.mp4       2 s at 30 fps, frame n a grey of level 20 + 3n, a beep at 1.5 s;
//   cut.mp4          levels.mp4 from 1.3 s, cut as editors cut (packets copied from the key
//                    frame before, an edit list hiding those before 1.3 s);
//   sounds.mp4       3 s with three sound tracks: 880 Hz, then 440 Hz (the default), 1320 Hz;
//   iphone.mp4       one.mp4 with a phone's QuickTime keys: its date with the time zone,
//                    place with altitude, software, maker and model, beside the common date;
//   cover-tc.mp4     one.mp4 with the cover art and a timecode for each picture: the
//                    timecodes' tracks come third and fourth, stored as tracks 4 and 5, the
//                    cover art fifth, which the file gives no number.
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
            } else if (name == "cover.mp4" || name == "cover-only.mp4") {
                const std::string movie = clip("one.mp4"), cover = dir + "/cover.png";
                return !movie.empty() &&
                       ffmpeg("-f lavfi -i color=c=orange:s=451x300 -frames:v 1 -vf scale=451:300", cover) &&
                       ffmpeg("-i " + quote(movie) + " -i " + quote(cover) +
                                  (name == "cover.mp4" ? " -map 0:v -map 0:a" : " -map 0:a") +
                                  " -map 1 -c copy -c:v:" + (name == "cover.mp4" ? "1" : "0") +
                                  " png -disposition:v:" + (name == "cover.mp4" ? "1" : "0") + " attached_pic",
                              path);
            } else if (name == "second-video.mp4" || name == "programs.ts") {
                const std::string movie = clip("one.mp4");
                const bool ts = name == "programs.ts";
                const std::string red = std::string("-f lavfi -i color=c=red:s=") + (ts ? "80x60" : "192x144") + ":r=30:d=1";
                return !movie.empty() &&
                       ffmpeg("-i " + quote(movie) + " " + red + " -map 0:v -map 0:a -map 1:v -c:a copy -c:v libx264 "
                                  "-preset veryfast -pix_fmt yuv420p" +
                                  (ts ? " -program title=main:st=0:st=1 -program title=red:st=2"
                                      : " -disposition:v:0 default -disposition:v:1 0"),
                              path);
            } else if (name == "labelled.mp4") {
                c.commentary = true;
                const std::string plain = dir + "/labelled-plain.mp4", deu = dir + "/deu.srt", fra = dir + "/fra.srt",
                                  chapters = dir + "/chapters.txt";
                std::ofstream(deu) << "1\n00:00:00,200 --> 00:00:00,400\nHallo\n";
                std::ofstream(fra) << "1\n00:00:00,600 --> 00:00:00,900\nSalut\n";
                std::ofstream(chapters) << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Start\n"
                                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Flash\n";
                return makeFlashBeepClip(plain, c) &&
                       ffmpeg("-i " + quote(plain) + " -i " + quote(deu) + " -i " + quote(fra) + " -i " +
                                  quote(chapters) +
                                  " -map 0:v -map 0:a -map 1 -map 2 -map_chapters 3 -c copy -c:s mov_text"
                                  " -metadata:s:a:0 language=eng -metadata:s:a:0 handler_name=Main"
                                  " -metadata:s:a:1 language=fra -metadata:s:a:1 handler_name=Commentaire"
                                  " -metadata:s:s:0 language=deu -metadata:s:s:0 handler_name=Deutsch"
                                  " -metadata:s:s:1 language=fra -metadata:s:s:1 handler_name=Francais"
                                  " -metadata creation_time=2024-05-01T10:20:30Z -metadata location=+48.8584+002.2945/"
                                  " -metadata title=Walk -metadata com.apple.quicktime.make=Apple"
                                  " -metadata 'com.apple.quicktime.model=iPhone 15' -movflags use_metadata_tags",
                              path);
            } else if (name == "levels.mp4") {
                return makeLevelsClip(path, 60, 30, "N", "libx264 -preset veryfast -bf 3",
                                      beepSource(1.5, 1.0 / 30, 2.0, 48000) + " -map 1:a -c:a aac");
            } else if (name == "cut.mp4") {
                const std::string levels = clip("levels.mp4");
                return !levels.empty() && ffmpeg("-ss 1.3 -i " + quote(levels) + " -c copy", path);
            } else if (name == "sounds.mp4") {
                return ffmpeg("-f lavfi -i color=c=gray:s=64x48:r=10:d=3"
                              " -f lavfi -i sine=frequency=880:sample_rate=48000:duration=3"
                              " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3"
                              " -f lavfi -i sine=frequency=1320:sample_rate=22050:duration=3"
                              " -map 0 -map 1 -map 2 -map 3 -c:v libx264 -preset veryfast -c:a aac"
                              " -disposition:a:0 0 -disposition:a:1 default -disposition:a:2 0",
                              path);
            } else if (name == "cover-tc.mp4") {
                const std::string movie = clip("one.mp4"), cover = dir + "/cover.png";
                return !movie.empty() && !clip("cover.mp4").empty() &&
                       ffmpeg("-i " + quote(movie) + " -i " + quote(cover) +
                                  " -map 0:v -map 0:a -map 1 -c copy -c:v:1 png -disposition:v:1 attached_pic"
                                  " -timecode 01:02:03:04",
                              path);
            } else if (name == "iphone.mp4") {
                const std::string movie = clip("one.mp4");
                return !movie.empty() &&
                       ffmpeg("-i " + quote(movie) + " -c copy -movflags use_metadata_tags"
                              " -metadata com.apple.quicktime.creationdate=2024-05-01T12:20:30+0200"
                              " -metadata com.apple.quicktime.location.ISO6709=+48.8584+002.2945+035.000/"
                              " -metadata com.apple.quicktime.software=17.4 -metadata com.apple.quicktime.make=Apple"
                              " -metadata 'com.apple.quicktime.model=iPhone 15'"
                              " -metadata creation_time=2024-05-01T10:20:30Z",
                              path);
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

// A clip trimmed as editors and phones trim it (its packets from the key frame before
// the cut, an edit list hiding the frames before it) takes its place after another clip:
// the movie shows the first clip's 60 frames, then the trimmed clip's own from frame 39
// on (1.3 s), each clip's beep under its frame, however many times it follows. Copied,
// the hidden frames would show after the clip before: the clips are re-encoded, and a
// passthrough preset, which only copies, is refused with the reason.
TEST_F(ComposeTracks, ATrimmedClipFollowsAnother) {
    const std::string levels = TrackClips::clip("levels.mp4"), cut = TrackClips::clip("cut.mp4");
    const std::string out = dir.file("out.mp4");
    ASSERT_FALSE(levels.empty() || cut.empty());
    std::vector<int> whole, trimmed;
    for (int n = 0; n < 60; ++n) whole.push_back(n);
    for (int n = 39; n < 60; ++n) trimmed.push_back(n);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::vector<int>> clips;  // the frames of each clip in turn
        std::vector<double> beeps;            // none: no sound kept
    };
    const std::vector<Case> cases = {
        {{"compose", "--keep-sound", out, levels, cut}, {whole, trimmed}, {1.5, 2.2}},
        {{"compose", "--keep-sound", out, levels, cut, cut}, {whole, trimmed, trimmed}, {1.5, 2.2, 2.9}},
        {{"compose", out, levels, cut}, {whole, trimmed}, {}},
        {{"compose", "--keep-sound", "--preset", "low", out, cut, levels}, {trimmed, whole}, {0.2, 2.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(commandLine(c.args));
        const ToolRun run = runMovieTool(c.args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<int> expected;
        for (const auto& frames : c.clips) expected.insert(expected.end(), frames.begin(), frames.end());
        EXPECT_EQ(frameIndexes(out), expected);
        const std::vector<SoundTrack> tracks = soundTracks(out);
        if (c.beeps.empty()) {
            EXPECT_TRUE(tracks.empty());
            continue;
        }
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_TRUE(beepsAt(tracks[0], c.beeps));
    }
    fs::remove(out);
    for (const bool keepSound : {false, true}) {
        std::vector<std::string> args = {"compose", "--preset", "passthrough", out, levels, cut};
        if (keepSound) args.insert(args.begin() + 1, "--keep-sound");
        SCOPED_TRACE(commandLine(args));
        const ToolRun run = runMovieTool(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "zav-movie: " + cut +
                               " is trimmed between key frames (its picture starts after frames that are decoded but "
                               "not shown), so that it cannot follow another clip as it is: the clips cannot be copied "
                               "into one movie (choose highest, medium or low, or leave out --preset)\n");
        EXPECT_FALSE(fs::exists(out));
    }
}

// --audio from a movie with several sound tracks gives its main track (the default
// one, 440 Hz here, stored second) from 0, cut at the movie's end: one track of 440 Hz
// as long as the picture, never the tracks one after another.
TEST_F(ComposeTracks, AudioFromAMovieIsItsMainTrackCutAtTheEnd) {
    const std::string one = TrackClips::clip("one.mp4"), sounds = TrackClips::clip("sounds.mp4");
    const std::string out = dir.file("out.mp4"), picture = dir.file("grey.png");
    ASSERT_FALSE(one.empty() || sounds.empty());
    ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=gray:s=64x48 -frames:v 1", picture));
    const std::vector<std::pair<std::vector<std::string>, double>> runs = {
        {{"compose", "--audio", sounds, out, one}, 1.0},
        {{"images", "--size", "64x48", "--seconds-per-image", "0.75", "--audio", sounds, out, picture, picture}, 1.5},
    };
    for (const auto& [args, length] : runs) {
        SCOPED_TRACE(commandLine(args));
        const ToolRun run = runMovieTool(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const auto audio = streamsOfType(probe(out), "audio");
        ASSERT_EQ(audio.size(), 1u);
        const std::vector<int16_t> heard = audioMono(out);
        EXPECT_NEAR(double(heard.size()) / 44100, length, 0.05);
        EXPECT_NEAR(dominantFrequency(samplesBetween(heard, 0.0, length / 2)), 440, 5);
        EXPECT_NEAR(dominantFrequency(samplesBetween(heard, length / 2, length)), 440, 5);
    }
}

// ---- the main picture ----

struct MainPictureCase {
    const char* name;
    const char* clip;
    std::vector<std::string> options;
    const char* leftOut;  // how the note names the video track left out
};

void PrintTo(const MainPictureCase& c, std::ostream* os) { *os << c.name; }

class MainPicture : public ::testing::TestWithParam<MainPictureCase> {
protected:
    TempDir dir;
};

// Every command writes the movie's main picture, one.mp4's (160x120, its flash at 0.5 s;
// the others have none),
// as FFmpeg's own tool chooses it: the default video track, never cover art, the one with
// the most pixels where none is the default (a TS's programs); and names the video track
// it leaves out.
TEST_P(MainPicture, IsTheOneWritten) {
    const MainPictureCase& c = GetParam();
    const std::string in = TrackClips::clip(c.clip), out = dir.file("out.mp4");
    ASSERT_FALSE(in.empty());
    std::vector<std::string> args = c.options;
    if (args[0] == "compose")
        args.insert(args.end(), {out, in});
    else
        args.insert(args.end(), {in, out});
    SCOPED_TRACE(commandLine(args));
    const ToolRun run = runMovieTool(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto video = streamsOfType(probe(out), "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].value("width", 0), 160);
    EXPECT_EQ(video[0].value("height", 0), 120);
    // The main picture's flash where it is, with its beep (the TS's picture starts a little
    // after its sound, and keeps that place).
    const SyncMeasure m = measureFlashBeep(out);
    const double flash = args[0] == "reverse" ? 1.0 - 0.5 - 1.0 / 30 : args[0] == "speed" ? 1.0 : 0.5;
    EXPECT_NEAR(m.flash, flash, 0.03);
    EXPECT_NEAR(m.beep, m.flash, 1.0 / 30);
    EXPECT_NE(run.err.find(" of " + in + " " + c.leftOut), std::string::npos) << run.err;
}

const char* const kCoverLeftOut = "(png) is left out: it is a still picture (cover art); the movie keeps its main "
                                  "picture, the video track 1";
const char* const kSecondLeftOut = "(h264) is left out: the movie keeps one picture, the main one, the video track";

INSTANTIATE_TEST_SUITE_P(
    MovieTracks, MainPicture,
    ::testing::Values(MainPictureCase{"cover_compress", "cover.mp4", {"compress"}, kCoverLeftOut},
                      MainPictureCase{"cover_speed", "cover.mp4", {"speed", "--scale", "2"}, kCoverLeftOut},
                      MainPictureCase{"cover_filter", "cover.mp4", {"filter", "-r", "@adjust exposure 0"},
                                      kCoverLeftOut},
                      MainPictureCase{"cover_reverse", "cover.mp4", {"reverse"}, kCoverLeftOut},
                      MainPictureCase{"cover_recompress", "cover.mp4", {"recompress"}, kCoverLeftOut},
                      MainPictureCase{"cover_compose", "cover.mp4", {"compose", "--keep-sound"}, kCoverLeftOut},
                      MainPictureCase{"second_compress", "second-video.mp4", {"compress"}, kSecondLeftOut},
                      MainPictureCase{"second_filter", "second-video.mp4", {"filter", "-r", "@adjust exposure 0"},
                                      kSecondLeftOut},
                      MainPictureCase{"second_reverse", "second-video.mp4", {"reverse"}, kSecondLeftOut},
                      MainPictureCase{"second_recompress", "second-video.mp4", {"recompress"}, kSecondLeftOut},
                      MainPictureCase{"programs_compress", "programs.ts", {"compress"}, kSecondLeftOut},
                      MainPictureCase{"programs_reverse", "programs.ts", {"reverse"}, kSecondLeftOut},
                      MainPictureCase{"programs_recompress", "programs.ts", {"recompress"}, kSecondLeftOut}),
    [](const ::testing::TestParamInfo<MainPictureCase>& info) { return std::string(info.param.name); });

// A movie whose only picture is cover art has no picture to write: every command that
// writes one fails with the reason, and writes nothing.
TEST(MovieTracks, NoPictureToPlayIsRefusedWithTheReason) {
    TempDir dir;
    const std::string in = TrackClips::clip("cover-only.mp4"), out = dir.file("out.mp4");
    ASSERT_FALSE(in.empty());
    const std::string reason = "zav-movie: " + in + " has no video track to play: the video track 2 of " + in +
                               " (png) is a still picture (cover art)\n";
    for (const auto& args : std::vector<std::vector<std::string>>{{"compress", in, out},
                                                                  {"speed", "--scale", "2", in, out},
                                                                  {"filter", "-r", "@adjust exposure 0", in, out},
                                                                  {"reverse", in, out},
                                                                  {"recompress", in, out},
                                                                  {"compose", out, in}}) {
        SCOPED_TRACE(commandLine(args));
        const ToolRun run = runMovieTool(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, reason);
        EXPECT_FALSE(fs::exists(out));
    }
}

// ---- languages, names, tags and chapters ----

struct LabelsCase {
    const char* name;
    std::vector<std::string> options;
    bool subtitles;                  // the subtitle tracks are kept
    std::vector<double> chapters;    // where the chapters start (none: left out, and named)
};

void PrintTo(const LabelsCase& c, std::ostream* os) { *os << c.name; }

class Labels : public ::testing::TestWithParam<LabelsCase> {
protected:
    TempDir dir;
};

// The streams' language and handler-name tags of one kind, in the file's order.
std::vector<std::string> streamLabels(const nlohmann::json& info, const std::string& type) {
    std::vector<std::string> labels;
    for (const auto& s : streamsOfType(info, type)) {
        const nlohmann::json tags = s.value("tags", nlohmann::json::object());
        labels.push_back(tags.value("language", "") + " " + tags.value("handler_name", ""));
    }
    return labels;
}

// Every command keeps each sound and subtitle track's language and name (copies
// included), the container's date, place, title, maker and model (a phone's clip keeps
// where and when it was filmed, and with what), and the chapters where their times hold
// (at the new speed for speed); where they do not, the chapters are named as left out.
TEST_P(Labels, AreKept) {
    const LabelsCase& c = GetParam();
    const std::string in = TrackClips::clip("labelled.mp4"), out = dir.file("out.mp4");
    ASSERT_FALSE(in.empty());
    std::vector<std::string> args = c.options;
    if (args[0] == "compose")
        args.insert(args.end(), {out, in, in});
    else
        args.insert(args.end(), {in, out});
    SCOPED_TRACE(commandLine(args));
    const ToolRun run = runMovieTool(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json info = probe(out, "-show_chapters");
    EXPECT_EQ(streamLabels(info, "audio"), (std::vector<std::string>{"eng Main", "fra Commentaire"}));
    const std::vector<std::string> subtitles =
        c.subtitles ? std::vector<std::string>{"deu Deutsch", "fra Francais"} : std::vector<std::string>();
    EXPECT_EQ(streamLabels(info, "subtitle"), subtitles);
    const nlohmann::json tags = info["format"].value("tags", nlohmann::json::object());
    EXPECT_EQ(tags.value("creation_time", ""), "2024-05-01T10:20:30Z");
    EXPECT_EQ(tags.value("location", ""), "+48.8584+002.2945/");
    EXPECT_EQ(tags.value("title", ""), "Walk");
    EXPECT_EQ(tags.value("com.apple.quicktime.make", ""), "Apple");
    EXPECT_EQ(tags.value("com.apple.quicktime.model", ""), "iPhone 15");
    std::vector<double> chapters;
    std::vector<std::string> titles;
    for (const auto& chapter : info.value("chapters", nlohmann::json::array())) {
        chapters.push_back(std::stod(chapter.value("start_time", "-1")));
        titles.push_back(chapter.value("tags", nlohmann::json::object()).value("title", ""));
    }
    ASSERT_EQ(chapters.size(), c.chapters.size()) << run.err;
    for (size_t i = 0; i < chapters.size(); ++i) EXPECT_NEAR(chapters[i], c.chapters[i], 0.002) << i;
    if (!chapters.empty()) {
        EXPECT_EQ(titles, (std::vector<std::string>{"Start", "Flash"}));
    }
    const bool named = run.err.find("zav-movie: note: the 2 chapters of " + in + " are left out: ") != std::string::npos;
    EXPECT_EQ(named, c.chapters.empty()) << run.err;
    EXPECT_EQ(run.err.find("an MPEG-4 file cannot hold it"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    MovieTracks, Labels,
    ::testing::Values(LabelsCase{"compress", {"compress"}, true, {0.0, 0.5}},
                      LabelsCase{"compress_low", {"compress", "--preset", "low"}, true, {0.0, 0.5}},
                      LabelsCase{"speed", {"speed", "--scale", "2"}, true, {0.0, 1.0}},
                      LabelsCase{"filter", {"filter", "-r", "@adjust exposure 0"}, true, {0.0, 0.5}},
                      LabelsCase{"filter_range", {"filter", "-r", "@adjust exposure 0", "--range", "0.2,0.6"}, false,
                                 {}},
                      LabelsCase{"recompress", {"recompress"}, true, {0.0, 0.5}},
                      LabelsCase{"reverse", {"reverse"}, false, {}},
                      LabelsCase{"compose", {"compose", "--keep-sound"}, false, {}}),
    [](const ::testing::TestParamInfo<LabelsCase>& info) { return std::string(info.param.name); });

// ---- tracks an MPEG-4 file cannot hold ----

// A camera's GPS track (GoPro's gpmd in a QuickTime movie) has no place in the MPEG-4
// file: a copy names it and keeps the rest.
TEST(MovieTracks, ATrackMP4CannotHoldIsNamed) {
    TempDir dir;
    const std::string gps = TrackClips::clip("gps.mov"), out = dir.file("out.mp4");
    ASSERT_FALSE(gps.empty());
    const ToolRun run = runMovieTool({"compress", gps, out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("the data track 4 of " + gps + " (gpmd) is left out: it is timed data (a camera's GPS or "
                           "sensor samples), which zav-movie does not write"),
              std::string::npos)
        << run.err;
    expectMainThenCommentary(soundTracks(out));
}

// ---- a phone's tags, and the user's ----

// The container's tags of a movie, by name.
nlohmann::json movieTags(const std::string& path) {
    const nlohmann::json info = probe(path);
    return info.contains("format") ? info["format"].value("tags", nlohmann::json::object()) : nlohmann::json::object();
}

// A phone's QuickTime keys are kept as it wrote them (the place with its altitude as it
// was), re-encoded or copied; --metadata wins over them and over the common tags (its date
// over both of the phone's), and a name no tag is written with is refused, named. The
// tracks left out are numbered as ffprobe lists them: the cover art is never numbered like
// a timecode stored under the number of its place.
TEST(MovieTracks, APhonesTagsAreKeptAndTheUsersWin) {
    TempDir dir;
    const std::string in = TrackClips::clip("iphone.mp4"), out = dir.file("out.mp4");
    ASSERT_FALSE(in.empty());
    ToolRun run = runMovieTool({"filter", "-r", "@adjust exposure 0", in, out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    nlohmann::json tags = movieTags(out);
    EXPECT_EQ(tags.value("com.apple.quicktime.creationdate", ""), "2024-05-01T12:20:30+0200") << tags;
    EXPECT_EQ(tags.value("com.apple.quicktime.location.ISO6709", ""), "+48.8584+002.2945+035.000/") << tags;
    EXPECT_EQ(tags.value("com.apple.quicktime.software", ""), "17.4") << tags;
    EXPECT_EQ(tags.value("creation_time", ""), "2024-05-01T10:20:30Z") << tags;

    run = runMovieTool({"compress", "--metadata",
                        R"({"creation_time": "2020-01-01T00:00:00Z", "com.apple.quicktime.make": "Other"})", in, out},
                       dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    tags = movieTags(out);
    EXPECT_EQ(tags.value("creation_time", ""), "2020-01-01T00:00:00Z") << tags;
    EXPECT_FALSE(tags.contains("com.apple.quicktime.creationdate")) << tags;
    EXPECT_EQ(tags.value("com.apple.quicktime.make", ""), "Other") << tags;
    EXPECT_EQ(tags.value("com.apple.quicktime.model", ""), "iPhone 15") << tags;
    EXPECT_EQ(tags.value("com.apple.quicktime.location.ISO6709", ""), "+48.8584+002.2945+035.000/") << tags;

    const std::string refused = dir.file("refused.mp4");
    run = runMovieTool({"compress", "--metadata", R"({"title": "Walk", "rating": "5"})", in, refused}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("zav-movie: --metadata: \"rating\" is no tag an MPEG-4 movie is written with (the tags are "
                            "title, ",
                            0),
              0u)
        << run.err;
    EXPECT_FALSE(fs::exists(refused));

    const std::string covered = TrackClips::clip("cover-tc.mp4");
    ASSERT_FALSE(covered.empty());
    run = runMovieTool({"compress", covered, out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("the video track 5 of " + covered + " (png) is left out"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the timecode track 4 of " + covered + " (tmcd) is left out"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("timecode track 5"), std::string::npos) << run.err;
}

}  // namespace
