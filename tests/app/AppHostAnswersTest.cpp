// zav-app as a process: every host call gets an answer that tells success from
// failure. A video source that cannot be played sends "onLoaded" with the reason and
// a save of it is refused; a command to a tag with no view of its kind rejects; each camera
// "take" ends in exactly one "onTaken"; a look changed on a paused movie shows on
// the paused frame, filtered once; a movie whose sound cannot be decoded does not
// stall the manual clock. The image view's saves are of what it showed when asked, to
// absolute targets only; a library picture keeps its date; wrongly typed looks, missing
// arguments and unplayable sources are answered with the reason; a failing script lists
// what is pending; an empty source loads nothing; a video save's progress ends at 1.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/image/zavExif.h"
#include "platform/image/zavExivImage.h"
#include "platform/files/zavFileOps.h"
#include "platform/host/zavHost.h"
#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavStillFixtures.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

// exiv2 0.27 hands out std::auto_ptr, deprecated in C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;
using platform::Json;

namespace {

class AppHostAnswers : public ::testing::Test {
protected:
    struct Run {
        zavtest::ProcessResult process;
        std::vector<Json> lines;  // stdout's JSON lines after the directories line
    };

    Run run(const std::string& script, std::vector<std::string> extra = {}) {
        std::ofstream(dir + "/main.jsbundle") << script;
        std::vector<std::string> args{"--bundle", dir, "--tmp", dir + "/tmp"};
        if (std::find(extra.begin(), extra.end(), "--caches") == extra.end()) extra.insert(extra.end(), {"--caches", dir + "/caches"});
        args.insert(args.end(), extra.begin(), extra.end());
        // Camera runs under the sanitizers on a loaded machine take a while: a generous limit.
        zavtest::ProcessOptions options;
        options.limit = 5 * zavtest::kEventWait;
        options.env = env;
        options.cwd = cwd;
        Run r;
        r.process = zavtest::runTool("zav-app", args, options);
        std::istringstream out(r.process.out);
        std::string line;
        std::getline(out, line);  // the directories
        while (std::getline(out, line))
            if (!line.empty()) r.lines.push_back(Json::parse(line));
        return r;
    }
    static std::vector<Json> events(const Run& r, const std::string& name, int tag) {
        std::vector<Json> found;
        for (const Json& l : r.lines)
            if (l.value("event", "") == name && l.value("tag", 0) == tag) found.push_back(l["payload"]);
        return found;
    }
    static Json promise(const Run& r, const std::string& id) {
        for (const Json& l : r.lines)
            if (l.value("promise", "") == id) return l;
        return Json();
    }
    static bool anyPending(const Run& r) {
        for (const Json& l : r.lines)
            if (l.contains("pending")) return true;
        return false;
    }
    std::string wait() const { return std::to_string(zavtest::kEventWait.count()); }
    void ffmpeg(const std::string& arguments) {
        ASSERT_EQ(std::system(("ffmpeg -v error -y " + arguments).c_str()), 0) << arguments;
    }

