// zav-app as a process drives the video view on its manual clock: the snapshot
// after each "advance" shows the frame due at that time, and a pause holds it.
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/image/zavImageIO.h"
#include "tests/support/zavMovieTestSupport.h"
#include "tests/support/zavTestProcess.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 30;  // one second at 30 fps

// Frame i of the clip is a solid colour from a 4 x 4 x 2 grid, 64 levels apart on
// each axis, so every frame is told from its neighbours by its colour alone.
std::array<int, 3> frameColour(int i) { return {32 + 64 * (i % 4), 32 + 64 * ((i / 4) % 4), 64 + 128 * ((i / 16) % 2)}; }

// The frame whose colour is nearest to a shown pixel, or -1 when none is near.
int frameOfColour(const uint8_t* rgb) {
    int best = -1, bestDistance = 0;
    for (int i = 0; i < kFrames; ++i) {
        const auto c = frameColour(i);
        int d = 0;
        for (int k = 0; k < 3; ++k) d += (rgb[k] - c[k]) * (rgb[k] - c[k]);
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return bestDistance < 24 * 24 * 3 ? best : -1;
}

class AppVideo : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"/caches", "/tmp"}) fs::create_directories(dir + sub);
        const std::string cmd =
            "ffmpeg -v error -y -f lavfi -i \"color=c=black:s=64x48:r=30:d=1,format=rgb24,"
            "geq=r='32+64*mod(N,4)':g='32+64*mod(floor(N/4),4)':b='64+128*mod(floor(N/16),2)'\" "
            "-frames:v " + std::to_string(kFrames) + " -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p '" +
            dir + "/clip.mp4'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // The frame shown at the centre of a snapshot; its size in *width and *height.
    int shownFrame(const std::string& name, int* width, int* height) {
        platform::RGBAImage shot;
        if (!platform::decodeImageFile(dir + "/" + name, shot, nullptr)) return -2;
        *width = shot.width;
        *height = shot.height;
        const size_t centre = (static_cast<size_t>(shot.height / 2) * shot.width + shot.width / 2) * 4;
        return frameOfColour(&shot.pixels[centre]);
    }
    zavtest::TempDir scratch{"zav-app-video"};
    const std::string dir = scratch.path();
};

TEST_F(AppVideo, SnapshotsShowTheFrameDueAtTheStepsTimeAndAPauseHoldsIt) {
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    const std::string snap = "{\"snapshot\": 1, \"path\": \"" + dir + "/";
    std::ofstream(dir + "/main.jsbundle")
        << "{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" +
               dir + "/clip.mp4\", \"play\": true, \"onLoaded\": true}}\n"
               // The first step waits for the movie to load; then half a second of the clock.
               "{\"advance\": 0.5}\n"
               "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n" +
               snap + "playing.png\"}\n"
               "{\"props\": {\"play\": false}, \"tag\": 1}\n"
               "{\"advance\": 0.3}\n" +
               snap + "paused.png\"}\n"
               "{\"props\": {\"play\": true}, \"tag\": 1}\n"
               "{\"advance\": 0.2}\n" +
               snap + "resumed.png\"}\n";
    const zavtest::ProcessResult r = zavtest::runTool(
        "zav-app", {"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp", "--manual-clock"});
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0;
    // Each refresh shows the frame due at the next one (1/60 s later): at 0.5 s frame 15.
    EXPECT_EQ(shownFrame("playing.png", &w, &h), 15);
    // The view draws at twice the screen's scale (1 here), like the image view.
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(shownFrame("paused.png", &w, &h), 15);
    // Played 0.2 s more: the item is at 0.7 s, the refresh shows frame 21.
    EXPECT_EQ(shownFrame("resumed.png", &w, &h), 21);
}

// What the app printed for a view's event, or for a promise: the first line that has it
// (null when none does).
nlohmann::json printed(const std::string& out, const std::string& key, const std::string& value, int tag = -1) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value(key, "") == value && (tag < 0 || j.value("tag", -1) == tag)) return j;
    }
    return nullptr;
}

