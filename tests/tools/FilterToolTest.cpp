// zav-filter run as a process: looks, intensity, orientation and clean failures.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/image/zavExif.h"
#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

// Runs zav-filter with the given arguments; returns its exit status and captures stderr.
int runFilter(const std::vector<std::string>& args, std::string* err = nullptr, const std::string& cwd = "") {
    ProcessOptions options;
    options.cwd = cwd;
    const ProcessResult r = zavtest::runTool("zav-filter", args, options);
    if (err) *err = r.err;
    return r.status;
}

class FilterTool : public ::testing::Test {
protected:
    void SetUp() override {
        platform::RGBAImage img;
        img.width = 24;
        img.height = 16;
        img.pixels = makeImage(24, 16, [](int x, int y) { return std::array<int, 4>{x * 10, y * 15, 77, 255}; });
        std::vector<uint8_t> png;
        ASSERT_TRUE(platform::encodePNG(img, png, nullptr));
        input = dir + "/in.png";
        ASSERT_TRUE(platform::writeFileAtomically(input, png, nullptr));
        inputPixels = img.pixels;
    }
    TempDir tmp{"zav-filter-test"};
    std::string dir = tmp.path(), input;
    Pixels inputPixels;
};

TEST_F(FilterTool, LooksApplyAndIntensityZeroGivesTheInput) {
    const std::string out = dir + "/out.png";
    std::string err;
    ASSERT_EQ(runFilter({"-r", "@adjust brightness 0.3 @curve RGB(0,0)(128,160)(255,255)", "-i", "0", input, out}, &err), 0) << err;
    platform::RGBAImage back;
    ASSERT_TRUE(platform::decodeImageFile(out, back, nullptr));
    EXPECT_EQ(back.pixels, inputPixels);

    // Full strength: the brightness filter lifts every channel that is not already white.
    ASSERT_EQ(runFilter({"-r", "@adjust brightness 0.3", input, dir + "/bright.jpg"}, &err), 0) << err;
    ASSERT_TRUE(platform::decodeImageFile(dir + "/bright.jpg", back, nullptr));
    ASSERT_EQ(back.width, 24);
    double before = 0, after = 0;
    for (size_t i = 0; i < back.pixels.size(); i += 4) {
        before += inputPixels[i] + inputPixels[i + 1] + inputPixels[i + 2];
        after += back.pixels[i] + back.pixels[i + 1] + back.pixels[i + 2];
    }
    EXPECT_GT(after, before * 1.2);

    // A texture named relative to --assets.
    platform::RGBAImage tex;
    tex.width = tex.height = 4;
    tex.pixels = solidImage(4, 4, 255, 255, 255);
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encodePNG(tex, png, nullptr));
    fs::create_directories(dir + "/assets");
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/assets/white.png", png, nullptr));
    ASSERT_EQ(runFilter({"--assets", dir + "/assets", "-r", "@blend multiply white.png 100", input, out}, &err), 0) << err;
    ASSERT_TRUE(platform::decodeImageFile(out, back, nullptr));
    EXPECT_TRUE(imagesNear(back.pixels, inputPixels, 24, 16, 1));  // multiplying by white changes nothing
    fs::remove_all(dir + "/assets");
    fs::remove(dir + "/bright.jpg");
    fs::remove(out);
}

TEST_F(FilterTool, EXIFRotatedJPEGComesOutUpright) {
    // 16x24 stored sideways with orientation 6: shown upright it is 24x16 with red at its top-left.
    platform::RGBAImage stored;
    stored.width = 16;
    stored.height = 24;
    stored.pixels = makeImage(16, 24, [](int x, int y) {
        return (x < 4 && y >= 18) ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 0, 255, 255};
    });
    std::vector<uint8_t> jpeg, tagged;
    ASSERT_TRUE(platform::encodeJPEG(stored, 0.95, jpeg, nullptr));
    platform::ExifDictionary tags;
    tags[platform::kExifDictionaryTIFF]["Orientation"] = "6";
    ASSERT_TRUE(platform::writeExif(jpeg, tags, false, tagged, nullptr));
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/turned.jpg", tagged, nullptr));
    std::string err;
    ASSERT_EQ(runFilter({"-r", "@adjust brightness 0", "turned.jpg", "up.png"}, &err, dir), 0) << err;
    platform::RGBAImage back;
    ASSERT_TRUE(platform::decodeImageFile(dir + "/up.png", back, nullptr));
    ASSERT_EQ(back.width, 24);
    ASSERT_EQ(back.height, 16);
    EXPECT_GT(back.pixels[0], 200);                 // red at the top-left
    EXPECT_LT(back.pixels[2], 80);
    EXPECT_GT(back.pixels[(15 * 24 + 23) * 4 + 2], 200);  // blue at the bottom-right
    fs::remove(dir + "/turned.jpg");
    fs::remove(dir + "/up.png");
}