    // clip.mp4: a grey movie of 16 x 16 at 30 frames a second.
    void greyClip(int seconds) {
        ffmpeg("-f lavfi -i color=c=gray:s=16x16:r=30:d=" + std::to_string(seconds) +
               " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + dir + "/clip.mp4'");
    }
    // A JPEG of one colour, with these EXIF tags.
    void writeTaggedJPEG(const std::string& name, uint8_t r, uint8_t g, uint8_t b, const platform::ExifDictionary& tags) {
        platform::RGBAImage picture;
        picture.width = 32;
        picture.height = 24;
        picture.pixels = zavtest::solidImage(32, 24, r, g, b);
        std::vector<uint8_t> jpeg, tagged;
        ASSERT_TRUE(platform::encodeJPEG(picture, 0.95, jpeg, nullptr));
        ASSERT_TRUE(platform::writeExif(jpeg, tags, false, tagged, nullptr));
        ASSERT_TRUE(platform::writeFileAtomically(dir + "/" + name, tagged, nullptr));
    }
    static platform::ExifDictionary exifOf(const std::string& path) {
        std::vector<uint8_t> bytes;
        platform::ExifDictionary tags;
        EXPECT_TRUE(platform::readFile(path, bytes, nullptr)) << path;
        EXPECT_TRUE(platform::readExif(bytes.data(), bytes.size(), tags, nullptr)) << path;
        return tags;
    }

    zavtest::TempDir scratch{"zav-app-answers"};
    const std::string dir = scratch.path();
    std::vector<std::pair<std::string, std::string>> env;  // added to the app's environment
    std::string cwd;                                        // the app's working directory ("": the test's)
};

TEST_F(AppHostAnswers, FailedVideoSourcesAndUnknownTagsAnswerAtOnceAndNothingStaysPending) {
    ffmpeg("-f lavfi -i color=c=gray:s=64x48:r=30:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + dir +
           "/clip.mp4'");
    std::ofstream(dir + "/junk.mp4") << std::string(4096, 'z');
    ffmpeg("-f lavfi -i color=c=blue:s=32x24 -frames:v 1 '" + dir + "/photo.png'");
    auto mountVideo = [&](int tag, const std::string& file) {
        return "{\"mount\": \"DERURUdaza\", \"tag\": " + std::to_string(tag) +
               ", \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" + dir + "/" + file +
               "\", \"play\": true, \"onLoaded\": true}}\n";
    };
    auto save = [&](const std::string& module, const std::string& command, const std::string& args,
                    const std::string& id) {
        return "{\"command\": \"" + command + "\", \"module\": \"" + module + "\", \"args\": " + args + ", \"id\": \"" +
               id + "\"}\n{\"wait\": {\"promise\": \"" + id + "\"}, \"timeout\": " + wait() + "}\n";
    };
    const Run r = run(mountVideo(1, "missing.mp4") + mountVideo(2, "junk.mp4") + mountVideo(3, "clip.mp4") +
                          "{\"mount\": \"RIZIVOvedi\", \"tag\": 4, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"" +
                          dir + "/photo.png\"}}\n"
                          // The first step waits for the three loads; onLoaded comes half a second after a start.
                          "{\"advance\": 1.0}\n"
                          "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 3}, \"timeout\": " + wait() + "}\n" +
                          save("DERURUdaza", "saveToNative", "[1, \"file://" + dir + "/o1.mp4\"]", "s1") +
                          save("DERURUdaza", "saveToNative", "[2, \"file://" + dir + "/o2.mp4\"]", "s2") +
                          save("DERURUdaza", "saveToNative", "[99, \"file://" + dir + "/o3.mp4\"]", "s3") +
                          save("DERURUdaza", "saveToNative", "[4, \"file://" + dir + "/o4.mp4\"]", "s4") +
                          save("RIZIVOvedi", "saveImageNative", "[3]", "s5") + "{\"advance\": 1.0}\n",
                      {"--manual-clock", "-v"});  // -v: the log
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    // Every load answers with "onLoaded": a failed one with the reason, which the log gives
    // with the source's path.
    for (int tag : {1, 2}) {
        const std::vector<Json> loaded = events(r, "onLoaded", tag);
        ASSERT_EQ(loaded.size(), 1u) << r.process.out;  // a source loads (and answers) once
        const std::string reason = loaded[0].value("error", "");
        EXPECT_FALSE(reason.empty()) << loaded[0];
        const std::string file = tag == 1 ? "missing.mp4" : "junk.mp4";
        EXPECT_NE(r.process.err.find("play video failed: " + dir + "/" + file + ": " + reason), std::string::npos)
            << r.process.err;
    }
    const std::vector<Json> played = events(r, "onLoaded", 3);
    ASSERT_EQ(played.size(), 1u) << r.process.out;
    EXPECT_TRUE(played[0].is_null()) << played[0];

    struct Answer {
        std::string id, message;
    } answers[] = {
        {"s1", "saveToNative: " + dir + "/missing.mp4 could not be played: "},
        {"s2", "saveToNative: " + dir + "/junk.mp4 could not be played: "},
        {"s3", "saveToNative: Invalid view returned from registry, expecting ZAVVideo, got: (null)"},
        {"s4", "saveToNative: Invalid view returned from registry, expecting ZAVVideo, got: <view tag 4>"},
        {"s5", "saveImageNative: Invalid view returned from registry, expecting ZAVImage, got: <view tag 3>"},
    };
    for (const Answer& a : answers) {
        const Json p = promise(r, a.id);
        ASSERT_TRUE(p.contains("reject")) << a.id << ": " << p;
        EXPECT_EQ(p["reject"]["code"], "ERROR");
        EXPECT_EQ(p["reject"]["message"].get<std::string>().rfind(a.message, 0), 0u) << p;
    }
    EXPECT_FALSE(anyPending(r)) << r.process.out;
    for (const char* out : {"o1.mp4", "o2.mp4", "o3.mp4", "o4.mp4"}) EXPECT_FALSE(fs::exists(dir + "/" + out)) << out;
}

TEST_F(AppHostAnswers, ALookChangedWhilePausedRedrawsTheFrameShownFilteredOnce) {
    // Frame i is a solid colour of its own, so a snapshot tells which frame it shows.
    ffmpeg("-f lavfi -i \"color=c=black:s=64x48:r=30:d=1,format=rgb24,"
           "geq=r='40+6*N':g='90+4*N':b='140-3*N'\" -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv444p '" + dir +
           "/clip.mp4'");
    const std::string snap = "{\"snapshot\": 1, \"path\": \"" + dir + "/";
    const Run r = run("{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" +
                          dir + "/clip.mp4\", \"play\": true, \"onLoaded\": true}}\n"
                          "{\"advance\": 0.5}\n"
                          "{\"props\": {\"play\": false}, \"tag\": 1}\n"
                          "{\"advance\": 0.2}\n" +
                          snap + "plain.png\"}\n"
                          "{\"props\": {\"attr\": {\"filter\": \"@adjust brightness 0.5\", \"intensity\": 1}}, \"tag\": 1}\n"
                          "{\"advance\": 0.1}\n" +
                          snap + "looked.png\"}\n"
                          "{\"advance\": 0.3}\n" +
                          snap + "later.png\"}\n",
                      {"--manual-clock"});
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    auto centre = [&](const std::string& name) {
        platform::RGBAImage shot;
        EXPECT_TRUE(platform::decodeImageFile(dir + "/" + name, shot, nullptr)) << name;
        std::array<int, 3> rgb{};
        if (shot.pixels.empty()) return rgb;
        const size_t at = (static_cast<size_t>(shot.height / 2) * shot.width + shot.width / 2) * 4;
        for (int c = 0; c < 3; ++c) rgb[c] = shot.pixels[at + c];
        return rgb;
    };
    const auto plain = centre("plain.png"), looked = centre("looked.png"), later = centre("later.png");
    // The paused frame itself (about frame 15 of the clip), with the look once: the
    // engine's curve on each channel. Twice would be far brighter.
    EXPECT_NEAR(plain[0], 40 + 6 * 15, 14);
    for (int c = 0; c < 3; ++c) {
        const double once = 255.0 * zavtest::brightnessCurve(plain[c] / 255.0, 0.5);
        EXPECT_NEAR(looked[c], once, 3.0) << "channel " << c;
        EXPECT_GT(255.0 * zavtest::brightnessCurve(once / 255.0, 0.5) - once, 10.0);
        EXPECT_EQ(later[c], looked[c]) << "channel " << c;  // still paused, still filtered once
    }
}

TEST_F(AppHostAnswers, AMovieWhoseSoundCannotBeDecodedDoesNotStallTheManualClock) {
    ffmpeg("-f lavfi -i color=c=red:s=64x48:r=30:d=1 -f lavfi -i sine=f=440:d=1 -c:v libx264 -preset ultrafast "
           "-c:a libvorbis -shortest '" + dir + "/sound.mkv'");
    // Damage the Vorbis setup header (the third header packet, in the track's private data).
    std::string bytes = zavtest::readWholeFile(dir + "/sound.mkv");
    const size_t setup = bytes.find(std::string("\x05vorbis", 7));
    ASSERT_NE(setup, std::string::npos);
    for (size_t k = setup + 7; k < setup + 47 && k < bytes.size(); ++k) bytes[k] = '\xff';
    std::ofstream(dir + "/sound.mkv", std::ios::binary | std::ios::trunc) << bytes;

    // Past the item's end the view restarts it: the failed item must not count as frame work.
    const Run r = run("{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" +
                          dir + "/sound.mkv\", \"play\": true}}\n"
                          "{\"advance\": 2.0, \"fps\": 30}\n",
                      {"--manual-clock", "-v"});  // -v: the log
    EXPECT_FALSE(r.process.timedOut);
    EXPECT_EQ(r.process.status, 0) << r.process.err;
    EXPECT_NE(r.process.err.find("AssetReader: cannot open the decoder"), std::string::npos) << r.process.err;
}

TEST_F(AppHostAnswers, EveryCameraTakeEndsInExactlyOneAnswerThatTellsWhatHappened) {
    std::ofstream(dir + "/capture.json") << "{\"mode\": \"stepped\"}";
    auto take = [&](const std::string& params) {
        return "{\"command\": \"take\", \"args\": [1, " + params + "], \"id\": \"t\"}\n"
               "{\"wait\": {\"event\": \"onTaken\", \"tag\": 1}, \"timeout\": " + wait() + "}\n";
    };
    const Run r = run(
        "{\"mount\": \"DEZODUvozoz\", \"tag\": 1, \"frame\": [0, 0, 390, 520], \"props\": {\"device\": {\"id\": \"back\"}, "
        "\"type\": \"video\", \"onInit\": true, \"onTaken\": true}}\n"
        "{\"wait\": {\"event\": \"onInit\", \"tag\": 1}, \"timeout\": " + wait() + "}\n"
        "{\"capture\": {\"frames\": 1}}\n" +
            take("{\"type\": \"video\"}") +  // started
            take("{\"type\": \"video\"}") +  // ended with no frame recorded: no movie
            take("{\"type\": \"video\"}") +  // started again
            "{\"capture\": {\"frames\": 5}}\n" +
            take("{\"type\": \"video\"}") +  // ended with its movie
            take("{\"type\": \"photo\", \"location\": {\"latitude\": 48.5, \"longitude\": -2.25}}") +
            take("{\"type\": \"photo\", \"silent\": true}") + take("{\"type\": \"gif\"}") + take("{}") +
            "{\"frame\": [0, 0, 0, 0], \"tag\": 1}\n" + take("{\"type\": \"video\"}") +  // no size: not recording
            "{\"sleep\": 0.2}\n",
        {"--capture", dir + "/capture.json"});
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    const std::vector<Json> taken = events(r, "onTaken", 1);
    const std::string movie = "file://" + dir + "/caches/video.mp4";
    ASSERT_EQ(taken.size(), 9u) << r.process.out;  // one a take, no more
    EXPECT_EQ(taken[0], (Json{{"type", "video"}}));
    EXPECT_EQ(taken[1], (Json{{"type", "video"}, {"error", "the recording ended without a movie"}}));
    EXPECT_EQ(taken[2], (Json{{"type", "video"}}));
    EXPECT_EQ(taken[3], (Json{{"type", "video"}, {"uri", movie}}));
    for (int k : {4, 5}) {
        EXPECT_EQ(taken[k]["type"], "photo");
        EXPECT_EQ(taken[k].value("uri", "").rfind("file://" + dir + "/caches/", 0), 0u) << taken[k];
        EXPECT_FALSE(taken[k].contains("error"));
    }
    EXPECT_EQ(taken[6], (Json{{"type", "gif"}, {"error", "\"type\" must be \"photo\" or \"video\""}}));
    EXPECT_EQ(taken[7], (Json{{"type", nullptr}, {"error", "\"type\" must be \"photo\" or \"video\""}}));
    EXPECT_EQ(taken[8], (Json{{"type", "video"}, {"error", "the camera view has no size yet"}}));
    EXPECT_TRUE(fs::is_regular_file(dir + "/caches/video.mp4"));
    EXPECT_FALSE(anyPending(r));

    // The photo's EXIF has the location the host gave, and no altitude or DOP it never gave.
    std::vector<uint8_t> jpeg;
    std::string error;
    ASSERT_TRUE(platform::readFile(taken[4]["uri"].get<std::string>().substr(7), jpeg, &error)) << error;
    platform::ExifDictionary tags;
    ASSERT_TRUE(platform::readExif(jpeg.data(), jpeg.size(), tags, &error)) << error;
    auto& gps = tags[platform::kExifDictionaryGPS];
    EXPECT_EQ(gps["GPSLatitudeRef"], "N");
    EXPECT_EQ(gps["GPSLatitude"], "48/1 30/1 0/100");
    EXPECT_EQ(gps["GPSLongitudeRef"], "W");
    EXPECT_EQ(gps["GPSLongitude"], "2/1 15/1 0/100");
    EXPECT_EQ(gps["GPSDateStamp"].size(), 10u);
    EXPECT_EQ(gps.count("GPSAltitude"), 0u);
    EXPECT_EQ(gps.count("GPSAltitudeRef"), 0u);
    EXPECT_EQ(gps.count("GPSDOP"), 0u);
}

TEST_F(AppHostAnswers, APhotoThatCannotBeWrittenIsAnsweredWithTheReason) {
    std::ofstream(dir + "/capture.json") << "{\"mode\": \"stepped\"}";
    // The caches directory takes no new file (procfs refuses them, even to root).
    const Run r = run("{\"mount\": \"DEZODUvozoz\", \"tag\": 1, \"frame\": [0, 0, 390, 520], \"props\": {\"device\": "
                      "{\"id\": \"back\"}, \"onInit\": true, \"onTaken\": true}}\n"
                      "{\"wait\": {\"event\": \"onInit\", \"tag\": 1}, \"timeout\": " + wait() + "}\n"
                      "{\"capture\": {\"frames\": 1}}\n"
                      "{\"command\": \"take\", \"args\": [1, {\"type\": \"photo\"}], \"id\": \"t\"}\n"
                      "{\"wait\": {\"event\": \"onTaken\", \"tag\": 1}, \"timeout\": " + wait() + "}\n"
                      "{\"command\": \"take\", \"args\": [1, {\"type\": \"photo\", \"silent\": true}], \"id\": \"t\"}\n"
                      "{\"wait\": {\"event\": \"onTaken\", \"tag\": 1}, \"timeout\": " + wait() + "}\n"
                      "{\"sleep\": 0.2}\n",
                      {"--capture", dir + "/capture.json", "--caches", "/proc"});
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    const std::vector<Json> taken = events(r, "onTaken", 1);
    ASSERT_EQ(taken.size(), 2u) << r.process.out;
    for (const Json& t : taken) {
        EXPECT_EQ(t["type"], "photo");
        EXPECT_FALSE(t.contains("uri"));
        EXPECT_EQ(t.value("error", "").rfind("the photo could not be written: /proc/", 0), 0u) << t;
    }
}

// A command whose tag names a view of another kind is rejected at once with the reason,
// whether or not the line names the command's module; the script goes on.
TEST_F(AppHostAnswers, ACommandForAViewOfAnotherKindIsRejectedWithOrWithoutItsModule) {
    ffmpeg("-f lavfi -i color=c=gray:s=64x48:r=30:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + dir +
           "/clip.mp4'");
    ffmpeg("-f lavfi -i color=c=blue:s=32x24 -frames:v 1 '" + dir + "/photo.png'");
    auto command = [&](const std::string& name, const std::string& module, const std::string& args,
                       const std::string& id) {
        return "{\"command\": \"" + name + "\"" + (module.empty() ? "" : ", \"module\": \"" + module + "\"") +
               ", \"args\": " + args + ", \"id\": \"" + id + "\"}\n";
    };
    const std::string target = "\"file://" + dir + "/out.jpg\"";
    const Run r = run("{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"" +
                      dir + "/photo.png\"}}\n"
                      "{\"mount\": \"DERURUdaza\", \"tag\": 2, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"" +
                      dir + "/clip.mp4\"}}\n" +
                      command("take", "", "[1, {\"type\": \"photo\"}]", "t1") +
                      command("take", "DEZODUvozoz", "[1, {\"type\": \"photo\"}]", "t2") +
                      command("setFocus", "", "[2, null]", "f1") +
                      command("saveImageNative", "", "[2]", "i1") +
                      command("saveImageNative", "RIZIVOvedi", "[2]", "i2") +
                      command("saveToNative", "DERURUdaza", "[1, " + target + "]", "v1") +
                      "{\"sleep\": 0.2}\n");
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    struct Answer {
        std::string id, message;
    } answers[] = {
        {"t1", "take: Invalid view returned from registry, expecting ZAVCamera, got: <view tag 1>"},
        {"t2", "take: Invalid view returned from registry, expecting ZAVCamera, got: <view tag 1>"},
        {"f1", "setFocus: Invalid view returned from registry, expecting ZAVCamera, got: <view tag 2>"},
        {"i1", "saveImageNative: Invalid view returned from registry, expecting ZAVImage, got: <view tag 2>"},
        {"i2", "saveImageNative: Invalid view returned from registry, expecting ZAVImage, got: <view tag 2>"},
        {"v1", "saveToNative: Invalid view returned from registry, expecting ZAVVideo, got: <view tag 1>"},
    };
    for (const Answer& a : answers) {
        const Json p = promise(r, a.id);
        ASSERT_TRUE(p.contains("reject")) << a.id << ": " << r.process.out;
        EXPECT_EQ(p["reject"], (Json{{"code", "ERROR"}, {"message", a.message}})) << p;
    }
    EXPECT_FALSE(anyPending(r)) << r.process.out;
    EXPECT_FALSE(fs::exists(dir + "/out.jpg"));
}

// Two saves of the video view in a row: each settles. The first is cancelled with the
// reason; the second, when it came before the first started reading, saves its movie,
// otherwise both are cancelled.
TEST_F(AppHostAnswers, TwoVideoSavesInARowEachSettle) {
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=30 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + dir +
           "/clip.mp4'");
    const Run r = run("{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" +
                      dir + "/clip.mp4\", \"onLoaded\": true}}\n"
                      "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait() + "}\n"
                      "{\"command\": \"saveToNative\", \"args\": [1, \"file://" + dir + "/first.mp4\"], \"id\": \"s1\"}\n"
                      "{\"command\": \"saveToNative\", \"args\": [1, \"file://" + dir + "/second.mp4\"], \"id\": \"s2\"}\n"
                      "{\"wait\": {\"promise\": \"s1\"}, \"timeout\": " + wait() + "}\n"
                      "{\"wait\": {\"promise\": \"s2\"}, \"timeout\": " + wait() + "}\n");
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    const Json first = promise(r, "s1"), second = promise(r, "s2");
    ASSERT_TRUE(first.contains("reject")) << r.process.out;
    EXPECT_EQ(first["reject"]["code"], "cancelled");
    EXPECT_EQ(first["reject"]["message"].get<std::string>().rfind("saveToNative: ", 0), 0u) << first;
    EXPECT_FALSE(fs::exists(dir + "/first.mp4"));
    if (second.contains("resolve")) {
        EXPECT_EQ(second["resolve"], "file://" + dir + "/second.mp4");
        const zavtest::ProcessResult frames = zavtest::runProcess(
            "/bin/sh", {"-c", "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                              "-of csv=p=0 '" + dir + "/second.mp4'"});
        EXPECT_EQ(frames.out, "30\n") << frames.err;
    } else {
        ASSERT_TRUE(second.contains("reject")) << r.process.out;
        EXPECT_EQ(second["reject"]["code"], "cancelled");
        EXPECT_FALSE(fs::exists(dir + "/second.mp4"));
    }
    EXPECT_FALSE(anyPending(r)) << r.process.out;
}

// A picture that cannot be shown: its "onLoaded" says why; after it, the view saves
// nothing (not the picture it showed before) and a snapshot says why at once.
TEST_F(AppHostAnswers, AnImageThatIsNotShownSaysWhyAndIsNeitherSavedNorSnapshotted) {
    ffmpeg("-f lavfi -i color=c=blue:s=32x24 -frames:v 1 '" + dir + "/photo.png'");
    const Run r = run("{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"" +
                      dir + "/photo.png\", \"onLoaded\": true}}\n"
                      "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait() + "}\n"
                      "{\"props\": {\"source\": \"" + dir + "/missing.png\"}, \"tag\": 1}\n"
                      "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait() + "}\n"
                      "{\"command\": \"saveToNative\", \"args\": [1, \"file://" + dir + "/shown.jpg\"], \"id\": \"s\"}\n"
                      "{\"wait\": {\"promise\": \"s\"}, \"timeout\": " + wait() + "}\n"
                      "{\"snapshot\": 1, \"path\": \"" + dir + "/shot.png\", \"timeout\": " + wait() + "}\n");
    EXPECT_EQ(r.process.status, 1);
    const std::vector<Json> loaded = events(r, "onLoaded", 1);
    ASSERT_EQ(loaded.size(), 2u) << r.process.out;
    EXPECT_TRUE(loaded[0].is_null()) << loaded[0];
    const std::string why = loaded[1].value("error", "");
    EXPECT_NE(why.find(dir + "/missing.png"), std::string::npos) << loaded[1];
    const Json s = promise(r, "s");
    ASSERT_TRUE(s.contains("reject")) << r.process.out;
    EXPECT_EQ(s["reject"]["code"], "ERROR");
    EXPECT_EQ(s["reject"]["message"].get<std::string>().rfind("saveToNative: no picture is shown: ", 0), 0u) << s;
    EXPECT_FALSE(fs::exists(dir + "/shown.jpg"));
    EXPECT_NE(r.process.err.find("main.jsbundle: line 7: view 1 shows nothing: the picture could not be read"),
              std::string::npos)
        << r.process.err;
    EXPECT_FALSE(fs::exists(dir + "/shot.png"));
}

