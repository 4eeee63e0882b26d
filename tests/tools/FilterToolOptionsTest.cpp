// zav-filter's command line: options, exits and messages, as a person meets them.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>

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

using FilterRun = ProcessResult;

// Runs zav-filter in `cwd` with stdin from `stdinPath` (or /dev/null); captures both outputs.
FilterRun runFilterIn(const std::vector<std::string>& args, const std::string& cwd, const std::string& stdinPath = "") {
    // The arguments name files by bare relative names such as "in.png", and these resolve against
    // `cwd`, so each test passes its temporary folder here rather than full paths.
    ProcessOptions options;
    options.cwd = cwd;
    options.stdinPath = stdinPath;
    return runTool("zav-filter", args, options);
}

// Each test gets a fresh temporary folder holding the same 20x12 picture twice, as in.png and as
// in.jpg at quality 0.9. Tests may then write outputs beside them and check what is left.
class FilterToolOptions : public ::testing::Test {
protected:
    void SetUp() override {
        platform::RGBAImage img;
        img.width = 20;
        img.height = 12;
        // Red rises by 12 a column and green by 20 a row. At the far corner (19, 11) they reach
        // 228 and 220, so every value fits a byte and the picture is not flat.
        img.pixels = makeImage(20, 12, [](int x, int y) { return std::array<int, 4>{x * 12, y * 20, 90, 255}; });
        std::vector<uint8_t> png;
        ASSERT_TRUE(platform::encodePNG(img, png, nullptr));
        ASSERT_TRUE(platform::writeFileAtomically(dir + "/in.png", png, nullptr));
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(platform::encodeJPEG(img, 0.9, jpeg, nullptr));
        ASSERT_TRUE(platform::writeFileAtomically(dir + "/in.jpg", jpeg, nullptr));
    }
    // `tmp` must stay declared before `dir`. Members are initialised in declaration order, so `dir
    // = tmp.path()` reads a TempDir that is already built; swapping them would read one not yet
    // made.
    TempDir tmp{"zav-filter-options"};
    std::string dir = tmp.path();
};

// An empty `stdoutHas` or `stderrHas` skips that check. Otherwise the string need only appear
// somewhere in the stream, not match it whole.
struct ExitCase {
    std::vector<std::string> args;
    int status;
    std::string stdoutHas;  // "" for no check
    std::string stderrHas;
    bool outputWritten;  // out.png / out.jpg in the folder afterwards
};

