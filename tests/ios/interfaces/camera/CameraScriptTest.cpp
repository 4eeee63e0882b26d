// The camera view driven by a host script, as zav-app runs one.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/zavMovieTestSupport.h"
#include "platform/host/zavApplication.h"
#include "tests/support/zavCaptureTestSupport.h"
#include "ios/src/zavDEZODUvozozManager.h"
#include "platform/host/zavHostScript.h"
#include "platform/dispatch/zavMainLoop.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Sets up a stepped capture registry and temporary caches and tmp directories for the host to
// write into.
TEST(CameraScript, ScriptedRecordingKeepsEveryCapturedFrameAndLeavesNothingPending) {
    zavtest::RegistryScope scope(CaptureMode::Stepped);
    zavtest::TempDir dir;
    fs::create_directories(dir.file("caches"));
    fs::create_directories(dir.file("tmp"));
    ApplicationSettings settings;
    settings.cachesDir = dir.file("caches");
    settings.temporaryDir = dir.file("tmp");
    // The settings are installed before the host and the view exist, so the recording's movie
    // lands under caches, where it is read back later.
    setApplicationSettings(settings);

    const int n = 30;
    std::vector<std::string> printed;
    // The host's output callback is built before the script exists, so it forwards through this
    // pointer. The pointer is cleared again before the script goes out of scope, and output
    // produced after that is dropped.
    HostScript* running = nullptr;
    {
        Host host([&](const Json& line) {
            if (running) running->onOutput(line);
        });
        host.registerViewManager(std::make_shared<ZAV::DEZODUvozozManager>());
        HostScript script(host, [&](const std::string& line) { printed.push_back(line); });
        running = &script;
        // A full-size recording (1080 x 1440) of frames given as fast as they are taken.
        const std::vector<std::string> lines = {
            R"({"mount": "DEZODUvozoz", "tag": 1, "frame": [0, 0, 390, 520], "props": {"device": {"id": "back"}, "type": "video", "onInit": true, "onTaken": true}})",
            R"({"wait": {"event": "onInit", "tag": 1}, "timeout": 60})",
            R"({"capture": {"frames": 2}})",
            R"({"command": "take", "args": [1, {"type": "video"}], "id": "start"})",
            R"({"wait": {"event": "onTaken", "tag": 1}, "timeout": 60})",
            R"({"capture": {"frames": )" + std::to_string(n) + "}}",
            R"({"command": "take", "args": [1, {"type": "video"}], "id": "end"})",
            R"({"wait": {"event": "onTaken", "tag": 1}, "timeout": 60})",
            R"({"unmount": 1})",
        };
        std::string reason;
        // run returns 0 when every line succeeded; otherwise reason holds the cause, which the
        // failed expectation prints.
        EXPECT_EQ(script.run(lines, &reason), 0) << reason;
        running = nullptr;
        // A predicate that is never true makes runUntil simply pump the main loop for 10 ms, so
        // queued work finishes before the host and the script are destroyed.
        MainLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(10));
    }
    // No line the script printed may contain "pending".
    for (const auto& line : printed) EXPECT_EQ(line.find("pending"), std::string::npos) << line;

    const std::string movie = dir.file("caches") + "/video.mp4";
    auto info = zavtest::probe(movie);
    auto video = zavtest::streamsOfType(info, "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]["width"], 1080);
    // Only the n frames captured between the two takes are recorded; the 2 captured before the
    // start are not.
    EXPECT_EQ(std::stoi(video[0]["nb_frames"].get<std::string>()), n);
    // The first and the last recorded frame are capture frames 2 and 2 + n - 1: none was dropped.
    const std::vector<int> picked = {0, n - 1};
    const auto frames = zavtest::framesRGB(movie, 1080, 1440, picked);
    ASSERT_EQ(frames.size(), picked.size());
    for (size_t f = 0; f < picked.size(); ++f) {
        const int k = picked[f];
        const auto& rgb = frames[f];
        ASSERT_FALSE(rgb.empty());
        // The decoder reads 4 bytes per pixel with a stride of 1080 * 4. Each 3-byte RGB pixel is
        // therefore copied into a buffer prefilled with 255, which leaves alpha opaque.
        std::vector<uint8_t> rgba(size_t(1080) * 1440 * 4, 255);
        for (size_t i = 0; i < size_t(1080) * 1440; ++i) std::memcpy(&rgba[i * 4], &rgb[i * 3], 3);
        // With n = 30, picked index 0 must carry code 2 and index 29 code 31.
        EXPECT_EQ(decodePatternFrameCode(rgba.data(), 1080, 1440, 1080 * 4), 2 + k) << k;
    }
}

}  // namespace