// The image view's saves are of the picture, look and EXIF shown when the command came, even
// when a new picture and look follow on the very next line: round after round.
TEST_F(AppHostAnswers, AnImageSaveIsOfWhatWasShownWhenItWasAskedFor) {
    writeTaggedJPEG("alpha.jpg", 200, 60, 60, {{platform::kExifDictionaryTIFF, {{"Make", "Alpha"}}}});
    writeTaggedJPEG("beta.jpg", 60, 60, 200, {{platform::kExifDictionaryTIFF, {{"Make", "Beta"}}}});
    const std::string names[2] = {"alpha", "beta"};
    const double looks[2] = {0.5, 0.2};  // the brightness each picture is shown with
    auto show = [&](int which) {
        return "\"source\": \"" + dir + "/" + names[which] + ".jpg\", \"attr\": {\"filter\": \"@adjust brightness " +
               (which ? std::string("0.2") : std::string("0.5")) + "\", \"intensity\": 1}";
    };
    std::string script = "{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": [0, 0, 8, 6], \"props\": {" + show(0) + "}}\n";
    const int rounds = 4;
    for (int k = 0; k < rounds; ++k) {
        const std::string n = std::to_string(k);
        script += "{\"snapshot\": 1, \"path\": \"" + dir + "/shown" + n + ".png\", \"timeout\": " + wait() + "}\n"
                  "{\"command\": \"saveImageNative\", \"args\": [1], \"id\": \"full" + n + "\"}\n"
                  "{\"command\": \"saveToNative\", \"args\": [1, \"file://" + dir + "/to" + n + ".jpg\"], \"id\": \"to" + n +
                  "\"}\n"
                  "{\"props\": {" + show((k + 1) % 2) + "}, \"tag\": 1}\n";
    }
    for (int k = 0; k < rounds; ++k)
        for (const char* id : {"full", "to"})
            script += "{\"wait\": {\"promise\": \"" + std::string(id) + std::to_string(k) + "\"}, \"timeout\": " + wait() + "}\n";
    const Run r = run(script);
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    platform::RGBAImage plain[2];
    for (int which = 0; which < 2; ++which)
        ASSERT_TRUE(platform::decodeImageFile(dir + "/" + names[which] + ".jpg", plain[which], nullptr));
    for (int k = 0; k < rounds; ++k) {
        const int which = k % 2;
        const Json full = promise(r, "full" + std::to_string(k)), to = promise(r, "to" + std::to_string(k));
        ASSERT_TRUE(full.contains("resolve")) << r.process.out;
        ASSERT_TRUE(to.contains("resolve")) << r.process.out;
        const std::string fullPath = full["resolve"].get<std::string>();
        EXPECT_EQ(exifOf(fullPath)[platform::kExifDictionaryTIFF]["Make"], names[which] == "alpha" ? "Alpha" : "Beta")
            << "round " << k;
        const std::vector<int> saved[2] = {zavtest::centrePixel(fullPath),
                                           zavtest::centrePixel(dir + "/to" + std::to_string(k) + ".jpg")};
        for (const auto& pixel : saved) {
            ASSERT_EQ(pixel.size(), 4u) << "round " << k;
            for (int c = 0; c < 3; ++c) {
                const double expected = 255.0 * zavtest::brightnessCurve(plain[which].pixels[c] / 255.0, looks[which]);
                EXPECT_NEAR(pixel[c], expected, 6.0) << "round " << k << ", channel " << c;
            }
        }
    }
}