// The video view's save is the movie as the tools make it: a screen recording's last frame
// keeps its 1/60 s and the movie its 3 s; sound that starts before the picture keeps every
// sample, its beep before the picture too, in step. A movie none of whose frames decodes is
// an unreadable source: "onLoaded" says why, and a save of it is refused with that.
TEST_F(AppVideo, ASaveKeepsTheMoviesLengthAndSoundAndAPictureThatDoesNotDecodeIsRefused) {
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    ASSERT_TRUE(zavtest::makeScreenRecording(dir + "/screen.mp4"));
    ASSERT_TRUE(zavtest::makeEarlySoundClip(dir + "/early.mp4"));
    ASSERT_TRUE(zavtest::writeWithDamagedSPS(dir + "/clip.mp4", dir + "/damaged.mp4"));
    auto mount = [&](int tag, const std::string& file) {
        return "{\"mount\": \"DERURUdaza\", \"tag\": " + std::to_string(tag) +
               ", \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" + dir + "/" + file +
               "\", \"play\": true, \"onLoaded\": true}}\n";
    };
    auto save = [&](int tag, const std::string& id) {
        return "{\"command\": \"saveToNative\", \"args\": [" + std::to_string(tag) + ", \"file://" + dir + "/" + id +
               ".mp4\"], \"id\": \"" + id + "\"}\n";
    };
    auto waitFor = [&](const std::string& what) { return "{\"wait\": " + what + ", \"timeout\": " + wait + "}\n"; };
    std::ofstream(dir + "/main.jsbundle")
        << mount(1, "screen.mp4") + mount(2, "early.mp4") + mount(3, "damaged.mp4") + "{\"advance\": 0.5}\n" +
               waitFor("{\"event\": \"onLoaded\", \"tag\": 1}") + waitFor("{\"event\": \"onLoaded\", \"tag\": 2}") +
               waitFor("{\"event\": \"onLoaded\", \"tag\": 3}") + save(1, "s1") + save(2, "s2") + save(3, "s3") +
               waitFor("{\"promise\": \"s1\"}") + waitFor("{\"promise\": \"s2\"}") + waitFor("{\"promise\": \"s3\"}");
    const zavtest::ProcessResult r = zavtest::runTool(
        "zav-app", {"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp", "--manual-clock"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* id : {"s1", "s2"})
        EXPECT_TRUE(printed(r.out, "promise", id).contains("resolve")) << id << ": " << r.out;

    const nlohmann::json screen = zavtest::probe(dir + "/s1.mp4");
    EXPECT_NEAR(zavtest::formatDuration(screen), 3.0, 0.005);
    const auto video = zavtest::streamsOfType(screen, "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_NEAR(std::stod(video[0].value("duration", "0")), 3.0, 0.005);

    const nlohmann::json early = zavtest::probe(dir + "/s2.mp4");
    EXPECT_NEAR(zavtest::formatDuration(early), 2.5, 0.005);
    const auto sound = zavtest::streamsOfType(early, "audio");
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_NEAR(std::stod(sound[0].value("start_time", "-1")), 0.0, 0.03);
    const std::vector<double> onsets = zavtest::soundOnsets(dir + "/s2.mp4");
    ASSERT_EQ(onsets.size(), 2u);
    EXPECT_NEAR(onsets[0], 0.2, 0.01);
    EXPECT_NEAR(onsets[1], 1.5, 0.01);

    const std::string why = "no frame of the video could be decoded (the video track 1 of " + dir + "/damaged.mp4)";
    const nlohmann::json loaded = printed(r.out, "event", "onLoaded", 3);
    EXPECT_NE(loaded["payload"].value("error", "").find(why), std::string::npos) << loaded;
    const nlohmann::json refused = printed(r.out, "promise", "s3");
    ASSERT_TRUE(refused.contains("reject")) << r.out;
    EXPECT_NE(refused["reject"].value("message", "").find(why), std::string::npos) << refused;
    EXPECT_FALSE(fs::exists(dir + "/s3.mp4"));
}

// A save's cache lives in a private directory inside the app's --tmp directory (never
// in $TMPDIR), and nothing of it is left there once the app has ended.
TEST_F(AppVideo, ASavesTemporariesStayInsideTheTemporaryDirectoryAndGo) {
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    fs::create_directories(dir + "/tmpbase");
    std::ofstream(dir + "/main.jsbundle")
        << "{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" +
               dir + "/clip.mp4\", \"play\": true, \"onLoaded\": true}}\n"
               "{\"advance\": 0.5}\n"
               "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n"
               "{\"command\": \"saveToNative\", \"args\": [1, \"file://" + dir + "/saved.mp4\"], \"id\": \"s1\"}\n"
               "{\"wait\": {\"promise\": \"s1\"}, \"timeout\": " + wait + "}\n";
    zavtest::ProcessOptions options;
    options.env = {{"TMPDIR", dir + "/tmpbase"}};
    const zavtest::ProcessResult r = zavtest::runTool(
        "zav-app", {"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp", "--manual-clock"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"promise\":\"s1\",\"resolve\":\"file://" + dir + "/saved.mp4\"}"), std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir + "/saved.mp4"));
    EXPECT_TRUE(fs::is_empty(dir + "/tmpbase"));
    EXPECT_TRUE(fs::is_empty(dir + "/tmp"));
}

// A save whose temporary directory is full (a small tmpfs in a private mount namespace,
// filled up) is rejected with the disk's reason, and nothing of it is left there.
TEST_F(AppVideo, ASaveOnAFullTemporaryDirectoryIsRejectedWithTheCause) {
    int status = std::system(("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs \"" + dir + "/tmp\"' 2>/dev/null").c_str());
    if (status != 0) GTEST_SKIP() << "no private mount namespace with a tmpfs here";
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    std::ofstream(dir + "/main.jsbundle")
        << "{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" +
               dir + "/clip.mp4\", \"play\": true, \"onLoaded\": true}}\n"
               "{\"advance\": 0.5}\n"
               "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n"
               "{\"command\": \"saveToNative\", \"args\": [1, \"file://" + dir + "/saved.mp4\"], \"id\": \"s1\"}\n"
               "{\"wait\": {\"promise\": \"s1\"}, \"timeout\": " + wait + "}\n";
    const std::string tmp = "'" + dir + "/tmp'";
    const std::string script = "mount -t tmpfs -o size=64k tmpfs " + tmp + " && dd if=/dev/zero of=" + tmp +
                               "/full bs=1k count=128 2>/dev/null; " + zavtest::toolPath("zav-app") + " --bundle '" +
                               dir + "' --caches '" + dir + "/caches' --tmp " + tmp + " --manual-clock 2>'" + dir +
                               "/err'; echo left:; ls -A " + tmp;
    zavtest::ProcessOptions options;
    options.limit = 2 * zavtest::kEventWait;
    const zavtest::ProcessResult r = zavtest::runProcess("/usr/bin/unshare", {"-rm", "sh", "-c", script}, options);
    const std::string err = zavtest::readWholeFile(dir + "/err");
    EXPECT_NE(r.out.find("{\"promise\":\"s1\",\"reject\""), std::string::npos) << r.out << err;
    EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out << err;
    // Only the filler is left in the temporary directory, and nothing at the target.
    const size_t left = r.out.rfind("left:\n");
    ASSERT_NE(left, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(left), "left:\nfull\n");
    EXPECT_FALSE(fs::exists(dir + "/saved.mp4"));
}

// A stop of the app while a save is being written, and what it leaves: the signal; the
// shell command whose output, once not empty, says the save is writing (the shell sends the
// signal then); the status the app ends with; and whether the app's temporary directory is
// empty when it ends or only once the app next runs with it.
struct MidSaveStop {
    const char* signal;
    std::string (*writing)(const std::string& dir);
    int status;
    bool clearedByTheNextRun;
};

const MidSaveStop kStopsMidSave[] = {
    // SIGTERM: the app removes its private directory as it ends.
    {"TERM", [](const std::string& dir) { return "find '" + dir + "/tmp' -type f"; }, 143, false},
    // SIGKILL: once the app holds a file it writes under the directory open.
    {"KILL",
     [](const std::string& dir) {
         return "ls -l /proc/$pid/fd 2>/dev/null | grep -e '" + dir + "/tmp/.*(deleted)' -e '" + dir + "/tmp/.*zavtmp'";
     },
     137, true},
};

const MidSaveStop& stopMidSave(const std::string& signal) {
    for (const MidSaveStop& stop : kStopsMidSave)
        if (signal == stop.signal) return stop;
    throw std::invalid_argument("no stop by SIG" + signal);
}

// Runs a save of a long movie over a file at the target and stops the app with the stop's
// signal once the save writes: the movie in the making leaves nothing beside the target, what
// was there stays, and the temporary directory is empty (at once, or after the next run).
void expectAStopMidSaveLeavesNothing(const std::string& dir, const MidSaveStop& stop) {
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    // Long and hard to compress: the save lasts while the app is stopped.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30 -t 6 -vf noise=alls=60:allf=t "
                           "-c:v libx264 -preset ultrafast -crf 10 '" + dir + "/long.mp4'").c_str()),
              0);
    fs::create_directories(dir + "/out");
    std::ofstream(dir + "/out/saved.mp4") << "kept";
    std::ofstream(dir + "/main.jsbundle")
        << "{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" +
               dir + "/long.mp4\", \"play\": true, \"onLoaded\": true}}\n"
               "{\"advance\": 0.5}\n"
               "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n"
               "{\"command\": \"saveToNative\", \"args\": [1, \"file://" + dir + "/out/saved.mp4\"], \"id\": \"s1\"}\n"
               "{\"wait\": {\"promise\": \"s1\"}, \"timeout\": " + wait + "}\n";
    // The app runs in the background of a shell that signals it once the save writes (polled
    // for 60 s at most), and tells its status.
    const std::string app = zavtest::toolPath("zav-app") + " --bundle '" + dir + "' --caches '" + dir +
                            "/caches' --tmp '" + dir + "/tmp' --manual-clock >/dev/null 2>'" + dir + "/err'";
    const std::string script = app + " & pid=$!; i=0; while [ $i -lt 6000 ] && [ -z \"$(" + stop.writing(dir) +
                               ")\" ]; do sleep 0.01; i=$((i+1)); done; "
                               "[ $i -lt 6000 ] && echo seen; kill -" + stop.signal + " $pid; wait $pid; echo status=$?";
    zavtest::ProcessOptions options;
    options.limit = 2 * zavtest::kEventWait;
    zavtest::ProcessResult r = zavtest::runProcess("/bin/sh", {"-c", script}, options);
    EXPECT_EQ(r.out, "seen\nstatus=" + std::to_string(stop.status) + "\n") << zavtest::readWholeFile(dir + "/err");
    if (!stop.clearedByTheNextRun) {
        EXPECT_TRUE(fs::is_empty(dir + "/tmp"));
    }
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir + "/out")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"saved.mp4"});
    EXPECT_EQ(zavtest::readWholeFile(dir + "/out/saved.mp4"), "kept");
    if (!stop.clearedByTheNextRun) return;

    // The next run with the same temporary directory clears it.
    std::ofstream(dir + "/main.jsbundle", std::ios::trunc) << "{\"sleep\": 0}\n";
    r = zavtest::runTool("zav-app", {"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_empty(dir + "/tmp"));
}

// SIGTERM while a save is being written: the app's private directory and the movie in
// the making go with it, and what was at the target stays.
TEST_F(AppVideo, TerminationMidSaveLeavesNothing) { expectAStopMidSaveLeavesNothing(dir, stopMidSave("TERM")); }

// SIGKILL while a save is being written (nothing can catch it): the movie in the
// making leaves nothing beside the target, what was there stays, and what is left in
// the temporary directory (the killed app's private directory) goes when the app next
// runs with it.
TEST_F(AppVideo, AKillMidSaveLeavesNothingTheNextRunDoesNotClear) {
    expectAStopMidSaveLeavesNothing(dir, stopMidSave("KILL"));
}

}  // namespace
