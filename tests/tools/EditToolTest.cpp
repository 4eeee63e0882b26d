// zav-edit run as a process: scripts of editor actions and what they print.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/files/zavFileOps.h"
#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavStillFixtures.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

// exiv2 0.27 hands out std::auto_ptr, deprecated in C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

int runEdit(const std::vector<std::string>& args, std::string* out) {
    const ProcessResult r = runTool("zav-edit", args);
    *out = r.out;
    return r.status;
}

std::vector<nlohmann::json> lines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

// A valid action line of exactly `bytes` bytes: a rotation of 0 with a long note.
std::string longLine(size_t bytes) {
    const std::string head = "{\"rotation\": 0, \"note\": \"", tail = "\"}";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

class EditTool : public ::testing::Test {
protected:
    void SetUp() override {
        platform::RGBAImage img;
        img.width = 400;
        img.height = 300;
        img.pixels = makeImage(400, 300, [](int x, int y) { return std::array<int, 4>{x * 255 / 399, y * 255 / 299, 90, 255}; });
        std::vector<uint8_t> png;
        ASSERT_TRUE(platform::encodePNG(img, png, nullptr));
        photo = dir + "/photo.png";
        ASSERT_TRUE(platform::writeFileAtomically(photo, png, nullptr));
    }
    std::string script(const std::string& text) {
        const std::string path = dir + "/script.jsonl";
        std::ofstream(path) << text;
        return path;
    }
    TempDir tmp{"zav-edit-test"};
    std::string dir = tmp.path(), photo;
};

}  // namespace

TEST_F(EditTool, EditorScriptPrintsGeometryAndWritesPictures) {
    std::string out;
    const std::string s = script(
        "{\"open\": \"editor\", \"image\": \"" + photo + "\", \"frame\": [0, 0, 400, 600]}\n"
        "{\"print\": \"geometry\"}\n"
        "{\"save\": \"start\"}\n"
        "{\"touch\": \"began\", \"points\": [[35, 300]]}\n"
        "{\"touch\": \"moved\", \"points\": [[135, 300]]}\n"
        "{\"print\": \"geometry\"}\n"
        "{\"touch\": \"ended\", \"points\": [[135, 300]]}\n"
        "{\"advance\": 0.5}\n"
        "{\"ratio\": 1.0}\n"
        "{\"rotation\": 0.1}\n"
        "{\"render\": \"" + dir + "/view.png\"}\n"
        "{\"result\": \"" + dir + "/result.png\"}\n"
        "{\"restore\": \"start\"}\n"
        "{\"print\": \"geometry\"}\n");
    ASSERT_EQ(runEdit({s}, &out), 0) << out;
    const auto got = lines(out);
    ASSERT_EQ(got.size(), 3u) << out;
    EXPECT_EQ(got[0]["geometry"]["crop"], (nlohmann::json{30, 172.5, 340, 255}));
    EXPECT_EQ(got[1]["geometry"]["crop"], (nlohmann::json{130, 172.5, 240, 255}));
    EXPECT_EQ(got[2]["geometry"]["crop"], (nlohmann::json{30, 172.5, 340, 255}));
    EXPECT_EQ(got[2]["geometry"]["rotation"], 0.0);
    platform::RGBAImage view, result;
    std::string error;
    ASSERT_TRUE(platform::decodeImageFile(dir + "/view.png", view, &error)) << error;
    EXPECT_EQ(view.width, 400);
    EXPECT_EQ(view.height, 600);
    ASSERT_TRUE(platform::decodeImageFile(dir + "/result.png", result, &error)) << error;
    EXPECT_EQ(result.width, 400);
    EXPECT_EQ(result.height, 400);  // ratio 1
}

