// zav-app as a process: the bundle's script, its output lines and its exit status.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

namespace fs = std::filesystem;

namespace {

using AppOutcome = zavtest::ProcessResult;

AppOutcome runApp(const std::vector<std::string>& args, const zavtest::ProcessOptions& options = {}) {
    return zavtest::runTool("zav-app", args, options);
}

class AppRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir + "/assets");
        fs::create_directories(dir + "/caches");
        fs::create_directories(dir + "/tmp");
        platform::RGBAImage img;
        img.width = 32;
        img.height = 24;
        img.pixels = zavtest::solidImage(32, 24, 100, 150, 200);
        std::vector<uint8_t> png;
        ASSERT_TRUE(platform::encodePNG(img, png, nullptr));
        ASSERT_TRUE(platform::writeFileAtomically(dir + "/photo.png", png, nullptr));
    }
    AppOutcome runScript(const std::string& script, const zavtest::ProcessOptions& options = {}) {
        std::ofstream(dir + "/main.jsbundle") << script;
        return runApp({"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp"}, options);
    }
    zavtest::TempDir tmp{"zav-app-bundle"};
    std::string dir = tmp.path();
};

TEST_F(AppRun, ScriptRunsAndReportsEventsAndPromises) {
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    const AppOutcome r = runScript(
        "{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" + dir +
        "/photo.png\", \"onLoaded\": true}}\n"
        "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n"
        "{\"sleep\": 0.2}\n"
        "{\"snapshot\": 1, \"path\": \"" + dir + "/view.png\"}\n"
        "{\"command\": \"saveToNative\", \"args\": [1, \"" + dir + "/shown.jpg\"], \"id\": \"p1\"}\n"
        "{\"wait\": {\"promise\": \"p1\"}, \"timeout\": " + wait + "}\n"
        "{\"command\": \"saveToNative\", \"module\": \"RIZIVOvedi\", \"args\": [5, \"" + dir + "/other.jpg\"], \"id\": \"p2\"}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"caches\":\"" + dir + "/caches\",\"tmp\":\"" + dir + "/tmp\"}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"event\":\"onLoaded\",\"payload\":null,\"tag\":1}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"promise\":\"p1\",\"resolve\":\"" + dir + "/shown.jpg\"}"), std::string::npos) << r.out;
    // A tag that names no view: the command rejects at once with the reason; nothing stays open.
    EXPECT_NE(r.out.find("{\"promise\":\"p2\",\"reject\":{\"code\":\"ERROR\",\"message\":\"saveToNative: Invalid "
                         "view returned from registry, expecting ZAVImage, got: (null)\"}}"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("pending"), std::string::npos) << r.out;
    platform::RGBAImage shot;
    ASSERT_TRUE(platform::decodeImageFile(dir + "/view.png", shot, nullptr));
    EXPECT_EQ(shot.width, 32);  // 16 points at twice the screen scale
    EXPECT_TRUE(fs::exists(dir + "/shown.jpg"));
}

// The image view's snapshot and save take every name a directory takes, the longest (255
// bytes) included, though what they write goes through a temporary of a longer name.
TEST_F(AppRun, TheLongestNamesAreTakenBySnapshotAndSave) {
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    const std::string shot = std::string(251, 's') + ".png", saved = std::string(251, 'j') + ".jpg";
    const AppOutcome r = runScript(
        "{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" + dir +
        "/photo.png\"}}\n"
        "{\"snapshot\": 1, \"path\": \"" + dir + "/" + shot + "\", \"timeout\": " + wait + "}\n"
        "{\"command\": \"saveToNative\", \"args\": [1, \"" + dir + "/" + saved + "\"], \"id\": \"p1\"}\n"
        "{\"wait\": {\"promise\": \"p1\"}, \"timeout\": " + wait + "}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"promise\":\"p1\",\"resolve\":\"" + dir + "/" + saved + "\"}"), std::string::npos) << r.out;
    platform::RGBAImage picture;
    EXPECT_TRUE(platform::decodeImageFile(dir + "/" + shot, picture, nullptr));
    EXPECT_TRUE(platform::decodeImageFile(dir + "/" + saved, picture, nullptr));
}

