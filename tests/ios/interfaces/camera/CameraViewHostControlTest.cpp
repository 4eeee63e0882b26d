// The camera view through the host: its preview against the engine, stills
// asked for in quick succession, focus.

#include "tests/ios/interfaces/camera/zavCameraViewHostFixture.h"
#include "platform/files/zavFileOps.h"
#include "ios/interfaces/camera/zavCameraFrameRecorder.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zavtest::CameraViewHost;

namespace {

constexpr const char* kLook = "@adjust saturation 0.2 @curve RGB(0,20)(128,170)(255,240)";

TEST_F(CameraViewHost, PreviewPixelsAreTheEnginesLookOnThePattern) {
    const uint64_t tokenized = ZAV::zavEffectRuleTokenizations();
    mount({{"device", {{"id", "back"}}}, {"attr", {{"filter", kLook}, {"intensity", 1}}}});
    frames(3);
    int w = 0, h = 0;
    auto px = snapshot(&w, &h);
    ASSERT_EQ(w, 390);
    ASSERT_EQ(h, 520);
    // The look was read once, where the host set it: the frames' filters come from its tokens.
    EXPECT_EQ(ZAV::zavEffectRuleTokenizations() - tokenized, 1u);

    // The last frame as the camera gave it (frame 2, the photo preset's 1440 x 1080),
    // upright, through the engine with the same look.
    auto back = CaptureRegistry::shared()->device("back");
    PatternSource source(1440, 1080);
    auto frame = source.makeFrame(patternSettings(*back), 2);
    ASSERT_TRUE(frame);
    const auto upright = zavtest::sensorToPortrait(zavtest::nv12ToRGBA(*frame), 1440, 1080);
    auto image = PlatformImage::create(Raster::fromStraightAlpha(1080, 1440, upright.data(), 1080 * 4));
    ASSERT_TRUE(image);
    auto filtered = ZAV::zavFilterUIImageWithEffectString(image, kLook, 1.0f);
    ASSERT_TRUE(filtered && filtered != image);
    const auto expected = filtered->raster()->unpremultiplied();

    // Away from the edges of the markers and the frame code (the view has the frame's aspect).
    int changed = 0;
    for (double u : {0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.8, 0.9})
        for (double v : {0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9}) {
            const uint8_t* shown = zavtest::pixelAt(px, w, h, u, v);
            const uint8_t* want = zavtest::pixelAt(expected, 1080, 1440, u, v);
            const uint8_t* plain = zavtest::pixelAt(upright, 1080, 1440, u, v);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(shown[c], want[c], 8) << "u " << u << " v " << v << " channel " << c;
                changed += std::abs(int(want[c]) - int(plain[c])) > 24;
            }
        }
    EXPECT_GT(changed, 40);  // the look shows
}