TEST_F(EditTool, RotatingViewPrintsItsGeometry) {
    std::string out;
    const std::string s = script(
        "{\"open\": \"rotate\", \"image\": \"" + photo + "\", \"frame\": [0, 0, 300, 300]}\n"
        "{\"rotateBy\": 0.39269908169872414}\n"
        "{\"print\": \"geometry\"}\n"
        "{\"rotateAt\": 1.5707963267948966}\n"
        "{\"print\": \"geometry\"}\n");
    ASSERT_EQ(runEdit({s}, &out), 0) << out;
    const auto got = lines(out);
    ASSERT_EQ(got.size(), 2u) << out;
    EXPECT_NEAR(got[0]["geometry"]["imageWidth"].get<double>(), 300, 1e-9);
    EXPECT_NEAR(got[0]["geometry"]["imageHeight"].get<double>(), 225, 1e-9);
    EXPECT_NEAR(got[0]["geometry"]["rotationAngle"].get<double>(), 22.5, 1e-9);
    EXPECT_NEAR(got[0]["geometry"]["scale"].get<double>(), 0.15 + ((375.0 - 225) / 45 * 22.5 + 225) / 225, 1e-4);
    EXPECT_NEAR(got[1]["geometry"]["imageWidth"].get<double>(), 225, 1e-4);  // the turned picture refitted

    std::string help;
    EXPECT_EQ(runEdit({"--help"}, &help), 0);
    EXPECT_NE(help.find("usage: zav-edit"), std::string::npos);
    EXPECT_EQ(runEdit({dir + "/missing.jsonl"}, &help), 1);
}

// A refused action ends the script: it is reported on stdout and stderr with its
// line, nothing after it runs (no later print, no later picture), the exit status
// is 1, and what earlier lines wrote stays.
TEST_F(EditTool, ARefusedActionStopsTheScript) {
    const std::string rotate = "{\"open\": \"rotate\", \"image\": \"" + photo + "\", \"frame\": [0, 0, 300, 300]}\n";
    const std::string editor = "{\"open\": \"editor\", \"image\": \"" + photo + "\", \"frame\": [0, 0, 400, 600]}\n";
    struct Case {
        std::string before, action, reason;
    };
    const std::vector<Case> cases = {
        {"", "{\"print\": \"geometry\"}", "nothing is open"},
        {rotate, "{\"flip\": \"sideways\"}", "flip needs horizontal or vertical"},
        {rotate, "{\"touch\": \"began\", \"points\": [[1, 1]]}", "unknown action for the rotating view"},
        {rotate, "not json", "not JSON"},
        {rotate, "{\"restore\": \"x\"}", "unknown action for the rotating view"},
        {rotate, "{\"rotateBy\": 1e307}", "rotateBy: the angle is too large to preview"},
        {rotate, "{\"rotateBy\": -1e307}", "rotateBy: the angle is too large to preview"},
        {editor, "{\"restore\": \"x\"}", "no geometry saved under that name"},
        {editor, "{\"rotation\": \"much\"}", "rotation needs radians"},
        // A line is at most 64 KB (this one is valid JSON, one byte too long).
        {editor, longLine(64 * 1024 + 1), "the line is longer than 65536 bytes"},
        // A path holding a NUL names no file: it would be cut short at the NUL.
        {"", "{\"open\": \"editor\", \"image\": \"" + photo + "\\u0000.txt\", \"frame\": [0, 0, 400, 600]}",
         "cannot read the image: " + photo + "\\u0000.txt: the path holds a NUL character"},
        {editor, "{\"result\": \"" + dir + "/nul.png\\u0000.jpg\"}",
         "cannot write the picture: " + dir + "/nul.png\\u0000.jpg: the path holds a NUL character"},
        // No picture replaces the photo it was made from.
        {editor, "{\"result\": \"" + photo + "\"}", "the output " + photo + " is one of the inputs"},
    };
    const std::string original = readWholeFile(photo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.substr(0, 200));
        fs::remove(dir + "/before.png");
        fs::remove(dir + "/after.png");
        const std::string earlier = c.before.empty() ? "" : c.before + "{\"result\": \"" + dir + "/before.png\"}\n";
        const int line = c.before.empty() ? 1 : 3;
        const std::string later = "{\"print\": \"geometry\"}\n{\"result\": \"" + dir + "/after.png\"}\n";
        const ProcessResult r = runTool("zav-edit", {script(earlier + c.action + "\n" + later)});
        EXPECT_EQ(r.status, 1);
        const auto got = lines(r.out);
        ASSERT_EQ(got.size(), 1u) << r.out;
        EXPECT_EQ(got[0], (nlohmann::json{{"refused", c.reason}, {"line", line}}));
        EXPECT_NE(r.err.find("zav-edit: line " + std::to_string(line) + ": " + c.reason + "\n"), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir + "/after.png"));
        EXPECT_FALSE(fs::exists(dir + "/nul.png"));
        EXPECT_EQ(fs::exists(dir + "/before.png"), !c.before.empty());
    }
    EXPECT_TRUE(readWholeFile(photo) == original) << "the photo was changed";
}