TEST_F(AppRun, ASaveStillRunningWhenTheScriptEndsIsCancelledAtOnceAndListed) {
    // Four minutes of movie, read at its own pace: the save is far from its end when the
    // script ends, and the app must not wait for it.
    const std::string make = "ffmpeg -v error -y -f lavfi -i color=c=gray:s=64x48:r=30:d=240 -c:v libx264 "
                             "-preset ultrafast -pix_fmt yuv420p '" + dir + "/long.mp4'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::ofstream(dir + "/first.mp4") << "kept";
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    zavtest::ProcessOptions options;
    options.limit = std::chrono::seconds(60);
    const AppOutcome r = runScript(
        "{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" + dir +
            "/long.mp4\", \"onLoaded\": true, \"onLoading\": true}}\n"
            "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n"
            "{\"command\": \"saveToNative\", \"args\": [1, \"file://" + dir + "/first.mp4\"], \"id\": \"s1\"}\n"
            // Progress means the save is reading.
            "{\"wait\": {\"event\": \"onLoading\", \"tag\": 1}, \"timeout\": " + wait + "}\n",
        options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"pending\":[\"s1\"]}"), std::string::npos) << r.out;
    EXPECT_EQ(zavtest::readWholeFile(dir + "/first.mp4"), "kept");
    EXPECT_TRUE(fs::is_empty(dir + "/tmp")) << r.err;
}

