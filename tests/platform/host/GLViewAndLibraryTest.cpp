// Tests of the GL view's drawing and snapshots, and of the photo library stand-in.

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/gl/zavGLView.h"
#include "platform/image/zavImageIO.h"
#include "platform/host/zavPhotoLibrary.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Draws the top half red and the bottom half blue, in GL's bottom-up rows.
class HalfDelegate : public GLViewDelegate {
public:
    // With h = 12 the first scissor is (0, 6, 16, 6), GL rows 6 to 11, which is the top of the
    // picture because GL counts rows from the bottom; the second covers rows 0 to 5. h - h / 2
    // gives the top half the extra row when h is odd.
    void glkViewDrawInRect(GLView& view, const Rect&) override {
        view.bindDrawable();
        const int w = view.drawableWidth(), h = view.drawableHeight();
        // glClear honours the scissor box only while GL_SCISSOR_TEST is enabled; it is disabled
        // afterwards so later drawing on the same context is not clipped.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, h / 2, w, h - h / 2);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glScissor(0, 0, w, h / 2);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        ++draws;
    }
    // Counts delegate calls, so the test can tell a display that drew from one that skipped
    // drawing.
    int draws = 0;
};

class GLViewTest : public zavtest::GLTest {};

TEST_F(GLViewTest, DrawsThroughItsDelegateAndSnapshotsTopFirst) {
    auto context = GLContext::create(zavtest::testContext()->shareGroup());
    auto view = std::make_shared<GLView>(Rect{0, 0, 8, 6});
    auto delegate = std::make_shared<HalfDelegate>();
    view->setContext(context);
    view->setDelegate(delegate);
    // The drawable is the frame times the content scale: an 8 by 6 frame at 2.0 gives 16 by 12
    // pixels.
    view->setContentScaleFactor(2.0);
    EXPECT_EQ(view->drawableWidth(), 16);
    EXPECT_EQ(view->drawableHeight(), 12);
    int w = -1, h = -1;
    EXPECT_TRUE(view->snapshot(&w, &h).empty());  // nothing drawn yet

    // Display from another thread: the view makes its context current there.
    std::thread([&] { view->display(); }).join();
    EXPECT_EQ(delegate->draws, 1);
    // The snapshot is RGBA rows top first: byte 0 is the red of the top-left pixel, and (11 * 16)
    // * 4 is the start of row 11, the last row, so + 2 is the blue byte of the bottom-left pixel.
    zavtest::Pixels shot = view->snapshot(&w, &h);
    ASSERT_EQ(w, 16);
    ASSERT_EQ(h, 12);
    EXPECT_EQ(shot[0], 255);                        // top-left is red
    EXPECT_EQ(shot[2], 0);
    EXPECT_EQ(shot[(11 * 16) * 4 + 2], 255);        // bottom-left is blue
    // The fixture's context was current before the snapshot, and the test expects it to be current
    // again afterwards.
    EXPECT_TRUE(zavtest::testContext()->isCurrent());  // the snapshot restored the caller's context

    // A zero width gives a zero drawable, so display must not call the delegate and draws stays at
    // 1.
    view->setFrame(Rect{0, 0, 0, 10});  // a zero drawable draws nothing
    view->display();
    EXPECT_EQ(delegate->draws, 1);
    // Releases the test's own reference to the delegate; the display that follows, at a drawable
    // size again, only has to return without reaching it.
    delegate.reset();  // a gone delegate is not called
    view->setFrame(Rect{0, 0, 4, 4});
    view->display();
}