// Only a regular file is read as a script, of at most 512 MB (the file cap), each line of
// at most 64 KB; anything else is refused before a line runs, and the run never ends
// with exit 0 short of its last line.
TEST_F(EditTool, ScriptsAreReadWithinLimits) {
    const std::string editor = "{\"open\": \"editor\", \"image\": \"" + photo + "\", \"frame\": [0, 0, 400, 600]}\n";
    const std::string result = "{\"result\": \"" + dir + "/result.png\"}\n";
    // A line of exactly 64 KB is still read.
    ProcessResult r = runTool("zav-edit", {script(editor + longLine(64 * 1024) + "\n" + result)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir + "/result.png"));
    fs::remove(dir + "/result.png");

    // Larger than the file cap, without taking the disk's room.
    const std::string large = dir + "/large.jsonl";
    std::ofstream(large) << editor << result;
    fs::resize_file(large, platform::maxReadFileBytes() + 1);
    const std::string fifo = dir + "/fifo.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path, why;
    };
    const Case cases[] = {
        {dir, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"},
        {large, "larger than the " + std::to_string(platform::maxReadFileBytes()) + " bytes a file may have here"},
    };
    ProcessOptions options;
    // Were a script read without end, the run would stop at the limit, not take the machine's memory.
    if (!kUnderSanitizer) options.addressSpaceLimitBytes = uint64_t(2) << 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        r = runTool("zav-edit", {c.path}, options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "zav-edit: cannot read " + c.path + ": " + c.why + "\n");
        EXPECT_FALSE(fs::exists(dir + "/result.png"));
    }
}

// Large angles that can be computed render without a value overflowing (the tool runs
// under the undefined-behaviour checks in the sanitizer build, which would end it).
TEST_F(EditTool, HugeAnglesRenderWithoutOverflow) {
    std::string out;
    const std::string s = script(
        "{\"open\": \"rotate\", \"image\": \"" + photo + "\", \"frame\": [0, 0, 300, 300]}\n"
        "{\"result\": \"" + dir + "/a.png\"}\n"
        "{\"rotateBy\": 1e300}\n"
        "{\"result\": \"" + dir + "/b.png\"}\n"
        "{\"rotateAt\": 1e307}\n"
        "{\"result\": \"" + dir + "/c.png\"}\n");
    ASSERT_EQ(runEdit({s}, &out), 0) << out;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        platform::RGBAImage picture;
        ASSERT_TRUE(platform::decodeImageFile(dir + "/" + name, picture, nullptr)) << name;
        EXPECT_GT(picture.width, 0) << name;
    }
    platform::RGBAImage unturned;
    ASSERT_TRUE(platform::decodeImageFile(dir + "/a.png", unturned, nullptr));
    EXPECT_EQ(unturned.width, 400);
    EXPECT_EQ(unturned.height, 300);
}

// A restore brings back the whole saved geometry: after a turn and back, the geometry
// and the result are those of the saved state (with a free crop and a square one).
TEST_F(EditTool, RestoreBringsBackTheWholeSavedGeometry) {
    for (const std::string ratio : {"", "{\"ratio\": 1}\n"}) {
        SCOPED_TRACE(ratio);
        std::string out;
        const std::string s = script(
            "{\"open\": \"editor\", \"image\": \"" + photo + "\", \"frame\": [0, 0, 400, 600]}\n" + ratio +
            "{\"save\": \"a\"}\n"
            "{\"print\": \"geometry\"}\n"
            "{\"result\": \"" + dir + "/saved.png\"}\n"
            "{\"rotation\": 0.3}\n"
            "{\"print\": \"geometry\"}\n"
            "{\"advance\": 1}\n"
            "{\"restore\": \"a\"}\n"
            "{\"print\": \"geometry\"}\n"
            "{\"result\": \"" + dir + "/restored.png\"}\n");
        ASSERT_EQ(runEdit({s}, &out), 0) << out;
        const auto got = lines(out);
        ASSERT_EQ(got.size(), 3u) << out;
        const nlohmann::json& saved = got[0]["geometry"];
        const nlohmann::json& turned = got[1]["geometry"];
        const nlohmann::json& restored = got[2]["geometry"];
        EXPECT_DOUBLE_EQ(saved["zoom"].get<double>(), 1.0);
        EXPECT_GT(turned["zoom"].get<double>(), 1.2);  // the turn zoomed in to cover the crop
        for (const char* key : {"crop", "offset", "scrollBounds", "scrollCenter"})
            for (size_t i = 0; i < saved[key].size(); ++i)
                EXPECT_NEAR(restored[key][i].get<double>(), saved[key][i].get<double>(), 1e-9) << key << " " << i;
        EXPECT_NEAR(restored["zoom"].get<double>(), 1.0, 1e-9);
        EXPECT_EQ(restored["rotation"], 0.0);
        platform::RGBAImage before, after;
        ASSERT_TRUE(platform::decodeImageFile(dir + "/saved.png", before, nullptr));
        ASSERT_TRUE(platform::decodeImageFile(dir + "/restored.png", after, nullptr));
        ASSERT_EQ(after.width, before.width);
        ASSERT_EQ(after.height, before.height);
        EXPECT_TRUE(imagesNear(after.pixels, before.pixels, before.width, before.height, 1));
    }
}