TEST_F(AppRun, BadScriptsFailWithAReason) {
    struct Case {
        std::string script, reason;
    } cases[] = {
        {"{\"mount\": \"NoSuchView\", \"tag\": 1}\n", "line 1: unknown view NoSuchView"},
        {"{\"sleep\": 0}\nthis is not json\n", "line 2: malformed JSON"},
        {"{\"wait\": {\"event\": \"onLoaded\"}, \"timeout\": 0.05}\n", "line 1: timed out"},
        // A promise that no command was given is never answered: refused at once, not waited for.
        {"{\"wait\": {\"promise\": \"never\"}, \"timeout\": 86400}\n",
         "line 1: wait: no command was given the promise id \"never\""},
        {"{\"dance\": 1}\n", "line 1: unknown action"},
    };
    for (const Case& c : cases) {
        const AppOutcome r = runScript(c.script);
        EXPECT_NE(r.status, 0) << c.script;
        EXPECT_NE(r.err.find("zav-app: " + dir + "/main.jsbundle: " + c.reason), std::string::npos) << r.err;
    }
    fs::remove(dir + "/main.jsbundle");
    const AppOutcome none = runApp({"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp"});
    EXPECT_NE(none.status, 0);
    EXPECT_NE(none.err.find("no main.jsbundle"), std::string::npos) << none.err;
    EXPECT_EQ(runApp({"--bogus"}).status, 1);
    const AppOutcome help = runApp({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: zav-app", 0), 0u) << help.out;
    // Without --bundle the bundle is the current folder, and the help says so.
    EXPECT_NE(help.out.find("DIR is the current folder unless --bundle names one"), std::string::npos) << help.out;
}

// A look over the limits (more than 128 steps, longer than 32 KB) is refused as zav-filter
// refuses it, with the same reason, in a note of the app's own without -v; the view keeps the
// look it had: its snapshot and its save are still through it.
TEST_F(AppRun, ALookOverTheLimitsIsNotedAndTheViewKeepsItsLook) {
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    std::string steps;
    for (int k = 0; k < 129; ++k) steps += "@adjust exposure -2 ";
    const std::string longLook = "@adjust exposure -2" + std::string(40000, ' ');
    auto props = [](const std::string& filter) {
        return "{\"props\": {\"attr\": {\"filter\": \"" + filter + "\", \"intensity\": 1}}, \"tag\": 1}\n";
    };
    const AppOutcome r = runScript(
        "{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"file://" +
        dir + "/photo.png\", \"onLoaded\": true, \"attr\": {\"filter\": \"@adjust exposure -1\", \"intensity\": 1}}}\n"
        "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n" + props(steps) +
        props(longLook) + "{\"snapshot\": 1, \"path\": \"" + dir + "/kept.png\", \"timeout\": " + wait + "}\n" +
        "{\"command\": \"saveToNative\", \"args\": [1, \"" + dir + "/kept.jpg\"], \"id\": \"save\"}\n"
        "{\"wait\": {\"promise\": \"save\"}, \"timeout\": " + wait + "}\n");
    ASSERT_EQ(r.status, 0) << r.err;
    auto note = [](const std::string& why) {
        return "zav-app: note: view 1 (RIZIVOvedi): its attr \"filter\" is refused: " + why +
               "; the view keeps the look it had\n";
    };
    EXPECT_EQ(r.err, note("the look has 129 steps, more than 128") + note("the look is longer than 32768 bytes"));
    // "@adjust exposure -1" halves each channel of (100, 150, 200).
    for (const char* name : {"/kept.png", "/kept.jpg"}) {
        const std::vector<int> shown = zavtest::centrePixel(dir + name);
        ASSERT_EQ(shown.size(), 4u) << name;
        EXPECT_NEAR(shown[0], 50, 3) << name;
        EXPECT_NEAR(shown[1], 75, 3) << name;
        EXPECT_NEAR(shown[2], 100, 3) << name;
    }
}

// A view's intensity is 0 until given, so a filter set without one does not show: the app
// says so in one note a view (an intensity given, even 0, or an effect alone needs none).
TEST_F(AppRun, AFilterSetWithoutAnIntensityIsNotedOnceAView) {
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    auto mount = [&](int tag, const std::string& view, const std::string& rest) {
        return "{\"mount\": \"" + view + "\", \"tag\": " + std::to_string(tag) + ", \"frame\": [0, 0, 16, 12], " +
               "\"props\": {" + rest + "}}\n";
    };
    auto snapshot = [&](const std::string& name) {
        return "{\"snapshot\": 1, \"path\": \"" + dir + "/" + name + "\", \"timeout\": " + wait + "}\n";
    };
    const AppOutcome r = runScript(
        mount(1, "RIZIVOvedi", "\"source\": \"file://" + dir + "/photo.png\", \"onLoaded\": true, " +
                                   "\"attr\": {\"filter\": \"@adjust exposure -2\"}") +
        "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n" + snapshot("hidden.png") +
        "{\"props\": {\"attr\": {\"filter\": \"@adjust exposure -1\"}}, \"tag\": 1}\n" +
        "{\"props\": {\"attr\": {\"intensity\": 1}}, \"tag\": 1}\n" + snapshot("shown.png") +
        mount(2, "RIZIVOvedi", "\"attr\": {\"filter\": \"@adjust exposure -2\", \"intensity\": 0}") +
        mount(3, "DEZODUvozoz", "\"attr\": {\"filter\": \"@adjust exposure -2\"}") + "{\"unmount\": 3}\n" +
        mount(4, "DERURUdaza", "\"attr\": {\"filter\": \"@adjust exposure -2\"}") +
        "{\"props\": {\"attr\": {\"filter\": \"@adjust exposure -3\"}}, \"tag\": 4}\n" +
        mount(5, "RIZIVOvedi", "\"attr\": {\"effect\": \"@adjust exposure -2\"}"));
    ASSERT_EQ(r.status, 0) << r.err;
    auto note = [](int tag, const std::string& view) {
        return "zav-app: note: view " + std::to_string(tag) + " (" + view +
               "): its attr \"filter\" is set but no \"intensity\" was given, so the filter does not show (a view's "
               "intensity is 0 until given; \"intensity\": 1 shows the filter fully)\n";
    };
    EXPECT_EQ(r.err, note(1, "RIZIVOvedi") + note(3, "DEZODUvozoz") + note(4, "DERURUdaza"));
    // What the note says: without an intensity the picture is shown as it is; with one, filtered.
    const std::vector<int> hidden = zavtest::centrePixel(dir + "/hidden.png");
    ASSERT_EQ(hidden.size(), 4u);
    EXPECT_NEAR(hidden[0], 100, 2);
    EXPECT_NEAR(hidden[1], 150, 2);
    EXPECT_NEAR(hidden[2], 200, 2);
    const std::vector<int> shown = zavtest::centrePixel(dir + "/shown.png");
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_NEAR(shown[0], 50, 2);
    EXPECT_NEAR(shown[1], 75, 2);
    EXPECT_NEAR(shown[2], 100, 2);
}

// Standard error carries the app's own lines: nothing in a run that goes well, the one-line
// reason of one that fails. The engine's, the views' and FFmpeg's log come only with -v.
TEST_F(AppRun, StderrCarriesTheAppsOwnLinesAndTheLogOnlyWithV) {
    std::ofstream(dir + "/damaged.mp4") << std::string("\0\0\0\x18" "ftypmp42", 12) << std::string(2000, 'x');
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    const std::string image = "{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": "
                              "\"file://" + dir + "/photo.png\", \"onLoaded\": true, \"attr\": {\"filter\": "
                              "\"@adjust exposure -1\", \"intensity\": 1}}}\n"
                              "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n"
                              "{\"snapshot\": 1, \"path\": \"" + dir + "/shot.png\", \"timeout\": " + wait + "}\n";
    struct Case {
        std::string name, script;
        int status;
        std::string ownLines;                // all of stderr without -v
        std::vector<std::string> withV;      // what -v adds (besides the own lines)
    } cases[] = {
        {"a run that goes well", image + "{\"unmount\": 1}\n", 0, "",
         {"cloud backend: configured", "init ZAVImage view"}},
        {"a movie that cannot be played",
         "{\"mount\": \"DERURUdaza\", \"tag\": 2, \"frame\": [0, 0, 16, 12], \"props\": {\"source\": \"" + dir +
             "/damaged.mp4\", \"onLoaded\": true, \"attr\": {\"filter\": \"@adjust exposure -1\", \"intensity\": 1}}}\n"
             "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 2}, \"timeout\": " + wait + "}\n",
         0, "", {"moov atom not found", "❌❌❌", "play video failed: " + dir + "/damaged.mp4: "}},
        {"a property of the wrong type", image + "{\"props\": {\"attr\": {\"filter\": 5}}, \"tag\": 1}\n", 1,
         "zav-app: " + dir + "/main.jsbundle: line 4: property attr: \"filter\" must be a string, got 5\n",
         {"❌❌❌", "zavHost.cpp:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir + "/main.jsbundle") << c.script;
        std::vector<std::string> args{"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp"};
        const AppOutcome quiet = runApp(args);
        EXPECT_EQ(quiet.status, c.status);
        EXPECT_EQ(quiet.err, c.ownLines);
        args.insert(args.begin(), "-v");
        const AppOutcome verbose = runApp(args);
        EXPECT_EQ(verbose.status, c.status);
        EXPECT_EQ(verbose.out, quiet.out);
        if (!c.ownLines.empty()) {
            EXPECT_NE(verbose.err.find(c.ownLines), std::string::npos) << verbose.err;
        }
        for (const std::string& line : c.withV) EXPECT_NE(verbose.err.find(line), std::string::npos) << verbose.err;
    }
}

// Actions that cannot end well are refused at once with the reason: a mount past the
// live-view limit, a negative timeout, a capture with no camera to capture from.
TEST_F(AppRun, ActionsBeyondTheLimitsAreRefusedAtOnce) {
    std::string mounts;
    for (int tag = 1; tag <= 64; ++tag)
        mounts += "{\"mount\": \"RIZIVOvedi\", \"tag\": " + std::to_string(tag) + ", \"frame\": [0, 0, 4, 4]}\n";
    struct Case {
        std::string script;
        std::vector<std::string> options;
        std::string reason;
    } cases[] = {
        // Once one is unmounted another may come, but not one more.
        {mounts + "{\"unmount\": 3}\n{\"mount\": \"DERURUdaza\", \"tag\": 65}\n{\"mount\": \"DERURUdaza\", \"tag\": 66}\n",
         {}, "line 67: at most 64 views can be mounted at once"},
        {"{\"wait\": {\"promise\": \"x\"}, \"timeout\": -1}\n", {}, "line 1: timeout must be a number of seconds, 0 or more"},
        {"{\"snapshot\": 1, \"path\": \"" + dir + "/s.png\", \"timeout\": -0.5}\n", {},
         "line 1: timeout must be a number of seconds, 0 or more"},
        // A real-time camera delivers its own frames; in stepped mode there must be a camera.
        {"{\"capture\": {\"frames\": 2}, \"timeout\": 3600}\n", {}, "line 1: capture needs the stepped capture mode"},
        {"{\"capture\": {\"frames\": 2}, \"timeout\": 3600}\n", {"--capture-mode", "stepped"},
         "line 1: capture: no camera view is mounted"},
        {"{\"mount\": \"DEZODUvozoz\", \"tag\": 1, \"frame\": [0, 0, 40, 50], \"props\": {\"onInit\": true}}\n"
         "{\"wait\": {\"event\": \"onInit\", \"tag\": 1}, \"timeout\": " + std::to_string(zavtest::kEventWait.count()) +
             "}\n{\"unmount\": 1}\n"
         "{\"capture\": {\"frames\": 2}, \"timeout\": 3600}\n",
         {"--capture-mode", "stepped"}, "line 4: capture: no camera view is mounted"},
    };
    zavtest::ProcessOptions options;
    options.limit = 2 * zavtest::kEventWait;  // far less than the hour a capture may wait
    for (const Case& c : cases) {
        std::ofstream(dir + "/main.jsbundle") << c.script;
        std::vector<std::string> args{"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const AppOutcome r = runApp(args, options);
        SCOPED_TRACE(c.reason);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("main.jsbundle: " + c.reason), std::string::npos) << r.err;
    }
}

}  // namespace