TEST(PhotoLibraryTest, ManifestFetchAndRequests) {
    // mkdtemp creates the directory and rewrites the XXXXXX in templ with its name; a null result
    // means nothing was created.
    char templ[] = "/tmp/zav-library-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    std::ofstream(dir + "/a.bin") << "hello";
    std::ofstream(dir + "/manifest.json")
        << R"({"assets": [{"id": "ABC/L0/001", "file": "a.bin", "mediaType": "image", "creationDate": "2024-05-01T12:30:15Z"},
                          {"id": "V/L0/001", "file": "/nonexistent/v.mp4", "mediaType": "video"}]})";
    // The library is shared across the process, so each test calls clear at the end to keep its
    // assets out of other tests.
    PhotoLibrary& lib = PhotoLibrary::shared();
    std::string error;
    ASSERT_TRUE(lib.loadManifest(dir + "/manifest.json", &error)) << error;
    // Unknown identifiers such as nope are skipped and matches come back in the order asked, so
    // found[0] is the video and found[1] the image.
    auto found = lib.fetchAssetsWithLocalIdentifiers({"nope", "V/L0/001", "ABC/L0/001"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->mediaType, PhotoMediaType::Video);
    EXPECT_FALSE(found[0]->creationDate.has_value());
    // A relative file name is resolved against the manifest's directory.
    EXPECT_EQ(found[1]->path, dir + "/a.bin");
    ASSERT_TRUE(found[1]->creationDate.has_value());
    // The creation date is kept as seconds since the Unix epoch, in UTC.
    EXPECT_EQ(*found[1]->creationDate, 1714566615.0);

    std::vector<double> progress;
    // missing starts out non-null so that finding it null at the end shows the callback really ran
    // and answered null for the unreadable video file.
    std::shared_ptr<const std::vector<uint8_t>> data, missing = std::make_shared<std::vector<uint8_t>>();
    std::thread::id answeredOn;
    ImageRequestOptions options;
    options.progressHandler = [&](double p) { progress.push_back(p); };
    // The answer comes on some other thread; its id is recorded and compared with the test
    // thread's at the end.
    lib.requestImageDataForAsset(found[1], options, [&](std::shared_ptr<const std::vector<uint8_t>> d) {
        data = d;
        answeredOn = std::this_thread::get_id();
    });
    lib.requestImageDataForAsset(found[0], ImageRequestOptions(), [&](std::shared_ptr<const std::vector<uint8_t>> d) { missing = d; });
    // A null asset is refused at once with PhotoLibraryError instead of being answered through the
    // callback.
    EXPECT_THROW(lib.requestImageDataForAsset(nullptr, options, nullptr), PhotoLibraryError);
    // Blocks until both requests have answered, so the reads of data, progress, answeredOn and
    // missing below come after the callbacks wrote them.
    lib.waitForRequests();
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "hello");
    // The progress handler sees four steps in order, ending at exactly 1.0.
    EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    EXPECT_NE(answeredOn, std::this_thread::get_id());
    EXPECT_EQ(missing, nullptr);

    // A file value that is a number instead of a string makes the whole manifest fail to load.
    std::ofstream(dir + "/bad.json") << R"({"assets": [{"file": 3}]})";
    EXPECT_FALSE(lib.loadManifest(dir + "/bad.json", &error));
    EXPECT_FALSE(lib.loadManifest(dir + "/none.json", &error));
    // Neither failed load replaced the assets from the good manifest.
    EXPECT_EQ(lib.fetchAssetsWithLocalIdentifiers({"ABC/L0/001"}).size(), 1u);  // a failed load keeps the old assets
    lib.clear();
    fs::remove_all(dir);
}