TEST_F(EditTool, PicturesAreWrittenInTheFormatTheirNameAsksFor) {
    std::string out;
    const std::string open = "{\"open\": \"editor\", \"image\": \"" + photo + "\", \"frame\": [0, 0, 400, 600]}\n";
    const std::string s = script(open + "{\"ratio\": 1.0}\n"
                                        "{\"result\": \"" + dir + "/result.png\"}\n"
                                        "{\"result\": \"" + dir + "/result.jpg\"}\n"
                                        "{\"result\": \"" + dir + "/result.JPEG\"}\n"
                                        "{\"render\": \"" + dir + "/view.jpg\"}\n");
    ASSERT_EQ(runEdit({s}, &out), 0) << out;
    platform::RGBAImage png;
    std::string error;
    ASSERT_TRUE(platform::decodeImageFile(dir + "/result.png", png, &error)) << error;
    for (const char* name : {"/result.jpg", "/result.JPEG", "/view.jpg"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(platform::readFile(dir + name, bytes, &error)) << error;
        EXPECT_EQ(platform::sniffImageType(bytes.data(), bytes.size()), platform::ImageFileType::JPEG);
    }
    // The JPEG holds the same picture as the PNG, within JPEG's loss.
    platform::RGBAImage jpeg;
    ASSERT_TRUE(platform::decodeImageFile(dir + "/result.jpg", jpeg, &error)) << error;
    ASSERT_EQ(jpeg.width, png.width);
    ASSERT_EQ(jpeg.height, png.height);
    EXPECT_TRUE(imagesNear(jpeg.pixels, png.pixels, png.width, png.height, 12));
}

TEST_F(EditTool, BadRatiosAndPictureNamesAreRefused) {
    struct Case {
        std::string action;
        std::string reason;  // "" when accepted
    };
    const std::vector<Case> cases = {
        {"{\"ratio\": -2}", "ratio needs a width / height above 0, or 0 for a free aspect"},
        {"{\"ratio\": \"wide\"}", "ratio needs a width / height above 0, or 0 for a free aspect"},
        {"{\"ratio\": 1e300}", "ratio needs a width / height above 0, or 0 for a free aspect"},
        {"{\"ratio\": 0}", ""},
        {"{\"ratio\": 1.5}", ""},
        {"{\"result\": \"" + dir + "/result.gif\"}", "the path must end in .png, .jpg or .jpeg"},
        {"{\"render\": \"" + dir + "/view\"}", "the path must end in .png, .jpg or .jpeg"},
    };
    const std::string open = "{\"open\": \"editor\", \"image\": \"" + photo + "\", \"frame\": [0, 0, 400, 600]}\n";
    const std::string original = readWholeFile(photo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.substr(0, 200));
        std::string out;
        const int status = runEdit({script(open + c.action + "\n{\"print\": \"geometry\"}\n")}, &out);
        const auto got = lines(out);
        ASSERT_FALSE(got.empty()) << out;
        if (c.reason.empty()) {
            EXPECT_EQ(status, 0) << out;
            EXPECT_TRUE(got[0].contains("geometry")) << out;
        } else {
            EXPECT_EQ(status, 1);
            ASSERT_EQ(got.size(), 1u) << out;  // the script stops at the refusal
            EXPECT_EQ(got[0]["refused"], c.reason);
            EXPECT_EQ(got[0]["line"], 2);
        }
    }
    EXPECT_FALSE(fs::exists(dir + "/result.gif"));
    EXPECT_FALSE(fs::exists(dir + "/view"));
}