TEST_F(FilterTool, BadRuleAndBadFilesFailCleanly) {
    std::string err;
    const std::string out = dir + "/out.png";
    EXPECT_EQ(runFilter({"-r", "@nosuchkeyword 1", input, out}, &err), 1);
    EXPECT_NE(err.find("指令未被解析(Invalid parameters): 1"), std::string::npos) << err;
    EXPECT_NE(err.find("the rule builds no filter"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(out));

    EXPECT_EQ(runFilter({"-r", "@adjust brightness 0.1", dir + "/missing.png", out}, &err), 1);
    EXPECT_NE(err.find("cannot read the input"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(out));

    std::ofstream(dir + "/corrupt.png") << "\x89PNG\r\n\x1a\nnot really";
    EXPECT_EQ(runFilter({"-r", "@adjust brightness 0.1", dir + "/corrupt.png", out}, &err), 1);
    EXPECT_FALSE(fs::exists(out));

    EXPECT_EQ(runFilter({"-r", "@adjust brightness 0.1", input, dir + "/out.bmp"}, &err), 1);
    EXPECT_EQ(runFilter({input, out}, &err), 1);
    EXPECT_EQ(runFilter({"-r", "x", "-i", "abc", input, out}, &err), 1);
    EXPECT_FALSE(fs::exists(out));

    // Nothing is left in the folder but what the test put there.
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

}  // namespace

// --out-dir NEW: a run that writes no picture, and one stopped by SIGTERM or SIGINT once its
// first picture is written, leave nothing of what they made (NEW, its pictures, the parent
// made for it); the signal ends the run. A directory that was there stays.
TEST_F(FilterTool, AFailedOrInterruptedRunRemovesTheDirectoryItMade) {
    std::string err;
    std::ofstream(dir + "/bad.png") << "not a picture";
    EXPECT_EQ(runFilter({"-r", "@adjust brightness 0.1", "--out-dir", dir + "/made/new", dir + "/bad.png"}, &err), 1);
    EXPECT_FALSE(fs::exists(dir + "/made")) << err;
    fs::create_directory(dir + "/there");
    EXPECT_EQ(runFilter({"-r", "@adjust brightness 0.1", "--out-dir", dir + "/there", dir + "/bad.png"}, &err), 1);
    EXPECT_TRUE(fs::is_directory(dir + "/there"));

    // Enough pictures that the run is still at work, seconds of it, when its first one is
    // written: the signal goes as soon as that one is there and the rest are never made.
    platform::RGBAImage img;
    img.width = img.height = 256;
    img.pixels = makeImage(256, 256, [](int x, int y) { return std::array<int, 4>{x, y, (x * y) & 255, 255}; });
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encodePNG(img, png, nullptr));
    std::vector<std::string> args = {"-r", "@beautify bilateral 10, 4, 4", "--out-dir", dir + "/made/new"};
    for (int i = 0; i < 200; ++i) {
        args.push_back(dir + "/p" + std::to_string(i) + ".png");
        ASSERT_TRUE(platform::writeFileAtomically(args.back(), png, nullptr));
    }
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ProcessOptions options;
        bool written = false;
        options.meanwhile = [&](pid_t pid, const std::string&) {
            const std::string first = dir + "/made/new/p0.png";
            written = waitFor([&] { return fs::exists(first) || processEnded(pid); }) && fs::exists(first);
            ::kill(pid, sig);
        };
        const ProcessResult r = runTool("zav-filter", args, options);
        EXPECT_TRUE(written) << r.err;
        EXPECT_EQ(r.status, -sig) << r.err;
        EXPECT_FALSE(fs::exists(dir + "/made"));
    }
}