// Every exit of zav-filter that a person meets, with what it says.
const ExitCase kExitCases[] = {
    {{"--help"}, 0, "usage: zav-filter -r RULE", "", false},
    {{"-h"}, 0, "--keep-going", "", false},
    {{"--version"}, 0, "zav-filter ", "", false},
    {{"--list"}, 0, "@adjust brightness AMOUNT", "", false},
    {{"--list"}, 0, "3 multiply (mp)", "", false},
    {{"--list"}, 0, "29 colorbw", "", false},
    {{"--list"}, 0, "@dynamic mf|motionflow", "", false},
    {{"--list"}, 0, "@adjust hue RADIANS", "", false},
    {{"in.png", "out.png"}, 1, "", "a rule is required (-r)", false},
    {{"-r", "@adjust brightness 0.1", "in.png"}, 1, "", "INPUT and OUTPUT are required", false},
    {{"-r", "@adjust brightness 0.1", "--bogus", "in.png", "out.png"}, 1, "", "unknown option --bogus", false},
    {{"-r", "@adjust brightness 0.1", "-i", "nan", "in.png", "out.png"}, 1, "", "-i needs a number from 0 to 1", false},
    {{"-r", "@adjust brightness 0.1", "-i", "inf", "in.png", "out.png"}, 1, "", "-i needs a number", false},
    {{"-r", "@adjust brightness 0.1", "-i", "1e999", "in.png", "out.png"}, 1, "", "-i needs a number", false},
    // Written plainly, as a view's "intensity" string is: no hexadecimal, no blanks.
    {{"-r", "@adjust brightness 0.1", "-i", "0x0.8", "in.png", "out.png"}, 1, "", "-i needs a number from 0 to 1", false},
    {{"-r", "@adjust brightness 0.1", "-i", "1.5", "in.png", "out.png"}, 1, "", "-i 1.5 is outside 0 to 1", false},
    {{"-r", "@adjust brightness 0.1", "-i", "-0.1", "in.png", "out.png"}, 1, "", "outside 0 to 1", false},
    {{"-r", "@adjust brightness 0.1", "-i", "0.5", "in.png", "out.png"}, 0, "", "", true},
    {{"-r", "@adjust brightness 0.1", "-q", "0", "in.png", "out.jpg"}, 1, "", "-q needs a whole number", false},
    {{"-r", "@adjust brightness 0.1", "-q", "75.5", "in.png", "out.jpg"}, 1, "", "-q needs a whole number", false},
    {{"-r", "@adjust brightness 0.1", "-q", "101", "in.png", "out.jpg"}, 1, "", "-q needs a whole number", false},
    {{"-r", "@adjust brightness 0.1", "-q", "40", "in.png", "out.jpg"}, 0, "", "", true},
    {{"-r", "@adjust brightness 0.1", "--format", "gif", "in.png", "out.png"}, 1, "", "--format needs png or jpeg", false},
    {{"-r", "@adjust brightness 0.1", "in.png", "-"}, 1, "", "writing to - needs --format", false},
    {{"-r", "@adjust brightness 0.1", "in.png", "out.bmp"}, 1, "", "OUTPUT must end in .png", false},
    {{"-r", "@adjust brightness 0.1", "missing.png", "out.png"}, 1, "", "cannot read the input missing.png", false},
    {{"-r", "@nosuch 1", "in.png", "out.png"}, 1, "", "step 1 \"@nosuch 1\": unknown keyword \"nosuch\"", false},
    {{"-r", "@adjust brigthness 0.3", "in.png", "out.png"}, 1, "",
     "\"brigthness\" is not a sub-keyword of @adjust", false},
    {{"-r", "@adjust contrast x", "in.png", "out.png"}, 1, "", "bad arguments for @adjust contrast (expected FACTOR",
     false},
    {{"-r", "@selfblend multiplyy 50", "in.png", "out.png"}, 1, "", "unknown blend mode \"multiplyy\"", false},
    {{"-r", "@blend mp nothere.png 50", "in.png", "out.png"}, 1, "",
     "the texture \"nothere.png\" could not be loaded", false},
    {{"-r", "@style mid", "in.png", "out.png"}, 1, "", "[engine: 中值濾波暂无]", false},
    {{"-r", "@adjust brightness 0.2 @vignette 0.2", "in.png", "out.png"}, 1, "",
     "step 2 \"@vignette 0.2\": bad arguments for @vignette (expected START, RANGE", false},
    // A vignette's RANGE of 0 would divide by zero: refused, not a picture made mostly black.
    {{"-r", "@vignette 0.2, 0", "in.png", "out.png"}, 1, "",
     "step 1 \"@vignette 0.2, 0\": bad arguments for @vignette (expected START, RANGE", false},
    {{"-r", "@adjust brightness 0.2 @vignette 0.2", "in.png", "out.png"}, 1, "", "nothing written (--keep-going", false},
    {{"--keep-going", "-r", "@adjust brightness 0.2 @foo 1", "in.png", "out.png"}, 0, "",
     "指令未被解析(Invalid parameters): 1", true},
    {{"--keep-going", "-r", "@foo 1", "in.png", "out.png"}, 1, "", "the rule builds no filter", false},
    {{"-r", "@adjust brightness 0.2 @lomo 0.1, 0.2", "in.png", "out.png"}, 1, "",
     "step 2 \"@lomo 0.1, 0.2\": bad arguments for @lomo (expected START, RANGE, LOW, SPAN, SATURATION[, LINEAR]) "
     "[the engine skipped it silently]",
     false},
    {{"--keep-going", "-r", "@lomo 0.1 @adjust brightness 0.2", "in.png", "out.png"}, 0, "", "", true},
    {{"-r", "@selcolor pink(1, 1, 1, 1)", "in.png", "out.png"}, 1, "", "[engine: Unknown funcName: pink!]", false},
    {{"-r", "", "in.png", "out.png"}, 1, "", "the rule builds no filter", false},
    {{"-r", "#unpack @adjust brightness 0.2 @curve RGB(0, 0)(255, 200)", "in.png", "out.png"}, 0, "", "", true},
    {{"-r", "@adjust brightness 0.2", "--out-dir", "o", "in.png", "sub/in.png"}, 1, "", "two inputs would both write",
     false},
};