// A photo-library picture's DateTimeOriginal is its creation date itself, to the second,
// in copyExif and in "saveImageNative"; a manifest's date may carry a fraction of a second
// and an offset from UTC, as JavaScript and phones write them.
TEST_F(AppHostAnswers, ALibraryPicturesDateIsItsCreationDate) {
    writeTaggedJPEG("one.jpg", 90, 120, 150, {{platform::kExifDictionaryTIFF, {{"Make", "Lib"}}}});
    const std::pair<std::string, std::string> assets[] = {
        {"MIDNIGHT/L0/001", "2021-06-07T00:00:00Z"},        {"LATE/L0/001", "2021-06-07T07:08:59Z"},
        {"FRACTION/L0/001", "2021-06-07T07:08:59.999Z"},    {"AHEAD/L0/001", "2021-06-07T09:08:59.000+02:00"},
        {"BEHIND/L0/001", "2021-06-07T01:38:59.5-05:30"},
    };
    std::string manifest, copies, waits;
    for (size_t k = 0; k < std::size(assets); ++k) {
        const std::string n = std::to_string(k);
        writeTaggedJPEG("dest" + n + ".jpg", 10, 10, 10, {});
        manifest += std::string(k ? ", " : "") + "{\"id\": \"" + assets[k].first +
                    "\", \"file\": \"one.jpg\", \"mediaType\": \"image\", \"creationDate\": \"" + assets[k].second + "\"}";
        copies += "{\"command\": \"copyExif\", \"args\": [\"ph://" + assets[k].first + "\", \"file://" + dir + "/dest" + n +
                  ".jpg\"], \"id\": \"c" + n + "\"}\n";
        waits += "{\"wait\": {\"promise\": \"c" + n + "\"}, \"timeout\": " + wait() + "}\n";
    }
    std::ofstream(dir + "/library.json") << "{\"assets\": [" + manifest + "]}";
    env = {{"TZ", "UTC"}};
    const Run r = run(copies +
                          "{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": [0, 0, 8, 6], \"props\": {\"source\": "
                          "\"ph://LATE/L0/001\"}}\n"
                          "{\"snapshot\": 1, \"path\": \"" + dir + "/shot.png\", \"timeout\": " + wait() + "}\n"
                          "{\"command\": \"saveImageNative\", \"args\": [1], \"id\": \"full\"}\n" + waits +
                          "{\"wait\": {\"promise\": \"full\"}, \"timeout\": " + wait() + "}\n",
                      {"--library", dir + "/library.json"});
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    const Json full = promise(r, "full");
    ASSERT_TRUE(full.contains("resolve")) << r.process.out;
    std::vector<std::pair<std::string, std::string>> dates = {{dir + "/dest0.jpg", "2021:06:07 00:00:00"},
                                                              {full["resolve"].get<std::string>(), "2021:06:07 07:08:59"}};
    for (size_t k = 1; k < std::size(assets); ++k)
        dates.push_back({dir + "/dest" + std::to_string(k) + ".jpg", "2021:06:07 07:08:59"});
    for (const auto& [path, date] : dates) {
        platform::ExifDictionary tags = exifOf(path);
        EXPECT_EQ(tags[platform::kExifDictionaryExif]["DateTimeOriginal"], date) << path;
        EXPECT_EQ(tags[platform::kExifDictionaryTIFF]["Make"], "Lib") << path;
    }
}

