// The camera view as the host drives it, on the stepped capture stand-in.
#include "tests/ios/interfaces/camera/zavCameraViewHostFixture.h"
#include "platform/files/zavFileOps.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zavtest::CameraViewHost;

namespace {

TEST_F(CameraViewHost, PreviewIsFilledUprightAndMirroredOnTheFrontOnly) {
    // mount returns the onInit event, whose preview reports the 1080 x 1440 frame size.
    Json init = mount({{"device", {{"id", "front"}}}});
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
    // One setProps call on tag 1 switches the device and sets the zoom together; error explains a
    // refusal.
    ASSERT_TRUE(host->setProps(1, {{"device", {{"id", "back"}}}, {"zoom", 1.5}}, &error)) << error;
    frames(3);
    px = snapshot(&w, &h);
    // Back camera, not mirrored; zoom 1.5 moves the red marker's centre to (0.2375, 0.05).
    EXPECT_GT(zavtest::pixelAt(px, w, h, 0.2375, 0.05)[0], 150);
    EXPECT_LT(zavtest::pixelAt(px, w, h, 0.2375, 0.05)[2], 80);
    // (0.32, 0.2), checked on the front camera above, is not red here either.
    EXPECT_LT(zavtest::pixelAt(px, w, h, 0.32, 0.2)[0], 150);
}

TEST_F(CameraViewHost, PhotoIsCutToTheViewUprightWithExifAndGps) {
    // The tall 390 x 844 view makes the cut to the view's aspect visible in the photo's size.
    mount({{"device", {{"id", "back"}}}}, 390, 844);
    frames(1);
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
    EXPECT_EQ(image->size().width, 4032);
    // 4032 * 390 / 844 is 1863.1, hence the tolerance of 1.
    EXPECT_NEAR(image->size().height, 1863, 1);
    std::vector<uint8_t> data;
    ASSERT_TRUE(readFile(path, data, &error));
    ExifDictionary tags;
    ASSERT_TRUE(readExif(data.data(), data.size(), tags, &error)) << error;
    // Orientation 1 on a 4032-wide file means the quarter turn is already in the pixels rather
    // than left to the tag.
    EXPECT_EQ(tags[kExifDictionaryTIFF]["Orientation"], "1");
    EXPECT_EQ(tags[kExifDictionaryExif]["PixelXDimension"], "4032");
    EXPECT_EQ(tags[kExifDictionaryExif]["DateTimeOriginal"].size(), 19u);
    EXPECT_EQ(tags[kExifDictionaryGPS]["GPSLatitudeRef"], "S");
    EXPECT_EQ(tags[kExifDictionaryGPS]["GPSLongitudeRef"], "E");
    // -33.5 is 33 degrees 30 minutes and 151.25 is 151 degrees 15 minutes. The sign goes into the
    // reference, S or E, and the values stay positive.
    EXPECT_EQ(tags[kExifDictionaryGPS]["GPSLatitude"], "33/1 30/1 0/100");
    EXPECT_EQ(tags[kExifDictionaryGPS]["GPSLongitude"], "151/1 15/1 0/100");
}

TEST_F(CameraViewHost, SilentShotsKeepTheirOwnOrientation) {
    mount({{"device", {{"id", "back"}}}});
    frames(3);
    command("take", {{"type", "photo"}, {"silent", true}, {"orientation", "right"}});
    // Both silent shots are asked for before either answer is awaited.
    command("take", {{"type", "photo"}, {"silent", true}});
    Json first = waitEvent("onTaken");
    Json second = waitEvent("onTaken");
    std::vector<ImageOrientation> seen;
    for (const Json& t : {first, second}) {
        auto image = PlatformImage::fromFile(t["uri"].get<std::string>().substr(7));
        ASSERT_TRUE(image);
        // The turn is read from the shape alone: a landscape file counts as turned.
        seen.push_back(image->size().width > image->size().height ? ImageOrientation::Right : ImageOrientation::Up);
    }
    EXPECT_EQ(seen[0], ImageOrientation::Right);  // 1080 x 1440 turned a quarter
    EXPECT_EQ(seen[1], ImageOrientation::Up);
}

TEST_F(CameraViewHost, RecordingHasEveryStepWithSoundAndTheOrientation) {
    mount({{"device", {{"id", "back"}}}, {"type", "video"}});
    frames(2);
    command("take", {{"type", "video"}, {"orientation", "right"}});
    // The first take starts the recording, so its answer carries no uri.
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
    EXPECT_EQ(std::stoi(video[0]["nb_frames"].get<std::string>()), n);
    // The expected length counts the n frames at 30 per second: 10 / 30 is about 0.333 s.
    EXPECT_NEAR(std::stod(audio[0]["duration"].get<std::string>()), n / 30.0, 0.05);
    // fabs means only a quarter turn is checked, not its direction.
    EXPECT_NEAR(std::fabs(zavtest::displayRotation(info)), 90.0, 0.01);
    // With n = 10 the picked frames are 0, 5 and 9. Two frames were delivered before the start, so
    // their codes must be 2, 7 and 11.
    const std::vector<int> picked = {0, n / 2, n - 1};
    const auto frames = zavtest::framesRGB(movie, 1080, 1440, picked);
    ASSERT_EQ(frames.size(), picked.size());
    for (size_t f = 0; f < picked.size(); ++f) {
        const int k = picked[f];
        const auto& rgb = frames[f];
        ASSERT_FALSE(rgb.empty());
        std::vector<uint8_t> rgba(size_t(1080) * 1440 * 4, 255);
        // The RGB pixels are widened to RGBA with opaque alpha for the decoder.
        for (size_t i = 0; i < size_t(1080) * 1440; ++i) std::memcpy(&rgba[i * 4], &rgb[i * 3], 3);
        EXPECT_EQ(decodePatternFrameCode(rgba.data(), 1080, 1440, 1080 * 4), 2 + k) << k;
    }
}

// A recording under way when its view goes is ended with the view: its movie is put in
// place and reported, and nothing is left in the temporary directory.
TEST_F(CameraViewHost, UnmountWhileRecordingEndsTheMovieAndLeavesNoTemporaryFile) {
    mount({{"device", {{"id", "back"}}}, {"type", "video"}});
    frames(1);
    command("take", {{"type", "video"}});
    waitEvent("onTaken");
    frames(3);
    std::string error;
    // The view goes while the recording is still running; no second take is sent.
    ASSERT_TRUE(host->unmount(1, &error)) << error;
    const Json ended = waitEvent("onTaken");
    EXPECT_EQ(ended.value("uri", ""), "file://" + dir.file("caches") + "/video.mp4") << ended;
    size_t files = 0;
    // Counts regular files at any depth under tmp.
    for (const auto& e : fs::recursive_directory_iterator(dir.file("tmp"))) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
    const std::string movie = zavtest::readWholeFile(dir.file("caches") + "/video.mp4");
    // The movie must be longer than 8 bytes and have "ftyp" at bytes 4 to 7, the MP4 file-type
    // box.
    EXPECT_TRUE(movie.size() > 8 && movie.compare(4, 4, "ftyp") == 0);
}

}  // namespace