TEST_F(CameraViewHost, AStillAskedForWhileOneIsCapturedIsRefusedAndEachPhotoKeepsItsOwnOrientation) {
    // Stills of 1600 x 1200 keep the test quick.
    std::string error;
    auto registry = CaptureRegistry::fromJson(
        Json::parse(R"({"devices": [{"id": "back", "presets": {"photo": {"video": [1440, 1080], "still": [1600, 1200]}}}]})"),
        &error);
    ASSERT_TRUE(registry) << error;
    scope.reset();  // before the new one is installed: it restores the default
    scope = std::make_unique<zavtest::RegistryScope>(CaptureMode::Stepped, registry);
    mount({{"device", {{"id", "back"}}}}, 390, 520);
    frames(1);
    command("take", {{"type", "photo"}, {"orientation", "left"}});
    command("take", {{"type", "photo"}});  // the first still is still being captured
    // One answer each, in either order: the photo, and the refusal of the second request.
    Json first = waitEvent("onTaken"), refused = waitEvent("onTaken");
    if (first.contains("error")) std::swap(first, refused);
    ASSERT_EQ(first["type"], "photo");
    ASSERT_TRUE(first.contains("uri")) << first;
    EXPECT_EQ(refused, (Json{{"type", "photo"}, {"error", "the camera gave no picture"}}));
    // Nothing more arrives.
    MainLoop::main().runUntil([] { return false; }, 300ms);
    for (size_t i = consumed; i < lines.size(); ++i) EXPECT_NE(lines[i].value("event", ""), "onTaken") << lines[i];
    command("take", {{"type", "photo"}, {"orientation", "down"}});
    Json second = waitEvent("onTaken");
    ASSERT_NE(first["uri"], second["uri"]);

    // Both upright JPEGs with Orientation 1 and their dates; "left" turned the first a quarter.
    std::vector<std::pair<int, int>> sizes;
    for (const Json& t : {first, second}) {
        const std::string path = t["uri"].get<std::string>().substr(7);
        auto image = PlatformImage::fromFile(path, &error);
        ASSERT_TRUE(image) << error;
        sizes.emplace_back(int(image->size().width), int(image->size().height));
        std::vector<uint8_t> data;
        ASSERT_TRUE(readFile(path, data, &error));
        ExifDictionary tags;
        ASSERT_TRUE(readExif(data.data(), data.size(), tags, &error)) << error;
        EXPECT_EQ(tags[kExifDictionaryTIFF]["Orientation"], "1");
        EXPECT_EQ(tags[kExifDictionaryExif]["DateTimeOriginal"].size(), 19u);
        EXPECT_EQ(tags[kExifDictionaryExif]["PixelXDimension"], std::to_string(sizes.back().first));
    }
    // 1200 x 1600 cut to the view's 3:4 stays 1200 x 1600.
    EXPECT_EQ(sizes[0], std::make_pair(1600, 1200));
    EXPECT_EQ(sizes[1], std::make_pair(1200, 1600));
    EXPECT_TRUE(host->pendingPromises().empty());  // "take" settles no promise
}

TEST_F(CameraViewHost, FocusReachesTheCamera) {
    mount({{"device", {{"id", "back"}}}});
    frames(1);
    auto device = camera()->cameraViewHandler()->cameraDevice()->inputCamera();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->lockForConfiguration(nullptr));
    device->setFocusMode(kCaptureFocusModeLocked);
    device->setExposureMode(kCaptureExposureModeLocked);
    device->unlockForConfiguration();

    // The view's portrait (0.25, 0.75) is the sensor's (0.75, 0.75).
    command("setFocus", {{"x", 0.25}, {"y", 0.75}});
    ASSERT_TRUE(MainLoop::main().runUntil([&] { return device->focusPointOfInterest().x != 0.5; }, zavtest::kEventWait));
    EXPECT_DOUBLE_EQ(device->focusPointOfInterest().x, 0.75);
    EXPECT_DOUBLE_EQ(device->focusPointOfInterest().y, 0.75);
    EXPECT_DOUBLE_EQ(device->exposurePointOfInterest().x, 0.75);
    EXPECT_DOUBLE_EQ(device->exposurePointOfInterest().y, 0.75);
    EXPECT_EQ(device->focusMode(), kCaptureFocusModeContinuousAutoFocus);
    EXPECT_EQ(device->exposureMode(), kCaptureExposureModeContinuousAutoExposure);

    // No point: the centre, continuous focus and exposure.
    ASSERT_TRUE(device->lockForConfiguration(nullptr));
    device->setFocusMode(kCaptureFocusModeLocked);
    device->setExposureMode(kCaptureExposureModeLocked);
    device->unlockForConfiguration();
    command("setFocus", nullptr);
    ASSERT_TRUE(MainLoop::main().runUntil([&] { return device->focusPointOfInterest().x == 0.5; }, zavtest::kEventWait));
    EXPECT_DOUBLE_EQ(device->focusPointOfInterest().y, 0.5);
    EXPECT_DOUBLE_EQ(device->exposurePointOfInterest().x, 0.5);
    ASSERT_TRUE(MainLoop::main().runUntil(
        [&] { return device->exposureMode() == kCaptureExposureModeContinuousAutoExposure; }, zavtest::kEventWait));
    EXPECT_EQ(device->focusMode(), kCaptureFocusModeContinuousAutoFocus);
    EXPECT_TRUE(host->pendingPromises().empty());  // "setFocus" settles no promise
}

}  // namespace
