// The camera view as the host drives it, on the stepped capture stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "../movie/zavMovieTestSupport.h"
#include "zavApplication.h"
#include "zavCamera.h"
#include "zavCaptureTestSupport.h"
#include "zavDEZODUvozozManager.h"
#include "zavImageIO.h"
#include "zavMainLoop.h"
#include "zavPlatformImage.h"
#include "zavTestSupport.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Each test gets a stepped capture scope, fresh caches and tmp directories set as the
// application's settings, and a host whose printed lines are collected in lines, where waitEvent
// reads events in order from consumed onward.
class CameraViewHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The scope is made before the host and reset after it in TearDown, so the capture
        // sessions outlive the view that uses them.
        scope = std::make_unique<zavtest::RegistryScope>(CaptureMode::Stepped);
        ASSERT_FALSE(dir.path().empty());
        fs::create_directories(dir.file("caches"));
        fs::create_directories(dir.file("tmp"));
        ApplicationSettings s;
        s.cachesDir = dir.file("caches");
        s.temporaryDir = dir.file("tmp");
        // Settings are set before the host exists; photos are expected directly in caches and a
        // recording at caches/video.mp4.
        setApplicationSettings(s);
        host = std::make_unique<Host>([this](const Json& line) { lines.push_back(line); });
        host->registerViewManager(std::make_shared<ZAV::DEZODUvozozManager>());
    }
    void TearDown() override {
        // The host goes first; the loop then runs for 10 ms with a predicate that is never true,
        // so work posted while the view is torn down runs before the scope is reset.
        host.reset();
        MainLoop::main().runUntil([] { return false; }, 10ms);
        scope.reset();
    }

    // Mounts a camera view and waits for its onInit; returns the payload.
    Json mount(const Json& props, double w = 390, double h = 520) {
        std::string error;
        Json all = props;
        // Both events are forced on whatever the caller passes, because mount waits for onInit and
        // the take tests wait for onTaken.
        all["onInit"] = true;
        all["onTaken"] = true;
        EXPECT_TRUE(host->mount("DEZODUvozoz", 1, all, &error)) << error;
        EXPECT_TRUE(host->setFrame(1, Rect{0, 0, w, h}, &error)) << error;
        Json init = waitEvent("onInit");
        // Capture starts in the background: wait until frames can be stepped.
        EXPECT_TRUE(MainLoop::main().runUntil([] { return !CaptureSession::runningSteppedSessions().empty(); }, zavtest::kEventWait));
        return init;
    }
    std::shared_ptr<ZAV::ZAVCamera> camera() { return std::dynamic_pointer_cast<ZAV::ZAVCamera>(host->viewForTag(1)); }

    Json waitEvent(const std::string& name) {
        Json found;
        MainLoop::main().runUntil(
            [&] {
                // Scanning from consumed returns each event once and in order; two queued onTaken
                // events come back as first, then second.
                for (size_t i = consumed; i < lines.size(); ++i)
                    if (lines[i].value("event", "") == name) {
                        found = lines[i]["payload"];
                        consumed = i + 1;
                        return true;
                    }
                return false;
            },
            zavtest::kEventWait);
        // On timeout found stays null: the test fails here and the null payload is still returned.
        EXPECT_FALSE(found.is_null()) << "no " << name;
        return found;
    }

    // Steps frames while the main loop runs; with a writer, one at a time so that none is dropped.
    void frames(int n) {
        auto session = CaptureSession::runningSteppedSessions().at(0);
        for (int k = 0; k < n; ++k) {
            std::atomic<int> done{-1};
            // Delivery runs on its own thread while the main loop spins, so main-loop work the
            // delivery needs can still run; done stays -1 until it returns, then 1 on success.
            std::thread t([&] { done = session->deliverFrames(1) ? 1 : 0; });
            MainLoop::main().runUntil([&] { return done.load() >= 0; }, zavtest::kEventWait);
            t.join();
            ASSERT_EQ(done.load(), 1);
            auto recorder = camera()->cameraViewHandler()->cameraRecorder();
            // An empty task on the recorder's queue returns only after the frame queued before it
            // has been processed.
            recorder->sharedContext()->syncProcessingQueue([] {});
            if (auto writer = recorder->videoWriter()) {
                writer->sharedContext()->syncProcessingQueue([] {});
                // Each input the writer has must accept more data before the next frame, so the
                // recording test can count exactly n frames.
                ASSERT_TRUE(zavtest::waitFor([&] {
                    return (!writer->assetVideoInput() || writer->assetVideoInput()->isReadyForMoreMediaData()) &&
                           (!writer->assetAudioInput() || writer->assetAudioInput()->isReadyForMoreMediaData());
                }));
            }
        }
        // A last 20 ms of the loop lets posted drawing land before a snapshot is taken.
        MainLoop::main().runUntil([] { return false; }, 20ms);
    }

    void command(const std::string& name, const Json& params) {
        std::string error;
        // The arguments are the tag and the params; the command name also serves as the call's id.
        host->callCommand("DEZODUvozoz", name, Json::array({1, params}), name, &error);
        ASSERT_TRUE(error.empty()) << error;
    }

    std::vector<uint8_t> snapshot(int* w, int* h) {
        auto view = camera()->glkView();
        return view->snapshot(w, h);
    }

    zavtest::TempDir dir;
    std::unique_ptr<zavtest::RegistryScope> scope;
    std::unique_ptr<Host> host;
    std::vector<Json> lines;
    size_t consumed = 0;
};

