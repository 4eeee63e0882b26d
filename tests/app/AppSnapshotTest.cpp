// zav-app as a process: a snapshot waits (up to its timeout) until the view has drawn what it
// was last given (a movie, a look), so that a script needs no sleep, and says at once why
// when the view cannot show it; a full-HD movie is drawn on two cores kept busy beside the
// app, without its output being made again.

#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/image/zavImageIO.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

namespace fs = std::filesystem;

namespace {

class AppSnapshots : public ::testing::Test {
protected:
    void ffmpeg(const std::string& arguments) {
        ASSERT_EQ(std::system(("ffmpeg -v error -y " + arguments).c_str()), 0) << arguments;
    }
    // The pixel at the centre of a snapshot (RGBA); empty when it cannot be read.
    std::vector<int> centre(const std::string& name, int* width = nullptr) {
        platform::RGBAImage shot;
        if (!platform::decodeImageFile(dir + "/" + name, shot, nullptr)) return {};
        if (width) *width = shot.width;
        const size_t at = (static_cast<size_t>(shot.height / 2) * shot.width + shot.width / 2) * 4;
        return {shot.pixels[at], shot.pixels[at + 1], shot.pixels[at + 2], shot.pixels[at + 3]};
    }
    std::vector<std::string> appArgs() const {
        return {"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp"};
    }
    std::string wait() const { return std::to_string(zavtest::kEventWait.count()); }

    zavtest::TempDir scratch{"zav-app-snapshots"};
    const std::string dir = scratch.path();
};

TEST_F(AppSnapshots, ASnapshotWaitsForTheMoviesFirstFrameAndForALookAndRefusesAFailedSourceAtOnce) {
    ffmpeg("-f lavfi -i color=c=0x3060C0:s=64x48:r=30:d=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + dir +
           "/clip.mp4'");
    std::ofstream(dir + "/main.jsbundle")
        << "{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" + dir +
               "/clip.mp4\", \"play\": true}}\n"
               "{\"snapshot\": 1, \"path\": \"" + dir + "/first.png\", \"timeout\": " + wait() + "}\n"
               "{\"props\": {\"attr\": {\"filter\": \"@adjust saturation 0\", \"intensity\": 1}}, \"tag\": 1}\n"
               "{\"snapshot\": 1, \"path\": \"" + dir + "/grey.png\", \"timeout\": " + wait() + "}\n"
               "{\"mount\": \"DERURUdaza\", \"tag\": 2, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" +
               dir + "/missing.mp4\"}}\n"
               "{\"snapshot\": 2, \"path\": \"" + dir + "/none.png\", \"timeout\": 3600}\n";
    zavtest::ProcessOptions options;
    options.limit = 2 * zavtest::kEventWait;
    const zavtest::ProcessResult r = zavtest::runTool("zav-app", appArgs(), options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    // The movie's own colour, then the same frame without its colour.
    int width = 0;
    const std::vector<int> first = centre("first.png", &width), grey = centre("grey.png");
    ASSERT_EQ(first.size(), 4u) << r.err;
    EXPECT_EQ(width, 32);
    EXPECT_NEAR(first[0], 0x30, 12);
    EXPECT_NEAR(first[1], 0x60, 12);
    EXPECT_NEAR(first[2], 0xC0, 12);
    EXPECT_EQ(first[3], 255);
    ASSERT_EQ(grey.size(), 4u) << r.err;
    EXPECT_NEAR(grey[0], grey[1], 4);
    EXPECT_NEAR(grey[1], grey[2], 4);
    EXPECT_GT(grey[0], first[0] + 20);  // the grey lies between the channels it mixes
    EXPECT_LT(grey[2], first[2] - 20);
    // A source that cannot be played: the snapshot says why instead of waiting its hour.
    EXPECT_NE(r.err.find("main.jsbundle: line 6: view 2 shows nothing: " + dir + "/missing.mp4 could not be played: "),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir + "/none.png"));
}

// The first two processors this test may run on, as taskset takes them ("0,1").
std::string twoCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string cores;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "0";
    for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            cores += (found++ ? "," : "") + std::to_string(cpu);
        }
    return cores.empty() ? "0" : cores;
}

// Real phone clips are full HD at several megabits a second. Pinned to two cores beside two
// busy loops, the app still starts the movie, draws it and snapshots it after its onLoaded,
// and the player does not take the slow start for a broken output.
TEST_F(AppSnapshots, AFullHDMovieIsDrawnOnTwoCoresBesideTwoBusyLoops) {
    ffmpeg("-f lavfi -i testsrc2=size=1920x1080:rate=30 -t 2 -vf noise=alls=12:allf=t -c:v libx264 -preset ultrafast "
           "-b:v 8M -pix_fmt yuv420p '" + dir + "/hd.mp4'");
    std::ofstream(dir + "/main.jsbundle")
        << "{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 160, 90], \"props\": {\"source\": \"file://" + dir +
               "/hd.mp4\", \"play\": true, \"onLoaded\": true, \"attr\": {\"filter\": \"@adjust saturation 1.2\", "
               "\"intensity\": 1}}}\n"
               "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait() + "}\n"
               "{\"snapshot\": 1, \"path\": \"" + dir + "/hd.png\", \"timeout\": " + wait() + "}\n";
    std::string app = "'" + zavtest::toolPath("zav-app") + "' -v";  // -v: the player's log, read below
    for (const std::string& arg : appArgs()) app += " '" + arg + "'";
    // The busy loops end with the shell: they stop once it is gone, killed or not.
    const std::string cores = twoCores();
    const std::string busy = "taskset -c " + cores + " sh -c 'while kill -0 $PPID 2>/dev/null; do :; done' & ";
    const std::string script = busy + "b1=$!; " + busy + "b2=$!; taskset -c " + cores + " " + app +
                               "; status=$?; kill $b1 $b2; wait $b1 $b2 2>/dev/null; exit $status";
    zavtest::ProcessOptions options;
    options.limit = 3 * zavtest::kEventWait;
    const zavtest::ProcessResult r = zavtest::runProcess("/bin/sh", {"-c", script}, options);
    EXPECT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("The output is broken"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Video loading failed"), std::string::npos) << r.err;
    int width = 0;
    const std::vector<int> shown = centre("hd.png", &width);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(shown[3], 255);
    EXPECT_GT(shown[0] + shown[1] + shown[2], 60) << "a frame of the movie, not an empty view";
}

}  // namespace