// copyExif puts the source's EXIF in place of the destination's own and changes nothing
// else there: the coded pixels, the colour profile and the XMP (its extension too) stay byte
// for byte, the destination keeps its orientation and size; the source's orientation is not
// copied. A maker note comes through whole, into a destination with no EXIF of its own (as
// "saveToNative" writes them) too, and a source whose colour profile is damaged gives its
// EXIF all the same. What would harm the destination is refused with the reason and leaves
// it as it was: a source without EXIF, a destination that is no JPEG, a relative destination.
TEST_F(AppHostAnswers, CopyExifReplacesOnlyTheDestinationsExifAndRefusesWhatWouldHarmIt) {
    writeTaggedJPEG("src.jpg", 90, 120, 150,
                    {{platform::kExifDictionaryTIFF, {{"Make", "Src"}, {"Orientation", "8"}}},
                     {platform::kExifDictionaryExif, {{"DateTimeOriginal", "2020:01:02 03:04:05"}, {"PixelXDimension", "999"}}}});
    writeTaggedJPEG("plain.jpg", 90, 120, 150, {});
    writeTaggedJPEG("turned.jpg", 90, 120, 150, {{platform::kExifDictionaryTIFF, {{"Orientation", "3"}}}});
    std::ofstream(dir + "/library.json")
        << R"({"assets": [{"id": "SRC/L0/001", "file": "src.jpg", "mediaType": "image", "creationDate": "2021-06-07T07:08:59Z"}]})";
    platform::RGBAImage picture;
    picture.width = 40;
    picture.height = 30;
    picture.pixels = zavtest::makeImage(40, 30, [](int x, int y) { return std::array<int, 4>{x * 6, y * 8, 90, x < 20 ? 0 : 255}; });
    // A camera's picture in Adobe RGB, stored turned (orientation 6), with GPS, a thumbnail and XMP.
    const std::vector<uint8_t> adobe = zavtest::adobeRGBLikeProfile();
    for (const char* name : {"rich1.jpg", "rich2.jpg", "rich3.jpg"}) {
        ASSERT_TRUE(platform::writeFileAtomically(dir + "/" + name, zavtest::rgbaJPEG(picture, 90, adobe), nullptr));
        ASSERT_TRUE(zavtest::writeCameraMetadata(dir + "/" + name, 6, 40, 30, adobe));
    }
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/extended.jpg", zavtest::jpegWithExtendedXmp(picture), nullptr));
    // A camera's EXIF with a maker note; the EXIF of src.jpg beside a profile missing its second part.
    ASSERT_TRUE(platform::writeFileAtomically(
        dir + "/canon.jpg",
        zavtest::withJPEGSegments(zavtest::rgbaJPEG(picture, 90), {zavtest::exifSegment(zavtest::canonExif(6, 40, 30))}),
        nullptr));
    std::vector<uint8_t> src;
    ASSERT_TRUE(platform::readFile(dir + "/src.jpg", src, nullptr));
    ASSERT_TRUE(platform::writeFileAtomically(
        dir + "/brokenProfile.jpg", zavtest::withJPEGSegments(src, zavtest::iccSegments(adobe, 3, 2)), nullptr));
    for (const char* name : {"bare1.jpg", "bare2.jpg"})
        ASSERT_TRUE(platform::writeFileAtomically(dir + "/" + name, zavtest::rgbaJPEG(picture, 90), nullptr));
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encodePNG(picture, png, nullptr));  // half of it transparent
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/dest.png", png, nullptr));
    fs::create_directories(dir + "/work");
    fs::copy_file(dir + "/rich3.jpg", dir + "/work/rel.jpg");
    cwd = dir + "/work";  // where a relative destination would be
    auto read = [](const std::string& path) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(platform::readFile(path, bytes, nullptr)) << path;
        return bytes;
    };
    // The coded pixels: everything from the first scan on.
    auto scan = [](const std::vector<uint8_t>& jpeg) {
        size_t pos = 2;
        while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA)
            pos += 2 + ((size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3]);
        return std::vector<uint8_t>(jpeg.begin() + long(std::min(pos, jpeg.size())), jpeg.end());
    };
    ASSERT_EQ(zavtest::embeddedProfile(dir + "/rich1.jpg"), adobe);
    ASSERT_EQ(zavtest::app1Payloads(read(dir + "/extended.jpg"), zavtest::kExtendedXmpSignature).size(), 2u);
    std::map<std::string, std::vector<uint8_t>> before;
    for (const char* name :
         {"rich1.jpg", "rich2.jpg", "rich3.jpg", "extended.jpg", "bare1.jpg", "bare2.jpg", "dest.png", "work/rel.jpg"})
        before[name] = read(dir + "/" + name);

    struct Case {
        std::string id, source, destination;
        std::string rejection;  // "": copied
    } cases[] = {
        {"file", "file://" + dir + "/src.jpg", "file://" + dir + "/rich1.jpg", ""},
        {"library", "ph://SRC/L0/001", dir + "/rich2.jpg", ""},
        {"extended", "file://" + dir + "/src.jpg", "file://" + dir + "/extended.jpg", ""},
        {"makerNote", "file://" + dir + "/canon.jpg", "file://" + dir + "/bare1.jpg", ""},
        {"brokenProfile", "file://" + dir + "/brokenProfile.jpg", "file://" + dir + "/bare2.jpg", ""},
        {"noExif", "file://" + dir + "/plain.jpg", "file://" + dir + "/rich3.jpg", "copyExif: the source has no EXIF"},
        {"onlyTurned", "file://" + dir + "/turned.jpg", "file://" + dir + "/rich3.jpg",
         "copyExif: the source's EXIF holds only its orientation, which is not copied"},
        {"png", "file://" + dir + "/src.jpg", "file://" + dir + "/dest.png",
         "copyExif: the destination is a PNG, not a JPEG: only a JPEG's EXIF is rewritten"},
        {"relative", "file://" + dir + "/src.jpg", "rel.jpg",
         "copyExif: the destination: a file URL or an absolute file path is needed"},
        {"relativeURL", "file://" + dir + "/src.jpg", "file://rel.jpg",
         "copyExif: the destination: a file URL or an absolute file path is needed"},
    };
    std::string script;
    for (const Case& c : cases)
        script += "{\"command\": \"copyExif\", \"args\": [\"" + c.source + "\", \"" + c.destination + "\"], \"id\": \"" +
                  c.id + "\"}\n{\"wait\": {\"promise\": \"" + c.id + "\"}, \"timeout\": " + wait() + "}\n";
    env = {{"TZ", "UTC"}};
    const Run r = run(script, {"--library", dir + "/library.json"});
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Json answer = promise(r, c.id);
        if (!c.rejection.empty()) {
            EXPECT_EQ(answer["reject"], (Json{{"code", "ERROR"}, {"message", c.rejection}})) << answer;
            continue;
        }
        EXPECT_EQ(answer["resolve"], c.destination) << answer;
        const std::string path = c.destination.rfind("file://", 0) == 0 ? c.destination.substr(7) : c.destination;
        const std::string name = path.substr(dir.size() + 1);
        const std::vector<uint8_t> now = read(path);
        EXPECT_TRUE(scan(now) == scan(before[name])) << "the coded pixels changed";
        const bool rich = name.rfind("rich", 0) == 0;
        EXPECT_TRUE(zavtest::embeddedProfile(path) == (rich ? adobe : std::vector<uint8_t>())) << "the profile changed";
        for (const char* signature : {zavtest::kXmpSignature, zavtest::kExtendedXmpSignature})
            EXPECT_TRUE(zavtest::app1Payloads(now, signature) == zavtest::app1Payloads(before[name], signature))
                << signature << " changed";
        if (c.id == "makerNote") {
            // Read back without a complaint: the maker note's offsets hold.
            platform::ExivErrors complaints;
            auto image = zavtest::openPictureFile(path);
            EXPECT_EQ(complaints.first(), "");
            Exiv2::ExifData& exif = image->exifData();
            zavtest::expectCanonExif(exif);
            EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")), exif.end());
            continue;
        }
        platform::ExifDictionary tags = exifOf(path);
        EXPECT_EQ(tags[platform::kExifDictionaryTIFF]["Make"], "Src");
        EXPECT_EQ(tags[platform::kExifDictionaryExif]["DateTimeOriginal"],
                  c.id == "library" ? "2021:06:07 07:08:59" : "2020:01:02 03:04:05");
        EXPECT_EQ(tags.count(platform::kExifDictionaryGPS), 0u) << "the destination's own EXIF is replaced";
        EXPECT_EQ(tags[platform::kExifDictionaryTIFF].count("Orientation") ? tags[platform::kExifDictionaryTIFF]["Orientation"] : "",
                  rich ? "6" : "");
        EXPECT_EQ(tags[platform::kExifDictionaryExif]["PixelXDimension"], "40");
    }
    for (const char* name : {"rich3.jpg", "dest.png", "work/rel.jpg"})
        EXPECT_TRUE(read(dir + "/" + name) == before[name]) << name << " was changed";
}