// All cases run one after another in the same folder. Each case ends by deleting both output
// names, so `outputWritten` of the next case sees only what that run made.
TEST_F(FilterToolOptions, ExitsAndMessages) {
    for (const ExitCase& c : kExitCases) {
        std::string shown;
        // Each argument is quoted in the trace, so an empty rule shows as '' rather than vanishing
        // from the failure message.
        for (const auto& a : c.args) shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        const FilterRun r = runFilterIn(c.args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.stdoutHas.empty()) {
            EXPECT_NE(r.out.find(c.stdoutHas), std::string::npos) << r.out;
        }
        if (!c.stderrHas.empty()) {
            EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
        }
        // A failing run must print nothing on standard output. Its standard error must begin with
        // "zav-filter: ": `rfind(prefix, 0)` can only match at position 0, so it returns 0 exactly
        // when the text starts with the prefix.
        if (c.status != 0) {
            EXPECT_TRUE(r.out.empty()) << r.out;
            // A failure is said in lines that start with the tool's name (after the engine's
            // own messages, which --keep-going shows as they are).
            if (c.args[0] != "--keep-going") {
                EXPECT_EQ(r.err.rfind("zav-filter: ", 0), 0u) << r.err;
            }
        }
        // Either output name counts as written. This covers the -q cases that write out.jpg as
        // well as those writing out.png.
        const bool written = fs::exists(dir + "/out.png") || fs::exists(dir + "/out.jpg");
        EXPECT_EQ(written, c.outputWritten);
        fs::remove(dir + "/out.png");
        fs::remove(dir + "/out.jpg");
    }
    // Nothing but the inputs is left behind (no temporary or half-written files).
    std::vector<std::string> left;
    // The names are sorted before comparing because `directory_iterator` gives no set order. A
    // stray temporary file or a made subfolder would make the list differ.
    for (auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in.jpg", "in.png"}));
}

TEST_F(FilterToolOptions, DamagedInputsAreErrorsAndWriteNothing) {
    // A JPEG cut short: the decoder fills in grey and warns; the tool refuses it.
    platform::RGBAImage img;
    // The picture is 64x64 with a pattern in all three channels. A cut-short file then loses real
    // image data rather than only trailing bytes of a flat picture.
    img.width = 64;
    img.height = 64;
    img.pixels = makeImage(64, 64, [](int x, int y) { return std::array<int, 4>{x * 4, y * 4, (x * y) & 255, 255}; });
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(platform::encodeJPEG(img, 0.9, jpeg, nullptr));
    // Keeping two thirds of the bytes drops the end of the scan and the closing marker. For
    // example, a 3000-byte file keeps 2000 bytes.
    jpeg.resize(jpeg.size() * 2 / 3);
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/cut.jpg", jpeg, nullptr));
    const FilterRun r = runFilterIn({"-r", "@adjust brightness 0.1", "cut.jpg", "out.jpg"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read the input cut.jpg: the data is damaged"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/out.jpg"));

    // A PNG whose image data is cut short.
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encodePNG(img, png, nullptr));
    // Removing the last 40 bytes leaves a file that ends before its data is complete. Only the
    // exit status and the missing output are checked here, not a message.
    png.resize(png.size() - 40);
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/cut.png", png, nullptr));
    const FilterRun p = runFilterIn({"-r", "@adjust brightness 0.1", "cut.png", "out.png"}, dir);
    EXPECT_EQ(p.status, 1);
    EXPECT_FALSE(fs::exists(dir + "/out.png"));
}