namespace {

std::string openEditor(const std::string& image) {
    return "{\"open\": \"editor\", \"image\": \"" + image + "\", \"frame\": [0, 0, 400, 600]}\n";
}

}  // namespace

// A result keeps what the photo's file says about it, as zav-filter keeps it: the colour
// profile in both formats; as JPEG the EXIF (orientation 1, the result's size, GPS and the
// rest as they were, no thumbnail of the uncropped photo), the XMP and its extension.
TEST_F(EditTool, ResultsKeepThePhotosProfileEXIFAndXMP) {
    // 32 x 48 stored sideways (orientation 6): a 48 x 32 photo.
    platform::RGBAImage stored;
    stored.width = 32;
    stored.height = 48;
    stored.pixels = makeImage(32, 48, [](int x, int y) { return std::array<int, 4>{x * 8, y * 5, 120, 255}; });
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(platform::encodeJPEG(stored, 0.9, jpeg, nullptr));
    const std::string tagged = dir + "/tagged.jpg";
    ASSERT_TRUE(platform::writeFileAtomically(tagged, jpeg, nullptr));
    const std::vector<uint8_t> adobe = adobeRGBLikeProfile();
    ASSERT_TRUE(writeCameraMetadata(tagged, 6, 32, 48, adobe));
    ASSERT_GT(Exiv2::ExifThumbC(openPictureFile(tagged)->exifData()).copy().size_, 0);
    // A second photo whose XMP goes on past 64 KB.
    const std::string extended = dir + "/extended.jpg";
    const std::vector<uint8_t> extendedJPEG = jpegWithExtendedXmp(stored);
    ASSERT_TRUE(platform::writeFileAtomically(extended, extendedJPEG, nullptr));

    std::string out;
    const std::string s = script(openEditor(tagged) + "{\"ratio\": 1}\n"
                                 "{\"result\": \"" + dir + "/r.jpg\"}\n"
                                 "{\"result\": \"" + dir + "/r.png\"}\n" +
                                 openEditor(extended) + "{\"result\": \"" + dir + "/x.jpg\"}\n");
    ASSERT_EQ(runEdit({s}, &out), 0) << out;

    platform::RGBAImage result;
    ASSERT_TRUE(platform::decodeImageFile(dir + "/r.jpg", result, nullptr));
    EXPECT_EQ(result.width, 48);
    EXPECT_EQ(result.height, 48);
    auto r = openPictureFile(dir + "/r.jpg");
    Exiv2::ExifData& exif = r->exifData();
    EXPECT_EQ(exif["Exif.Image.Orientation"].toLong(), 1);
    EXPECT_EQ(exif["Exif.Image.Make"].toString(), "ZavCam");
    EXPECT_EQ(exif["Exif.Photo.PixelXDimension"].toLong(), 48);
    EXPECT_EQ(exif["Exif.Photo.PixelYDimension"].toLong(), 48);
    EXPECT_EQ(exif["Exif.GPSInfo.GPSLatitudeRef"].toString(), "N");
    EXPECT_EQ(exif["Exif.GPSInfo.GPSLatitude"].toString(), "52/1 30/1 0/1");
    EXPECT_EQ(Exiv2::ExifThumbC(exif).copy().size_, 0);
    EXPECT_NE(r->xmpPacket().find("A. Photographer"), std::string::npos);
    EXPECT_EQ(embeddedProfile(dir + "/r.jpg"), adobe);
    EXPECT_EQ(embeddedProfile(dir + "/r.png"), adobe);

    std::vector<uint8_t> x;
    ASSERT_TRUE(platform::readFile(dir + "/x.jpg", x, nullptr));
    EXPECT_EQ(app1Payloads(x, kExtendedXmpSignature), app1Payloads(extendedJPEG, kExtendedXmpSignature));
    EXPECT_EQ(app1Payloads(x, kExtendedXmpSignature).size(), 2u);
}