// The image view's "saveToNative" takes a file URL or an absolute path, as the video view's
// does, and refuses anything else with the same reason, writing nothing.
TEST_F(AppHostAnswers, ASaveToARelativePathIsRefusedByBothViews) {
    ffmpeg("-f lavfi -i color=c=blue:s=32x24 -frames:v 1 '" + dir + "/photo.png'");
    fs::create_directories(dir + "/work");
    const std::string targets[] = {"rel.jpg", "./rel.jpg", "file://out.jpg", "file:rel.jpg", ""};
    std::string script = "{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": [0, 0, 8, 6], \"props\": {\"source\": \"" +
                         dir + "/photo.png\"}}\n"
                         "{\"snapshot\": 1, \"path\": \"" + dir + "/shot.png\", \"timeout\": " + wait() + "}\n";
    for (size_t k = 0; k < std::size(targets); ++k) {
        script += "{\"command\": \"saveToNative\", \"args\": [1, \"" + targets[k] + "\"], \"id\": \"i" + std::to_string(k) + "\"}\n";
        script += "{\"command\": \"saveToNative\", \"module\": \"DERURUdaza\", \"args\": [2, \"" + targets[k] +
                  "\"], \"id\": \"v" + std::to_string(k) + "\"}\n";
    }
    script += "{\"command\": \"saveToNative\", \"args\": [1, \"file://" + dir + "/work/fine.jpg\"], \"id\": \"fine\"}\n"
              "{\"wait\": {\"promise\": \"fine\"}, \"timeout\": " + wait() + "}\n";
    cwd = dir + "/work";  // where relative paths would land
    const Run r = run(script);
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    for (size_t k = 0; k < std::size(targets); ++k) {
        for (const char* view : {"i", "v"}) {
            const Json p = promise(r, view + std::to_string(k));
            EXPECT_EQ(p["reject"], (Json{{"code", "ERROR"}, {"message", "saveToNative: a file URL or an absolute file path is needed"}}))
                << targets[k] << ": " << p;
        }
    }
    EXPECT_EQ(promise(r, "fine")["resolve"], "file://" + dir + "/work/fine.jpg");
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(dir + "/work")) written.push_back(entry.path().filename().string());
    EXPECT_EQ(written, std::vector<std::string>{"fine.jpg"});
}

// A save into a folder where no file can be made is refused when it is asked for, before
// the movie is read (no progress comes), as a save into a folder that does not exist is.
TEST_F(AppHostAnswers, AVideoSaveIntoAFolderThatCannotTakeItIsRefusedAtOnce) {
    greyClip(1);
    struct Case {
        std::string target, message;
    };
    std::vector<Case> cases = {
        {"file:///sys/zav-saved.mp4", "saveToNative: no file can be made in the folder /sys: "},
        {"file:///proc/zav-saved.mp4", "saveToNative: no file can be made in the folder /proc: "},
        {dir + "/none/saved.mp4", "saveToNative: " + dir + "/none/saved.mp4: the directory " + dir + "/none does not exist"},
    };
    if (geteuid() != 0) {  // the folder's mode does not hold back root
        fs::create_directories(dir + "/locked");
        fs::permissions(dir + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({"file://" + dir + "/locked/saved.mp4", "saveToNative: no file can be made in the folder " + dir +
                                                                   "/locked: Permission denied"});
    }
    std::string script = "{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 8, 6], \"props\": {\"source\": \"" +
                         dir + "/clip.mp4\", \"onLoaded\": true, \"onLoading\": true}}\n"
                         "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait() + "}\n";
    for (size_t k = 0; k < cases.size(); ++k)
        script += "{\"command\": \"saveToNative\", \"args\": [1, \"" + cases[k].target + "\"], \"id\": \"s" +
                  std::to_string(k) + "\"}\n{\"wait\": {\"promise\": \"s" + std::to_string(k) + "\"}, \"timeout\": " +
                  wait() + "}\n";
    const Run r = run(script);
    if (geteuid() != 0) fs::permissions(dir + "/locked", fs::perms::owner_all);
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    for (size_t k = 0; k < cases.size(); ++k) {
        const Json answer = promise(r, "s" + std::to_string(k));
        ASSERT_TRUE(answer.contains("reject")) << cases[k].target << ": " << answer;
        EXPECT_EQ(answer["reject"]["code"], "ERROR");
        EXPECT_EQ(answer["reject"]["message"].get<std::string>().rfind(cases[k].message, 0), 0u) << answer;
    }
    EXPECT_TRUE(events(r, "onLoading", 1).empty()) << "a refused save read the movie: " << r.process.out;
}