TEST(PhotoLibraryTest, ISODates) {
    EXPECT_EQ(parseISODate("1970-01-01T00:00:00Z"), 0.0);
    // Text without a zone suffix is read as UTC; this expected value is one second before the
    // following midnight in UTC.
    EXPECT_EQ(parseISODate("2000-02-29T23:59:59"), 951868799.0);
    EXPECT_FALSE(parseISODate("yesterday").has_value());
    EXPECT_FALSE(parseISODate("2024-13-01T00:00:00Z").has_value());
    // An offset with hours only, no minutes, is refused.
    EXPECT_FALSE(parseISODate("2024-01-01T00:00:00+02").has_value());
    // Fractions and offsets as JavaScript and phones write them; dates that do not exist
    // refused with the reason, never rolled over.
    const double june7 = 1623049739.0;  // 2021-06-07T07:08:59Z
    // seconds is empty for text that must be refused; why is the reason expected back, and it is
    // empty where only the format is wrong rather than a date or time being out of range.
    struct Case {
        std::string text;
        std::optional<double> seconds;
        std::string why;
    } cases[] = {
        {"2021-06-07T07:08:59.000Z", june7, ""},
        {"2021-06-07T07:08:59.25Z", june7 + 0.25, ""},
        {"2021-06-07T09:08:59+02:00", june7, ""},
        {"2021-06-07T01:38:59.500-05:30", june7 + 0.5, ""},
        {"2024-02-29T00:00:00Z", 1709164800.0, ""},
        {"2021-02-29T00:00:00Z", std::nullopt, "2021-02 has no day 29"},
        {"2021-02-30T00:00:00Z", std::nullopt, "2021-02 has no day 30"},
        {"1900-02-29T00:00:00Z", std::nullopt, "1900-02 has no day 29"},
        {"2021-04-31T00:00:00Z", std::nullopt, "2021-04 has no day 31"},
        {"2021-06-00T00:00:00Z", std::nullopt, "2021-06 has no day 00"},
        {"2021-06-07T07:08:60Z", std::nullopt, "07:08:60 is not a time of day"},
        {"2021-06-07T24:00:00Z", std::nullopt, "24:00:00 is not a time of day"},
        {"2021-06-07T07:60:00Z", std::nullopt, "07:60:00 is not a time of day"},
        {"2021-06-07T07:08:59+24:00", std::nullopt, "the offset from UTC +24:00 is not a time of day"},
        {"2021-06-07T07:08:59.Z", std::nullopt, ""},
        {"2021-06-07T07:08:59Z ", std::nullopt, ""},
        {"2021-06-07 07:08:59Z", std::nullopt, ""},
        {"2021-6-7T07:08:59Z", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // why starts as "unset", so a refusal that never writes a reason fails the comparison;
        // even a format failure has to set it to empty.
        std::string why = "unset";
        EXPECT_EQ(parseISODate(c.text, &why), c.seconds) << c.text;
        // Only refusals check why; accepted text may leave it as it is.
        if (!c.seconds) {
            EXPECT_EQ(why, c.why) << c.text;
        }
    }
}

// A value of the wrong kind refuses the manifest with the file, the asset, the key and
// the reason; the assets loaded before stay.
TEST(PhotoLibraryTest, MalformedManifestValuesAreRefusedNamingTheKey) {
    char templ[] = "/tmp/zav-library-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    PhotoLibrary& lib = PhotoLibrary::shared();
    // k.jpg is never created, so loading a manifest does not check that its files exist; this good
    // load gives the later failures something to keep.
    std::ofstream(dir + "/good.json") << R"({"assets": [{"id": "KEPT", "file": "k.jpg"}]})";
    std::string error;
    ASSERT_TRUE(lib.loadManifest(dir + "/good.json", &error)) << error;
    // Each expected error is the manifest path, ": ", the asset's index, then the asset's id once
    // one is known, then the key and the reason.
    struct Case {
        const char* manifest;
        const char* reason;
    } cases[] = {
        {R"({"assets": [{"id": "a", "file": "a.jpg", "mediaType": 1}]})",
         "assets[0]: \"mediaType\" must be a string, got 1"},
        {R"({"assets": [{"id": "a", "file": ["a.jpg"]}]})", "assets[0]: \"file\" must be a string, got [\"a.jpg\"]"},
        {R"({"assets": [{"id": "a", "file": "a.jpg", "creationDate": 2024}]})",
         "assets[0]: \"creationDate\" must be a string, got 2024"},
        {R"({"assets": [{"id": "a", "file": "a.jpg", "creationDate": "2024-13-01T00:00:00Z"}]})",
         "assets[0]: asset \"a\": \"creationDate\" \"2024-13-01T00:00:00Z\" is no real date: there is no month 13"},
        {R"({"assets": [{"id": "a", "file": "a.jpg", "creationDate": "2024-01-01T00:00"}]})",
         "assets[0]: asset \"a\": \"creationDate\" must be a date YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM], got "
         "\"2024-01-01T00:00\""},
        {R"({"assets": [{"id": "a", "file": "a.jpg"}, {"file": "b.jpg"}]})",
         "assets[1]: every asset needs \"id\" and \"file\" strings"},
        {R"({"assets": [{"id": "a", "file": "a.jpg"}, 5]})", "assets[1]: an asset must be an object"},
        {R"({"assets": {"id": "a"}})", "expected {\"assets\": [...]}"},
        {R"({"assets": [)", "malformed JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        // Each case overwrites bad.json, because an ofstream opened this way truncates the file.
        std::ofstream(dir + "/bad.json") << c.manifest;
        // Cleared so that a message left by the previous case cannot satisfy this case's
        // comparison.
        error.clear();
        EXPECT_FALSE(lib.loadManifest(dir + "/bad.json", &error));
        EXPECT_EQ(error, dir + "/bad.json: " + c.reason);
    }
    // Every refused manifest left the KEPT asset in place.
    EXPECT_EQ(lib.fetchAssetsWithLocalIdentifiers({"KEPT"}).size(), 1u);
    lib.clear();
    fs::remove_all(dir);
}

}  // namespace