// A photo whose data is damaged (a JPEG cut short) is refused when opened, as zav-filter
// refuses it, in one line: nothing is edited or written from what the decoder made up.
TEST_F(EditTool, ADamagedPhotoIsRefused) {
    const std::string cut = dir + "/cut.jpg";
    ASSERT_TRUE(platform::writeFileAtomically(cut, jpegCutShort(), nullptr));
    const ProcessResult r =
        runTool("zav-edit", {script(openEditor(cut) + "{\"result\": \"" + dir + "/result.png\"}\n")});
    EXPECT_EQ(r.status, 1);
    const auto got = lines(r.out);
    ASSERT_EQ(got.size(), 1u) << r.out;
    EXPECT_EQ(got[0]["line"], 1);
    EXPECT_EQ(got[0]["refused"].get<std::string>().rfind("cannot read the image: the data is damaged (", 0), 0u)
        << r.out;
    EXPECT_EQ(r.err, "zav-edit: line 1: " + got[0]["refused"].get<std::string>() + "\n");
    EXPECT_FALSE(fs::exists(dir + "/result.png"));
}

// The result is drawn at the photo's full width, so a narrow crop makes it tall: one past
// the picture budget is refused with its size and the budget before anything is drawn.
TEST_F(EditTool, AResultOverThePictureBudgetIsRefusedBeforeItIsDrawn) {
    platform::RGBAImage img;
    img.width = 1200;
    img.height = 900;
    img.pixels = solidImage(1200, 900, 40, 90, 160);
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encodePNG(img, png, nullptr));
    const std::string big = dir + "/big.png";
    ASSERT_TRUE(platform::writeFileAtomically(big, png, nullptr));
    // A crop 64 times as tall as it is wide: a result of 1200 x 76800, 368 MB.
    const ProcessResult r = runTool(
        "zav-edit", {script(openEditor(big) + "{\"ratio\": 0.015625}\n{\"result\": \"" + dir + "/tall.jpg\"}\n")});
    EXPECT_EQ(r.status, 1);
    const auto got = lines(r.out);
    ASSERT_EQ(got.size(), 1u) << r.out;
    EXPECT_EQ(got[0]["line"], 3);
    const std::string reason = got[0]["refused"];
    EXPECT_EQ(reason.rfind("the result 1200x768", 0), 0u) << reason;
    EXPECT_NE(reason.find(" bytes, over the 268435456 bytes a picture may take here"), std::string::npos) << reason;
    EXPECT_FALSE(fs::exists(dir + "/tall.jpg"));
    if (kPeakMemoryIsMeaningful) {
        EXPECT_LT(r.peakRssKB, 200 * 1024);
    }
}

// A result keeps the colour under every alpha, as zav-filter does: a photo whose left half
// is transparent (alpha 0) and right half nearly so (alpha 7) comes out of the editor and
// the rotating view with the colours it had, in a PNG with its alpha and in a JPEG (which
// has none) alike; not black, nor a colour rounded to what alpha 7 leaves of it.
TEST_F(EditTool, AResultKeepsTheColourUnderEveryAlpha) {
    const std::array<int, 4> left{200, 60, 30, 0}, right{30, 160, 220, 7};
    platform::RGBAImage img;
    img.width = 40;
    img.height = 30;
    img.pixels = makeImage(40, 30, [&](int x, int) { return x < 20 ? left : right; });
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encodePNG(img, png, nullptr));
    const std::string clear = dir + "/clear.png";
    ASSERT_TRUE(platform::writeFileAtomically(clear, png, nullptr));
    std::string out;
    const std::string s = script(openEditor(clear) + "{\"result\": \"" + dir + "/e.png\"}\n{\"result\": \"" + dir +
                                 "/e.jpg\"}\n{\"open\": \"rotate\", \"image\": \"" + clear +
                                 "\", \"frame\": [0, 0, 300, 300]}\n{\"result\": \"" + dir + "/r.png\"}\n");
    ASSERT_EQ(runEdit({s}, &out), 0) << out;
    for (const char* name : {"/e.png", "/e.jpg", "/r.png"}) {
        SCOPED_TRACE(name);
        platform::RGBAImage result;
        ASSERT_TRUE(platform::decodeImageFile(dir + name, result, nullptr));
        ASSERT_EQ(result.width, 40);
        ASSERT_EQ(result.height, 30);
        const bool jpeg = std::string(name).find(".jpg") != std::string::npos;
        for (const auto& [x, expected] : {std::pair<int, std::array<int, 4>>{6, left}, {33, right}}) {
            const uint8_t* p = &result.pixels[(size_t(15) * 40 + size_t(x)) * 4];
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], expected[size_t(c)], jpeg ? 12 : 2) << "x " << x << ", channel " << c;
            EXPECT_NEAR(p[3], jpeg ? 255 : expected[3], 1) << "x " << x;
        }
    }
}