// A snapshot of an image or video view that has no source, and never showed one, is refused
// at once with the reason (no black picture is written); one whose source was emptied after
// a picture was shown still shows that picture.
TEST_F(AppHostAnswers, ASnapshotOfAViewWithNoSourceIsRefused) {
    writeTaggedJPEG("pic.jpg", 200, 60, 60, {});
    const std::string look = "\"attr\": {\"filter\": \"@adjust brightness 0.2\", \"intensity\": 1}";
    const std::string shownThenEmptied =
        "{\"mount\": \"RIZIVOvedi\", \"tag\": 2, \"frame\": [0, 0, 8, 6], \"props\": {\"source\": \"" + dir +
        "/pic.jpg\"}}\n"
        "{\"snapshot\": 2, \"path\": \"" + dir + "/first.png\", \"timeout\": " + wait() + "}\n"
        "{\"props\": {\"source\": \"\"}, \"tag\": 2}\n"
        "{\"snapshot\": 2, \"path\": \"" + dir + "/kept.png\", \"timeout\": " + wait() + "}\n";
    struct Case {
        std::string before, view, message;
    } cases[] = {
        {shownThenEmptied, "RIZIVOvedi", "line 6: view 1 shows nothing: the view has no source"},
        {"", "DERURUdaza", "line 2: view 1 shows nothing: the view has no source"},
    };
    for (const Case& c : cases) {
        const Run r = run(c.before + "{\"mount\": \"" + c.view + "\", \"tag\": 1, \"frame\": [0, 0, 8, 6], \"props\": {" +
                          look + "}}\n{\"snapshot\": 1, \"path\": \"" + dir + "/shot.png\", \"timeout\": " + wait() + "}\n");
        EXPECT_EQ(r.process.status, 1) << c.view;
        EXPECT_NE(r.process.err.find("main.jsbundle: " + c.message + "\n"), std::string::npos) << r.process.err;
        EXPECT_FALSE(fs::exists(dir + "/shot.png")) << c.view;
    }
    const std::vector<int> kept = zavtest::centrePixel(dir + "/kept.png");
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_GT(kept[0], 150);
    EXPECT_LT(kept[2], 110);
}

// A look property of the wrong type stops the script with exit 1, naming the line, the keys
// and the types they need; a string holding a number is an intensity. An intensity is from
// 0 to 1, written plainly: anything else (too big, negative, overflowing, hexadecimal, with
// spaces) is refused as zav-filter's -i refuses it.
TEST_F(AppHostAnswers, AWronglyTypedLookStopsTheScriptNamingTheLineTheKeyAndTheType) {
    const std::string intensity = R"(line 2: property attr: "intensity" must be a number from 0 to 1 (or a string )"
                                  R"(holding one, such as "0.5"), got )";
    struct Case {
        std::string view, attr, message;  // message "": the script runs to its end
    } cases[] = {
        {"RIZIVOvedi", R"({"filter": 5, "intensity": "x"})",
         R"(line 2: property attr: "filter" must be a string, got 5; "intensity" must be a number from 0 to 1 (or a )"
         R"(string holding one, such as "0.5"), got "x")"},
        {"DERURUdaza", R"({"effect": true})", R"(line 2: property attr: "effect" must be a string, got true)"},
        {"DEZODUvozoz", R"({"filter": ["@adjust brightness 0.2"]})",
         R"(line 2: property attr: "filter" must be a string, got ["@adjust brightness 0.2"])"},
        {"RIZIVOvedi", R"({"filter": "@adjust brightness 0.2", "intensity": "0.5"})", ""},
        // (ZAVLookFields' own table has the finer cases: 2, -1, "-1e999", ...)
        {"DERURUdaza", R"({"filter": "@adjust brightness 0.2", "intensity": 1e300})", intensity + "1e+300"},
        {"RIZIVOvedi", R"({"intensity": "0x10"})", intensity + R"("0x10")"},
        {"RIZIVOvedi", R"({"intensity": " 0.5"})", intensity + R"(" 0.5")"},
    };
    for (const Case& c : cases) {
        const Run r = run("{\"mount\": \"" + c.view + "\", \"tag\": 1, \"frame\": [0, 0, 8, 6]}\n"
                          "{\"props\": {\"attr\": " + c.attr + "}, \"tag\": 1}\n"
                          "{\"command\": \"copyExif\", \"args\": [], \"id\": \"after\"}\n");
        if (c.message.empty()) {
            EXPECT_EQ(r.process.status, 0) << c.attr << ": " << r.process.err;
            continue;
        }
        EXPECT_EQ(r.process.status, 1) << c.attr;
        EXPECT_NE(r.process.err.find("main.jsbundle: " + c.message + "\n"), std::string::npos) << r.process.err;
        EXPECT_TRUE(promise(r, "after").is_null()) << "the line after ran: " << r.process.out;
    }
}

// The other typed properties too: a display mode is a whole number or a name (a number that
// is none of the modes counts as 2), "play" true or false, a camera's "device" id a string.
// Each view is mounted with values it takes (the mount line would stop the script otherwise).
TEST_F(AppHostAnswers, AWronglyTypedPropertyStopsTheScriptNamingTheLineTheKeyAndTheType) {
    const std::string mode = "line 2: property displayMode: expected a whole number or a name, got ";
    const std::string taken[] = {"", R"({"displayMode": 7, "play": false})", R"({"device": {"id": "back"}})"};
    struct Case {
        std::string view, props, message;
    } cases[] = {
        // (The host's conversion table has the finer cases.)
        {"RIZIVOvedi", R"({"displayMode": [1]})", mode + "[1]"},
        {"DERURUdaza", R"({"displayMode": 1.5})", mode + "1.5"},
        {"DERURUdaza", R"({"play": 1})", "line 2: property play: expected true or false, got 1"},
        {"DEZODUvozoz", R"({"device": {"id": 5}})", R"(line 2: property device: "id" must be a string (a camera's id), got 5)"},
    };
    for (const Case& c : cases) {
        const std::string& mountProps = taken[c.view == "RIZIVOvedi" ? 0 : c.view == "DERURUdaza" ? 1 : 2];
        const Run r = run("{\"mount\": \"" + c.view + "\", \"tag\": 1, \"frame\": [0, 0, 8, 6]" +
                          (mountProps.empty() ? "" : ", \"props\": " + mountProps) + "}\n"
                          "{\"props\": " + c.props + ", \"tag\": 1}\n"
                          "{\"command\": \"copyExif\", \"args\": [], \"id\": \"after\"}\n");
        EXPECT_EQ(r.process.status, 1) << c.props;
        EXPECT_NE(r.process.err.find("main.jsbundle: " + c.message + "\n"), std::string::npos) << r.process.err;
        EXPECT_TRUE(promise(r, "after").is_null()) << "the line after ran: " << r.process.out;
    }
}

// Every rejection says why: copyExif names what is missing or mistyped; a command sent to a
// module that does not have it says whose it is; the video view says why an http URL or a
// library picture cannot be played, the image view that an http URL is not read.
TEST_F(AppHostAnswers, EveryRejectionSaysWhy) {
    writeTaggedJPEG("pic.jpg", 90, 120, 150, {});
    std::ofstream(dir + "/library.json")
        << R"({"assets": [{"id": "PIC/L0/001", "file": "pic.jpg", "mediaType": "image", "creationDate": "2021-06-07T00:00:00Z"}]})";
    auto copyExif = [&](const std::string& args, const std::string& id) {
        return "{\"command\": \"copyExif\", \"args\": " + args + ", \"id\": \"" + id + "\"}\n";
    };
    auto mountVideo = [&](int tag, const std::string& source) {
        return "{\"mount\": \"DERURUdaza\", \"tag\": " + std::to_string(tag) +
               ", \"frame\": [0, 0, 8, 6], \"props\": {\"source\": \"" + source + "\", \"onLoaded\": true}}\n";
    };
    const Run r = run(copyExif("[]", "none") + copyExif("[\"file:///a.jpg\"]", "one") +
                          copyExif("[5, \"file:///b.jpg\"]", "number") + mountVideo(1, "http://example.com/clip.mp4") +
                          mountVideo(2, "ph://PIC/L0/001") +
                          "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait() + "}\n"
                          "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 2}, \"timeout\": " + wait() + "}\n"
                          "{\"mount\": \"RIZIVOvedi\", \"tag\": 3, \"frame\": [0, 0, 8, 6], \"props\": {\"source\": "
                          "\"http://example.com/pic.jpg\", \"onLoaded\": true}}\n"
                          "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 3}, \"timeout\": " + wait() + "}\n"
                          "{\"command\": \"copyExif\", \"module\": \"VIVOrori\", \"args\": [\"a\", \"b\"], \"id\": \"m\"}\n",
                      {"--library", dir + "/library.json"});
    EXPECT_EQ(r.process.status, 1);
    EXPECT_NE(r.process.err.find("main.jsbundle: line 10: VIVOrori exports no command copyExif: it is a command of "
                                 "RIZIVOvedi\n"),
              std::string::npos)
        << r.process.err;
    const std::string source = "the source (first argument: a file URL or a photo-library identifier)";
    const std::string destination = "the destination (second argument: a file URL of a JPEG)";
    const std::pair<std::string, std::string> answers[] = {
        {"none", "copyExif: " + source + " is missing; " + destination + " is missing"},
        {"one", "copyExif: " + destination + " is missing"},
        {"number", "copyExif: " + source + " must be a string, got 5"},
    };
    for (const auto& [id, message] : answers)
        EXPECT_EQ(promise(r, id)["reject"], (Json{{"code", "ERROR"}, {"message", message}})) << r.process.out;
    const std::pair<int, std::string> loaded[] = {
        {1, "no photo-library video with identifier \"example.com/clip.mp4\" (http URLs are not read: a source is a "
            "file URL, an absolute path or a photo-library identifier)"},
        {2, "photo-library asset \"PIC/L0/001\" is a picture, not a video"},
        {3, "the picture could not be read: http://example.com/pic.jpg: http URLs are not read; only files (a file "
            "URL or an absolute path) and photo-library identifiers are"},
    };
    for (const auto& [tag, why] : loaded) {
        const std::vector<Json> e = events(r, "onLoaded", tag);
        ASSERT_EQ(e.size(), 1u) << r.process.out;
        EXPECT_EQ(e[0], (Json{{"error", why}})) << tag;
    }
}