TEST_F(FilterToolOptions, JPEGToJPEGKeepsEXIFXMPAndTheColourProfile) {
    // 16x24 stored sideways (orientation 6), with tags, an XMP packet and a profile.
    platform::RGBAImage stored;
    // Stored 16 wide and 24 tall with orientation 6. The filtered output is expected upright at
    // 24x16, with the orientation reset to 1 so a viewer does not turn it a second time.
    stored.width = 16;
    stored.height = 24;
    stored.pixels = solidImage(16, 24, 90, 140, 200);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(platform::encodeJPEG(stored, 0.9, jpeg, nullptr));
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/tagged.jpg", jpeg, nullptr));
    // A sound RGB profile (a damaged one is left out: see StillMetadata).
    const std::vector<uint8_t> profile = adobeRGBLikeProfile();
    // With a thumbnail of the unfiltered picture, as cameras write.
    ASSERT_TRUE(writeCameraMetadata(dir + "/tagged.jpg", 6, 16, 24, profile));
    // This checks that the input really carries a thumbnail. Without it, the later check that the
    // output has none would prove nothing about the tool removing it.
    ASSERT_GT(Exiv2::ExifThumbC(openPictureFile(dir + "/tagged.jpg")->exifData()).copy().size_, 0);
    const FilterRun r = runFilterIn({"-r", "@adjust brightness 0.2", "tagged.jpg", "out.jpg"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = openPictureFile(dir + "/out.jpg");
    Exiv2::ExifData& exif = out->exifData();
    EXPECT_EQ(exif["Exif.Image.Orientation"].toLong(), 1);
    EXPECT_EQ(exif["Exif.Image.Make"].toString(), "ZavCam");
    EXPECT_EQ(exif["Exif.Photo.DateTimeOriginal"].toString(), "2026:12:14 10:00:00");
    // The pixel dimension tags follow the turned picture: 24 by 16, not the stored 16 by 24.
    EXPECT_EQ(exif["Exif.Photo.PixelXDimension"].toLong(), 24);  // turned upright
    EXPECT_EQ(exif["Exif.Photo.PixelYDimension"].toLong(), 16);
    EXPECT_NE(out->xmpPacket().find("A. Photographer"), std::string::npos);
    ASSERT_TRUE(out->iccProfileDefined());
    const Exiv2::DataBuf* icc = out->iccProfile();
    // The sizes are compared first, so the memcmp below never reads past the end of the shorter
    // buffer.
    ASSERT_EQ(size_t(icc->size_), profile.size());
    EXPECT_EQ(std::memcmp(icc->pData_, profile.data(), profile.size()), 0);
    // The thumbnail would show the picture without the look: it is left out.
    EXPECT_EQ(Exiv2::ExifThumbC(exif).copy().size_, 0);
    // Both the thumbnail bytes and the tag that points at them must be gone. A leftover offset tag
    // would name data that is no longer there.
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Thumbnail.JPEGInterchangeFormat")), exif.end());
    platform::RGBAImage back;
    ASSERT_TRUE(platform::decodeImageFile(dir + "/out.jpg", back, nullptr));
    EXPECT_EQ(back.width, 24);
    EXPECT_EQ(back.height, 16);

    // To PNG the colour profile goes along (the EXIF and XMP do not).
    const FilterRun png = runFilterIn({"-r", "@adjust brightness 0.2", "tagged.jpg", "out.png"}, dir);
    ASSERT_EQ(png.status, 0) << png.err;
    auto outPNG = openPictureFile(dir + "/out.png");
    ASSERT_TRUE(outPNG->iccProfileDefined());
    ASSERT_EQ(size_t(outPNG->iccProfile()->size_), profile.size());
    EXPECT_EQ(std::memcmp(outPNG->iccProfile()->pData_, profile.data(), profile.size()), 0);
    EXPECT_TRUE(outPNG->exifData().empty());
    // A JPEG without any metadata stays without.
    ASSERT_EQ(runFilterIn({"-r", "@adjust brightness 0.2", "in.jpg", "plain.jpg"}, dir).status, 0);
    EXPECT_TRUE(openPictureFile(dir + "/plain.jpg")->exifData().empty());
}

// XMP past 64 KB goes on in extension segments of its own, which exiv2 does not carry: a
// JPEG made from a JPEG keeps them as they were, with the main packet that names them.
TEST_F(FilterToolOptions, JPEGToJPEGKeepsExtendedXMP) {
    platform::RGBAImage stored;
    stored.width = stored.height = 16;
    stored.pixels = solidImage(16, 16, 90, 140, 200);
    // The fixture's XMP runs over one segment, so it is split into a main packet and two extension
    // segments. The count is asserted before the run, so a change in the fixture stops the test
    // early.
    const std::vector<uint8_t> jpeg = jpegWithExtendedXmp(stored);
    const auto extension = app1Payloads(jpeg, kExtendedXmpSignature);
    ASSERT_EQ(extension.size(), 2u);
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/extended.jpg", jpeg, nullptr));
    const FilterRun r = runFilterIn({"-r", "@adjust brightness 0.2", "extended.jpg", "out.jpg"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> out;
    ASSERT_TRUE(platform::readFile(dir + "/out.jpg", out, nullptr));
    // The extension payloads must match exactly, in order and byte for byte, since they are
    // carried over as they were.
    EXPECT_EQ(app1Payloads(out, kExtendedXmpSignature), extension);
    const auto main = app1Payloads(out, kXmpSignature);
    ASSERT_EQ(main.size(), 1u);
    const std::string packet(main[0].begin(), main[0].end());
    // The main packet must still hold the identifier string the fixture writes, which ties it to
    // the extension segments, along with its own content.
    EXPECT_NE(packet.find("0123456789ABCDEF0123456789ABCDEF"), std::string::npos) << packet;
    EXPECT_NE(packet.find("A. Photographer"), std::string::npos) << packet;
}

TEST_F(FilterToolOptions, JPEGQualityChangesTheFile) {
    // Three runs differ only in -q. Larger files are taken to mean higher quality.
    ASSERT_EQ(runFilterIn({"-r", "@adjust contrast 1.2", "-q", "30", "in.png", "low.jpg"}, dir).status, 0);
    ASSERT_EQ(runFilterIn({"-r", "@adjust contrast 1.2", "-q", "98", "in.png", "high.jpg"}, dir).status, 0);
    ASSERT_EQ(runFilterIn({"-r", "@adjust contrast 1.2", "in.png", "default.jpg"}, dir).status, 0);
    const auto low = fs::file_size(dir + "/low.jpg"), high = fs::file_size(dir + "/high.jpg"),
               def = fs::file_size(dir + "/default.jpg");
    // These only require the default to lie strictly between 30 and 98. They do not pin its value.
    EXPECT_LT(low, def);
    EXPECT_LT(def, high);
}

TEST_F(FilterToolOptions, StandardInputAndOutput) {
    // "-" serves as both input and output. Standard input comes from in.png, and --format is given
    // because writing to "-" needs it.
    const FilterRun r = runFilterIn({"-r", "@adjust brightness 0", "--format", "png", "-", "-"}, dir, dir + "/in.png");
    ASSERT_EQ(r.status, 0) << r.err;
    platform::RGBAImage back, original;
    ASSERT_TRUE(platform::decodeImage(reinterpret_cast<const uint8_t*>(r.out.data()), r.out.size(), back, nullptr));
    ASSERT_TRUE(platform::decodeImageFile(dir + "/in.png", original, nullptr));
    // A brightness of 0 should leave the pixels as they were, within 1 per channel over the whole
    // 20x12 picture.
    EXPECT_TRUE(imagesNear(back.pixels, original.pixels, 20, 12, 1));

    // A JPEG on standard output; nothing on it when the input is no picture.
    const FilterRun j = runFilterIn({"-r", "@adjust brightness 0.1", "--format", "jpeg", "in.png", "-"}, dir);
    ASSERT_EQ(j.status, 0) << j.err;
    // The bytes on standard output are identified by their content, since there is no file name to
    // go by.
    EXPECT_EQ(platform::sniffImageType(reinterpret_cast<const uint8_t*>(j.out.data()), j.out.size()),
              platform::ImageFileType::JPEG);
    // Text that is no picture must fail with status 1 and leave standard output empty. A reader of
    // the pipe then gets no partial picture.
    std::ofstream(dir + "/junk.txt") << "no picture here";
    const FilterRun bad = runFilterIn({"-r", "@adjust brightness 0.1", "--format", "png", "-", "-"}, dir, dir + "/junk.txt");
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.out.empty());
    EXPECT_NE(bad.err.find("cannot read the input standard input"), std::string::npos) << bad.err;
}

TEST_F(FilterToolOptions, SeveralInputsIntoADirectory) {
    // broken.png starts with a PNG signature but has garbage after it, so it is recognised as a
    // PNG and then fails to decode.
    std::ofstream(dir + "/broken.png") << "\x89PNG\r\n\x1a\nbroken";
    const FilterRun r = runFilterIn({"-r", "@adjust brightness 0.3", "--out-dir", "made/here", "in.png", "broken.png",
                                 "in.jpg"},
                                dir);
    // The failed input sets the exit status to 1, but the run goes on and writes the other two
    // into the nested out folder, which it creates.
    EXPECT_EQ(r.status, 1);  // one input failed; the others are still written
    EXPECT_NE(r.err.find("broken.png: not written"), std::string::npos) << r.err;
    // The progress line counts all inputs, the failed one included: the third of three is in.jpg.
    EXPECT_NE(r.err.find("zav-filter: 3/3 in.jpg -> made/here/in.jpg"), std::string::npos) << r.err;  // progress
    EXPECT_TRUE(fs::exists(dir + "/made/here/in.png"));
    EXPECT_TRUE(fs::exists(dir + "/made/here/in.jpg"));
    EXPECT_FALSE(fs::exists(dir + "/made/here/broken.png"));
    platform::RGBAImage back;
    ASSERT_TRUE(platform::decodeImageFile(dir + "/made/here/in.jpg", back, nullptr));
    EXPECT_EQ(back.width, 20);

    // --format renames the outputs.
    const FilterRun f = runFilterIn({"-r", "@adjust brightness 0.3", "--format", "png", "--out-dir", "pngs", "in.png",
                                 "in.jpg"},
                                dir);
    // With --format png, in.png and in.jpg would both become pngs/in.png. The run is refused and
    // the status is 1.
    EXPECT_EQ(f.status, 1) << f.err;  // both would be pngs/in.png
    const FilterRun g = runFilterIn({"-r", "@adjust brightness 0.3", "--format", "jpeg", "--out-dir", "jpgs", "in.png"}, dir);
    EXPECT_EQ(g.status, 0) << g.err;
    // --format jpeg renames the single output from in.png to in.jpg.
    EXPECT_TRUE(fs::exists(dir + "/jpgs/in.jpg"));

    // A rule that fails stops before any output.
    const FilterRun h = runFilterIn({"-r", "@nosuch 1", "--out-dir", "none", "in.png", "in.jpg"}, dir);
    EXPECT_EQ(h.status, 1);
    // A bad rule is caught before any output. The folder either was never made or is empty.
    EXPECT_TRUE(!fs::exists(dir + "/none") || fs::is_empty(dir + "/none"));
}

// A picture larger than the GL's largest texture is scaled down to it, which is said; one as
// wide or as tall as that texture is within it, and filtered whole without a word.
TEST_F(FilterToolOptions, PictureLargerThanTheGLLimitIsScaledWithANote) {
    // The test asks its own GL context for the largest texture side and expects zav-filter to meet
    // the same limit.
    GLint maxSize = 0;
    auto context = testContext();
    ASSERT_TRUE(context && context->makeCurrent());
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    ASSERT_GT(maxSize, 0);
    struct Case {
        std::string name;
        int width, height, outWidth, outHeight;
    };
    // A picture exactly as wide or as tall as the limit is kept whole. "wider" is added only when
    // one pixel more still stays within platform::kMaxImageSide.
    std::vector<Case> cases = {{"wide", maxSize, 2, maxSize, 2}, {"tall", 2, maxSize, 2, maxSize}};
    // Scaling maxSize+1 down to maxSize shrinks the height of 2 to 2·max/(max+1), just under 2,
    // which comes out as 1. For example, 32768/16385 ≈ 1.9999 gives 1.
    if (size_t(maxSize) < platform::kMaxImageSide) cases.push_back({"wider", maxSize + 1, 2, maxSize, 1});
    // All cases share one run with --out-dir, so each output is out/<name>.png and all notes land
    // in one standard error.
    std::vector<std::string> args = {"-r", "@adjust brightness 0", "--out-dir", "out"};
    for (const Case& c : cases) {
        platform::RGBAImage picture;
        picture.width = c.width;
        picture.height = c.height;
        picture.pixels = solidImage(c.width, c.height, 200, 100, 50);
        std::vector<uint8_t> png;
        ASSERT_TRUE(platform::encodePNG(picture, png, nullptr));
        ASSERT_TRUE(platform::writeFileAtomically(dir + "/" + c.name + ".png", png, nullptr));
        args.push_back(c.name + ".png");
    }
    const FilterRun r = runFilterIn(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::RGBAImage back;
        ASSERT_TRUE(platform::decodeImageFile(dir + "/out/" + c.name + ".png", back, nullptr));
        EXPECT_EQ(back.width, c.outWidth);
        EXPECT_EQ(back.height, c.outHeight);
        // The note must appear exactly when the size changed. For the "wide" and "tall" cases, any
        // such note counts as a failure.
        const bool scaled = c.outWidth != c.width || c.outHeight != c.height;
        const std::string note = c.name + ".png is " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 ", more than this GL's " + std::to_string(maxSize) + " pixels a side: filtered at " +
                                 std::to_string(c.outWidth) + "x" + std::to_string(c.outHeight);
        EXPECT_EQ(r.err.find(note) != std::string::npos, scaled) << r.err;
    }
}

}  // namespace
