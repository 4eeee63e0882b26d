// zav-app as a process: camera takes still in flight when their view goes, by an unmount on
// the very next line or by the end of the script. Each photo and each recording's end is
// answered by its "onTaken" (a photo written, a movie in place, or why not) before the view
// goes, and the app ends with its exit status, never on a signal, under a 2 GB address-space
// limit too. Each script runs five times, on both clocks: the real clock with the camera in
// real time, the manual clock with the camera's frames stepped.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/host/zavHost.h"
#include "platform/image/zavImageIO.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

namespace fs = std::filesystem;
using platform::Json;

namespace {

class AppCameraTakes : public ::testing::Test {
protected:
    void SetUp() override {
        // Small frames and stills: the takes are quick, and still in flight on the next line.
        std::ofstream(dir + "/capture.json")
            << R"({"devices": [{"id": "cam", "position": 1, "presets": {"photo": {"video": [160, 120],)"
            << R"( "still": [640, 480]}}}]})";
    }

    // The lines that mount camera view `tag` and let it show its first frames.
    std::string mount(int tag, bool manual) const {
        const std::string t = std::to_string(tag);
        return "{\"mount\": \"DEZODUvozoz\", \"tag\": " + t +
               ", \"frame\": [0, 0, 40, 30], \"props\": {\"type\": \"video\", \"onTaken\": true}}\n" +
               (manual ? "{\"capture\": {\"frames\": 2}}\n" : "") + "{\"snapshot\": " + t + ", \"path\": \"" + dir +
               "/preview.png\", \"timeout\": " + std::to_string(zavtest::kEventWait.count()) + "}\n";
    }
    static std::string take(int tag, const std::string& params) {
        return "{\"command\": \"take\", \"args\": [" + std::to_string(tag) + ", " + params + "], \"id\": \"t\"}\n";
    }
    // Starts a recording, lets some frames into it and stops it (the last line).
    static std::string record(int tag, bool manual) {
        return take(tag, R"({"type": "video"})") + "{\"wait\": {\"event\": \"onTaken\", \"tag\": " + std::to_string(tag) +
               "}, \"timeout\": " + std::to_string(zavtest::kEventWait.count()) + "}\n" +
               (manual ? "{\"capture\": {\"frames\": 3}}\n" : "{\"sleep\": 0.3}\n") + take(tag, R"({"type": "video"})");
    }

    struct Answers {
        zavtest::ProcessResult process;
        std::map<int, std::vector<Json>> taken;  // the "onTaken" payloads by tag
    };
    Answers run(const std::string& script, int round) {
        const bool manual = round % 2 == 1;
        const std::string runDir = dir + "/run" + std::to_string(round);
        fs::create_directories(runDir);
        std::ofstream(runDir + "/main.jsbundle") << script;
        std::vector<std::string> args{"--bundle", runDir, "--caches", runDir + "/caches", "--tmp", runDir + "/tmp",
                                      "--capture", dir + "/capture.json", "--capture-mode",
                                      manual ? "stepped" : "realtime"};
        if (manual) args.push_back("--manual-clock");
        zavtest::ProcessOptions options;
        options.limit = 4 * zavtest::kEventWait;
        if (zavtest::kAddressSpaceLimitsApply) options.addressSpaceLimitBytes = zavtest::kTwoGBAddressSpace;
        Answers a;
        a.process = zavtest::runTool("zav-app", args, options);
        std::istringstream out(a.process.out);
        std::string line;
        std::getline(out, line);  // the directories
        while (std::getline(out, line)) {
            const Json j = Json::parse(line, nullptr, false);
            if (j.is_object() && j.value("event", "") == "onTaken") a.taken[j.value("tag", 0)].push_back(j["payload"]);
        }
        return a;
    }

    // A photo's answer: a JPEG that is there, or a reason.
    static void expectPhotoAnswer(const Json& answer, const std::string& where) {
        EXPECT_EQ(answer.value("type", ""), "photo") << where << ": " << answer;
        if (answer.contains("error")) {
            EXPECT_FALSE(answer.value("error", "").empty()) << where;
            return;
        }
        const std::string uri = answer.value("uri", "");
        ASSERT_EQ(uri.rfind("file://", 0), 0u) << where << ": " << answer;
        platform::RGBAImage picture;
        EXPECT_TRUE(platform::decodeImageFile(uri.substr(7), picture, nullptr)) << where << ": " << uri;
    }
    // A recording's end: its movie, there.
    static void expectMovieAnswer(const Json& answer, const std::string& where) {
        ASSERT_TRUE(answer.contains("uri")) << where << ": " << answer;
        const std::string movie = answer["uri"].get<std::string>().substr(7);
        const std::string bytes = zavtest::readWholeFile(movie);
        EXPECT_TRUE(bytes.size() > 8 && bytes.compare(4, 4, "ftyp") == 0) << where << ": " << movie;
    }
    static std::string told(const Answers& a) {
        return "status " + std::to_string(a.process.status) + (a.process.status < 0 ? " (a signal)" : "") +
               "\nstdout:\n" + a.process.out + "stderr (end):\n" +
               a.process.err.substr(a.process.err.size() > 1500 ? a.process.err.size() - 1500 : 0);
    }