// A line naming a module that lacks its command stops the script saying whose it is: every
// module that has it ("saveToNative" is both the image view's and the video view's).
TEST_F(AppHostAnswers, AModuleThatLacksTheCommandNamesEveryModuleThatHasIt) {
    struct Case {
        std::string command, owners;
    } cases[] = {
        {"saveToNative", "DERURUdaza and RIZIVOvedi"},
        {"take", "DEZODUvozoz"},
    };
    for (const Case& c : cases) {
        const Run r = run("{\"command\": \"" + c.command + "\", \"module\": \"VIVOrori\", \"args\": [1, \"" + dir +
                          "/x.jpg\"], \"id\": \"s\"}\n");
        EXPECT_EQ(r.process.status, 1);
        EXPECT_EQ(r.process.err, "zav-app: " + dir + "/main.jsbundle: line 1: VIVOrori exports no command " + c.command +
                                     ": it is a command of " + c.owners + "\n");
    }
}

// A script that fails prints the answers already made, then the promises still open, then
// exits 1 with the reason.
TEST_F(AppHostAnswers, AFailingScriptPrintsItsAnswersThenWhatIsPending) {
    greyClip(10);  // long enough that its save is still reading when the script fails
    const Run r = run("{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 8, 6], \"props\": {\"source\": \"" +
                      dir + "/clip.mp4\"}}\n"
                      "{\"command\": \"saveToNative\", \"args\": [1, \"" + dir + "/out.mp4\"], \"id\": \"save\"}\n"
                      "{\"command\": \"copyExif\", \"args\": [], \"id\": \"refused\"}\n"
                      "{\"wait\": {\"event\": \"never\"}, \"timeout\": 0}\n"
                      "{\"command\": \"copyExif\", \"args\": [], \"id\": \"later\"}\n");
    EXPECT_EQ(r.process.status, 1);
    EXPECT_NE(r.process.err.find("main.jsbundle: line 4: timed out after 0 s"), std::string::npos) << r.process.err;
    ASSERT_GE(r.lines.size(), 2u) << r.process.out;
    EXPECT_TRUE(promise(r, "refused").contains("reject")) << r.process.out;
    EXPECT_TRUE(promise(r, "later").is_null()) << r.process.out;
    EXPECT_EQ(r.lines.back(), (Json{{"pending", {"save"}}})) << r.process.out;
    EXPECT_FALSE(fs::exists(dir + "/out.mp4"));
}

// An empty source names nothing: no load and no "onLoaded" in either view; the image view
// goes on showing its picture, which "saveToNative" saves, while "saveImageNative" and the
// video view's save, having no source to read, are refused with that reason.
TEST_F(AppHostAnswers, AnEmptySourceLoadsNothingAndTheSavesSaySo) {
    writeTaggedJPEG("pic.jpg", 200, 60, 60, {});
    const Run r = run("{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": [0, 0, 8, 6], \"props\": {\"source\": \"" + dir +
                          "/pic.jpg\", \"onLoaded\": true}}\n"
                          "{\"mount\": \"DERURUdaza\", \"tag\": 2, \"frame\": [0, 0, 8, 6], \"props\": {\"source\": \"\", "
                          "\"onLoaded\": true}}\n"
                          "{\"advance\": 1}\n"
                          "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait() + "}\n"
                          "{\"props\": {\"source\": \"\"}, \"tag\": 1}\n"
                          "{\"advance\": 1}\n"
                          "{\"command\": \"saveImageNative\", \"args\": [1], \"id\": \"full\"}\n"
                          "{\"command\": \"saveToNative\", \"args\": [1, \"file://" + dir + "/kept.jpg\"], \"id\": \"kept\"}\n"
                          "{\"command\": \"saveToNative\", \"module\": \"DERURUdaza\", \"args\": [2, \"file://" + dir +
                          "/movie.mp4\"], \"id\": \"movie\"}\n"
                          "{\"wait\": {\"promise\": \"kept\"}, \"timeout\": " + wait() + "}\n"
                          "{\"wait\": {\"promise\": \"full\"}, \"timeout\": " + wait() + "}\n"
                          "{\"advance\": 1}\n",
                      {"--manual-clock"});
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    EXPECT_EQ(events(r, "onLoaded", 1), std::vector<Json>{Json()}) << r.process.out;  // the picture's load only
    EXPECT_TRUE(events(r, "onLoaded", 2).empty()) << r.process.out;
    EXPECT_EQ(promise(r, "full")["reject"], (Json{{"code", "ERROR"}, {"message", "saveImageNative: the view has no source"}}))
        << r.process.out;
    EXPECT_EQ(promise(r, "movie")["reject"], (Json{{"code", "ERROR"}, {"message", "saveToNative: the view has no source"}}))
        << r.process.out;
    EXPECT_EQ(promise(r, "kept")["resolve"], "file://" + dir + "/kept.jpg") << r.process.out;
    const std::vector<int> kept = zavtest::centrePixel(dir + "/kept.jpg");
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_NEAR(kept[0], 200, 8);
    EXPECT_NEAR(kept[1], 60, 8);
    EXPECT_NEAR(kept[2], 60, 8);
    EXPECT_FALSE(fs::exists(dir + "/movie.mp4"));
}

// A video save's progress rises to 1, its last "onLoading", before the promise resolves.
TEST_F(AppHostAnswers, AVideoSavesProgressEndsAtOne) {
    greyClip(1);
    const Run r = run("{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 8, 6], \"props\": {\"source\": \"" +
                      dir + "/clip.mp4\", \"onLoading\": true}}\n"
                      "{\"command\": \"saveToNative\", \"args\": [1, \"" + dir + "/out.mp4\"], \"id\": \"save\"}\n"
                      "{\"wait\": {\"promise\": \"save\"}, \"timeout\": " + wait() + "}\n");
    ASSERT_EQ(r.process.status, 0) << r.process.err;
    std::vector<double> progress;
    bool resolvedAfter = false;
    for (const Json& l : r.lines) {
        if (l.value("event", "") == "onLoading") progress.push_back(l["payload"]["loading"].get<double>());
        if (l.value("promise", "") == "save") resolvedAfter = l.contains("resolve") && !progress.empty();
    }
    ASSERT_FALSE(progress.empty()) << r.process.out;
    EXPECT_TRUE(resolvedAfter) << r.process.out;
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << r.process.out;
    EXPECT_EQ(progress.back(), 1.0) << r.process.out;
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 1.0), 1) << r.process.out;
}

}  // namespace
