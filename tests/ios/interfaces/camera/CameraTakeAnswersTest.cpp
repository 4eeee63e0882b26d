// The camera view's "take" through the host: a take before the camera is set up,
// and a recording asked for while the previous one is still being finished, are
// each answered with why nothing was taken; the next take works as usual.

#include <future>

#include "tests/ios/interfaces/camera/zavCameraViewHostFixture.h"

using namespace platform;
using zavtest::CameraViewHost;

namespace {

TEST_F(CameraViewHost, ATakeBeforeTheCameraIsSetUpIsAnsweredWithTheReason) {
    std::string error;
    ASSERT_TRUE(host->mount("DEZODUvozoz", 1, {{"device", {{"id", "back"}}}, {"onInit", true}, {"onTaken", true}}, &error))
        << error;
    // The set-up runs on the main loop after the properties: the camera is not there yet.
    camera()->take({{"type", "photo"}});
    camera()->take({{"type", "video"}});
    EXPECT_EQ(waitEvent("onTaken"), (Json{{"type", "photo"}, {"error", "the camera is not set up yet"}}));
    EXPECT_EQ(waitEvent("onTaken"), (Json{{"type", "video"}, {"error", "the camera is not set up yet"}}));
    EXPECT_FALSE(waitEvent("onInit").is_null());  // the set-up follows all the same
}

TEST_F(CameraViewHost, ARecordingAskedForWhileThePreviousIsBeingFinishedIsRefused) {
    mount({{"device", {{"id", "back"}}}});
    frames(1);
    command("take", {{"type", "video"}});
    EXPECT_EQ(waitEvent("onTaken"), (Json{{"type", "video"}}));
    frames(3);

    // Hold the recorder's queue, where takes are decided, so that the end and the next
    // start are both queued before the end runs: the start then finds the movie being finished.
    auto recorder = camera()->cameraViewHandler()->cameraRecorder();
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    recorder->sharedContext()->asyncProcessingQueue([gate] { gate.wait(); });
    camera()->take({{"type", "video"}});
    camera()->take({{"type", "video"}});
    open.set_value();
    const std::string movie = "file://" + dir.file("caches") + "/video.mp4";
    EXPECT_EQ(waitEvent("onTaken"), (Json{{"type", "video"}, {"error", "the previous recording is still being finished"}}));
    EXPECT_EQ(waitEvent("onTaken"), (Json{{"type", "video"}, {"uri", movie}}));

    // Once finished, a take starts a recording again, and the next one ends it with its movie.
    command("take", {{"type", "video"}});
    EXPECT_EQ(waitEvent("onTaken"), (Json{{"type", "video"}}));
    frames(2);
    command("take", {{"type", "video"}});
    EXPECT_EQ(waitEvent("onTaken"), (Json{{"type", "video"}, {"uri", movie}}));
    EXPECT_EQ(zavtest::streamsOfType(zavtest::probe(movie.substr(7)), "video").size(), 1u);
}

}  // namespace