TEST_F(CameraViewHost, PreviewIsFilledUprightAndMirroredOnTheFrontOnly) {
    Json init = mount({{"device", {{"id", "front"}}}});
    // 1080 / 1440 = 0.75 = 390 / 520, the view's ratio.
    EXPECT_EQ(init["preview"]["width"], 1080);
    EXPECT_EQ(init["preview"]["height"], 1440);
    frames(3);
    int w = 0, h = 0;
    auto px = snapshot(&w, &h);
    ASSERT_EQ(w, 390);
    ASSERT_EQ(h, 520);
    // 1080 x 1440 is 0.75 like the view: the frame fills it exactly. Front: mirrored.
    EXPECT_GT(zavtest::pixelAt(px, w, h, 0.68, 0.2)[0], 150);
    EXPECT_LT(zavtest::pixelAt(px, w, h, 0.32, 0.2)[0], 150);
    EXPECT_GT(zavtest::pixelAt(px, w, h, 0.68, 0.8)[2], 150);  // blue below: upright

    std::string error;
    // Switching to the back camera and zoom in one setProps; the red probe at 0.32 that was dark
    // on the front stays dark, showing no mirror.
    ASSERT_TRUE(host->setProps(1, {{"device", {{"id", "back"}}}, {"zoom", 1.5}}, &error)) << error;
    frames(3);
    px = snapshot(&w, &h);
    // Back camera, not mirrored; zoom 1.5 moves the red marker's centre to (0.2375, 0.05).
    EXPECT_GT(zavtest::pixelAt(px, w, h, 0.2375, 0.05)[0], 150);
    EXPECT_LT(zavtest::pixelAt(px, w, h, 0.2375, 0.05)[2], 80);
    EXPECT_LT(zavtest::pixelAt(px, w, h, 0.32, 0.2)[0], 150);
}

TEST_F(CameraViewHost, PhotoIsCutToTheViewUprightWithExifAndGps) {
    mount({{"device", {{"id", "back"}}}}, 390, 844);
    frames(1);
    // Latitude -33.5 becomes S 33° 30' and longitude 151.25 becomes E 151° 15', checked in the GPS
    // tags below.
    command("take", {{"type", "photo"}, {"orientation", "left"}, {"location", {{"latitude", -33.5}, {"longitude", 151.25}}}});
    Json taken = waitEvent("onTaken");
    ASSERT_EQ(taken["type"], "photo");
    const std::string uri = taken["uri"];
    ASSERT_EQ(uri.rfind("file://", 0), 0u);
    const std::string path = uri.substr(7);
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir.file("caches")));
    std::string error;
    auto image = PlatformImage::fromFile(path, &error);
    ASSERT_TRUE(image) << error;
    // 3024 x 4032 cut to 390 / 844 is about 1863 x 4032; "left" turns it a quarter.
    EXPECT_EQ(image->orientation(), ImageOrientation::Up);
    // After the quarter turn the uncut 4032 is the width and the cut 4032 × 390 / 844 ≈ 1863.1 the
    // height; the turn is in the pixels, so Exif Orientation is 1.
    EXPECT_EQ(image->size().width, 4032);
    EXPECT_NEAR(image->size().height, 1863, 1);
    std::vector<uint8_t> data;
    ASSERT_TRUE(readFile(path, data, &error));
    ExifDictionary tags;
    ASSERT_TRUE(readExif(data.data(), data.size(), tags, &error)) << error;
    EXPECT_EQ(tags[kExifDictionaryTIFF]["Orientation"], "1");
    EXPECT_EQ(tags[kExifDictionaryExif]["PixelXDimension"], "4032");
    // An Exif date and time, "YYYY:MM:DD HH:MM:SS", is 19 characters.
    EXPECT_EQ(tags[kExifDictionaryExif]["DateTimeOriginal"].size(), 19u);
    EXPECT_EQ(tags[kExifDictionaryGPS]["GPSLatitudeRef"], "S");
    EXPECT_EQ(tags[kExifDictionaryGPS]["GPSLongitudeRef"], "E");
    EXPECT_EQ(tags[kExifDictionaryGPS]["GPSLatitude"], "33/1 30/1 0/100");
    EXPECT_EQ(tags[kExifDictionaryGPS]["GPSLongitude"], "151/1 15/1 0/100");
}