    zavtest::TempDir scratch{"zav-app-takes"};
    const std::string dir = scratch.path();
};

// Photos (made from the still or, silent, from the preview) and a recording's end, each
// followed at once by the unmount of their view.
TEST_F(AppCameraTakes, TakesFollowedByAnUnmountAreAnsweredBeforeTheViewGoes) {
    for (int round = 0; round < 5; ++round) {
        const bool manual = round % 2 == 1;
        const std::string script = mount(1, manual) + take(1, R"({"type": "photo"})") +
                                   take(1, R"({"type": "photo", "silent": true})") + "{\"unmount\": 1}\n" +
                                   mount(2, manual) + take(2, R"({"type": "photo"})") + take(2, R"({"type": "photo"})") +
                                   "{\"unmount\": 2}\n" + mount(3, manual) + record(3, manual) + "{\"unmount\": 3}\n";
        Answers a = run(script, round);
        const std::string where = "round " + std::to_string(round);
        ASSERT_FALSE(a.process.timedOut) << where;
        ASSERT_EQ(a.process.status, 0) << where << ", " << told(a);
        for (int tag : {1, 2}) {
            ASSERT_EQ(a.taken[tag].size(), 2u) << where << ", view " << tag << ", " << told(a);
            for (const Json& answer : a.taken[tag]) expectPhotoAnswer(answer, where);
        }
        ASSERT_EQ(a.taken[3].size(), 2u) << where << ", " << told(a);
        EXPECT_EQ(a.taken[3][0], (Json{{"type", "video"}})) << where;
        expectMovieAnswer(a.taken[3][1], where);
    }
}

// The same takes as the script's last lines: the app answers them and ends.
TEST_F(AppCameraTakes, TakesAtTheEndOfTheScriptAreAnsweredAndTheAppEnds) {
    for (int round = 0; round < 5; ++round) {
        const bool manual = round % 2 == 1;
        const std::string script = mount(1, manual) + record(1, manual) + take(1, R"({"type": "photo"})") +
                                   take(1, R"({"type": "photo", "silent": true})") + take(1, R"({"type": "photo"})");
        Answers a = run(script, round);
        const std::string where = "round " + std::to_string(round);
        ASSERT_FALSE(a.process.timedOut) << where;
        ASSERT_EQ(a.process.status, 0) << where << ", " << told(a);
        const std::vector<Json>& taken = a.taken[1];
        ASSERT_EQ(taken.size(), 5u) << where << ", " << told(a);
        EXPECT_EQ(taken[0], (Json{{"type", "video"}})) << where;
        int photos = 0;
        for (size_t k = 1; k < taken.size(); ++k) {
            if (taken[k].value("type", "") == "video") {
                expectMovieAnswer(taken[k], where);
                continue;
            }
            expectPhotoAnswer(taken[k], where);
            ++photos;
        }
        EXPECT_EQ(photos, 3) << where;
    }
}

// The caches' "video.mp4" holds one recording: a second camera view's recording while the
// first one's runs is refused with why, not made over it. A recording still running when
// its view is unmounted, or when the script ends, is ended and its movie reported. Stepped,
// one frame delivered is drawn: the snapshot after it has a picture.
TEST_F(AppCameraTakes, RecordingsKeepTheirFileAndEndWithTheirViewOrTheScript) {
    for (int round = 0; round < 2; ++round) {
        const bool manual = round % 2 == 1;
        const std::string frames = manual ? "{\"capture\": {\"frames\": 3}}\n" : "{\"sleep\": 0.3}\n";
        auto waitTaken = [](int tag) {
            return "{\"wait\": {\"event\": \"onTaken\", \"tag\": " + std::to_string(tag) +
                   "}, \"timeout\": " + std::to_string(zavtest::kEventWait.count()) + "}\n";
        };
        const std::string script =
            "{\"mount\": \"DEZODUvozoz\", \"tag\": 1, \"frame\": [0, 0, 40, 30], \"props\": {\"type\": \"video\", "
            "\"onTaken\": true}}\n" +
            std::string(manual ? "{\"capture\": {\"frames\": 1}}\n" : "") + "{\"snapshot\": 1, \"path\": \"" + dir +
            "/first.png\", \"timeout\": " + std::to_string(zavtest::kEventWait.count()) + "}\n" + mount(2, manual) +
            take(1, R"({"type": "video"})") + waitTaken(1) + take(2, R"({"type": "video"})") + waitTaken(2) + frames +
            "{\"unmount\": 1}\n" + take(2, R"({"type": "video"})") + waitTaken(2) + frames;
        Answers a = run(script, round);
        const std::string where = "round " + std::to_string(round);
        ASSERT_FALSE(a.process.timedOut) << where;
        ASSERT_EQ(a.process.status, 0) << where << ", " << told(a);
        EXPECT_EQ(zavtest::centrePixel(dir + "/first.png").size(), 4u) << where;
        ASSERT_EQ(a.taken[1].size(), 2u) << where << ", " << told(a);
        EXPECT_EQ(a.taken[1][0], (Json{{"type", "video"}})) << where;
        expectMovieAnswer(a.taken[1][1], where);
        ASSERT_EQ(a.taken[2].size(), 3u) << where << ", " << told(a);
        EXPECT_NE(a.taken[2][0].value("error", "").find("another camera view is recording into " + dir + "/run" +
                                                         std::to_string(round) + "/caches/video.mp4"),
                  std::string::npos)
            << where << ": " << a.taken[2][0];
        EXPECT_EQ(a.taken[2][1], (Json{{"type", "video"}})) << where;
        expectMovieAnswer(a.taken[2][2], where);
    }
}

}  // namespace