TEST_F(CameraViewHost, SilentShotsKeepTheirOwnOrientation) {
    mount({{"device", {{"id", "back"}}}});
    frames(3);
    // Both shots are queued before either is reported; each keeps its own orientation, judged
    // below only by whether width exceeds height.
    command("take", {{"type", "photo"}, {"silent", true}, {"orientation", "right"}});
    command("take", {{"type", "photo"}, {"silent", true}});
    Json first = waitEvent("onTaken");
    Json second = waitEvent("onTaken");
    std::vector<ImageOrientation> seen;
    for (const Json& t : {first, second}) {
        auto image = PlatformImage::fromFile(t["uri"].get<std::string>().substr(7));
        ASSERT_TRUE(image);
        seen.push_back(image->size().width > image->size().height ? ImageOrientation::Right : ImageOrientation::Up);
    }
    EXPECT_EQ(seen[0], ImageOrientation::Right);  // 1080 x 1440 turned a quarter
    EXPECT_EQ(seen[1], ImageOrientation::Up);
}

TEST_F(CameraViewHost, RecordingHasEveryStepWithSoundAndTheOrientation) {
    mount({{"device", {{"id", "back"}}}, {"type", "video"}});
    frames(2);
    command("take", {{"type", "video"}, {"orientation", "right"}});
    // The onTaken that starts a recording carries no uri; only the one that stops it does.
    EXPECT_FALSE(waitEvent("onTaken").contains("uri"));
    const int n = 10;
    frames(n);
    command("take", {{"type", "video"}});
    Json ended = waitEvent("onTaken");
    ASSERT_TRUE(ended.contains("uri"));
    const std::string movie = ended["uri"].get<std::string>().substr(7);
    EXPECT_EQ(movie, dir.file("caches") + "/video.mp4");
    auto info = zavtest::probe(movie);
    auto video = zavtest::streamsOfType(info, "video");
    auto audio = zavtest::streamsOfType(info, "audio");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]["codec_name"], "aac");
    EXPECT_EQ(video[0]["width"], 1080);
    EXPECT_EQ(video[0]["height"], 1440);
    // Exactly the n stepped frames are in the movie, and the sound lasts n / 30 s, 10 / 30 ≈ 0.333
    // s here.
    EXPECT_EQ(std::stoi(video[0]["nb_frames"].get<std::string>()), n);
    EXPECT_NEAR(std::stod(audio[0]["duration"].get<std::string>()), n / 30.0, 0.05);
    // "right" is stored as a display rotation of magnitude 90 degrees while the pixels stay 1080 ×
    // 1440.
    EXPECT_NEAR(std::fabs(zavtest::displayRotation(info)), 90.0, 0.01);
    for (int k : {0, n / 2, n - 1}) {
        auto rgb = zavtest::frameRGB(movie, k, 1080, 1440);
        ASSERT_FALSE(rgb.empty());
        std::vector<uint8_t> rgba(size_t(1080) * 1440 * 4, 255);
        // Alpha is preset to 255 by the vector's fill; only the three colour bytes are copied per
        // pixel.
        for (size_t i = 0; i < size_t(1080) * 1440; ++i) std::memcpy(&rgba[i * 4], &rgb[i * 3], 3);
        // Code 2 + k means the two frames stepped before the start are not in the movie and none
        // after it is dropped.
        EXPECT_EQ(decodePatternFrameCode(rgba.data(), 1080, 1440, 1080 * 4), 2 + k) << k;
    }
}

TEST_F(CameraViewHost, UnmountWhileRecordingLeavesNoTemporaryFile) {
    mount({{"device", {{"id", "back"}}}, {"type", "video"}});
    frames(1);
    command("take", {{"type", "video"}});
    waitEvent("onTaken");
    frames(3);
    std::string error;
    ASSERT_TRUE(host->unmount(1, &error)) << error;
    // 50 ms of the loop lets the unmount's cleanup run before the tmp tree is walked for regular
    // files.
    MainLoop::main().runUntil([] { return false; }, 50ms);
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.file("tmp"))) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
    // An interrupted recording leaves no movie at the place a finished one would take.
    EXPECT_FALSE(fs::exists(dir.file("caches") + "/video.mp4"));
}

}  // namespace
