// The image view as the host drives it: sources, events, looks, display modes,
// snapshots and the three commands.

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <semaphore>

#include "app/zavAppDelegate.h"
#include "platform/host/zavApplication.h"
#include "source/filters/rules/zavEffectRuleTokenizer.h"
#include "platform/image/zavExif.h"
#include "platform/files/zavFileOps.h"
#include "source/common/zavGLFunctions.h"
#include "ios/interfaces/image/zavImage.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "platform/image/zavImageIO.h"
#include "platform/dispatch/zavMainLoop.h"
#include "platform/files/zavOutputFiles.h"
#include "platform/host/zavPhotoLibrary.h"
#include "platform/image/zavPlatformImage.h"
#include "ios/src/zavRIZIVOvediManager.h"
#include "tests/support/zavTestSupport.h"
#include "ios/src/zavVIVOrori.h"

using namespace platform;
using namespace std::chrono_literals;
using zavtest::Pixels;
namespace fs = std::filesystem;

namespace {

// A 48x32 picture with a red block at its top-left and a blue one at its bottom-right.
RGBAImage marked(int w = 48, int h = 32) {
    // Each pixel comes from the callback's (x, y). With the default 48x32, red covers x < 12 and y
    // < 8, and blue covers x >= 36 and y >= 24. Every other pixel is a gradient with R = 40 + 3x
    // and G = 60 + 4y, so neighbouring pixels differ. At 48x32 the largest values are R = 181 and
    // G = 184. At 32x48 they are 133 and 248, so the gradient stays within 0..255 for the sizes
    // used here.
    RGBAImage img;
    img.width = w;
    img.height = h;
    img.pixels = zavtest::makeImage(w, h, [&](int x, int y) {
        if (x < w / 4 && y < h / 4) return std::array<int, 4>{255, 0, 0, 255};
        if (x >= 3 * w / 4 && y >= 3 * h / 4) return std::array<int, 4>{0, 0, 255, 255};
        return std::array<int, 4>{40 + x * 3, 60 + y * 4, 120, 255};
    });
    return img;
}

// Each test gets its own temporary folder, application settings and host. Every JSON line the host
// emits is collected in `lines`, which the wait helpers scan.
class ImageViewHost : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/var/tmp/zav-imageview-XXXXXX";  // a "/var/" path, as sources may be
        // mkdtemp rewrites the XXXXXX in the writable array in place and returns null on failure.
        // The test stops then, before any folder is used.
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        // The folders are made before the settings point at them.
        fs::create_directories(dir + "/caches");
        fs::create_directories(dir + "/tmp");
        fs::create_directories(dir + "/bundle/assets");
        ApplicationSettings s;
        s.bundleDir = dir + "/bundle";
        s.cachesDir = dir + "/caches";
        s.temporaryDir = dir + "/tmp";
        // The settings are installed before the host and its module and view manager are created
        // below.
        setApplicationSettings(s);
        ZAV::zavSetAppImageCallbacks(ZAV::AppDelegate::loadAppImage, ZAV::AppDelegate::releaseAppImage, nullptr);
        // Every output line is appended to `lines`; nothing is ever removed from it except by a
        // test's own clear.
        host = std::make_unique<Host>([this](const Json& line) { lines.push_back(line); });
        host->registerModule(std::make_shared<ZAV::VIVOrori>());
        host->registerViewManager(std::make_shared<ZAV::RIZIVOvediManager>());
    }
    void TearDown() override {
        // The host goes first, then pending photo-library requests are awaited and the shared
        // library is emptied so no asset outlives the test. The main loop then runs briefly so
        // queued callbacks land. The folder is deleted last, after nothing can still read from it.
        host.reset();
        PhotoLibrary::shared().waitForRequests();
        PhotoLibrary::shared().clear();
        MainLoop::main().runUntil([] { return false; }, 10ms);
        fs::remove_all(dir);
    }

    std::string writePNG(const std::string& name, const RGBAImage& img) {
        std::vector<uint8_t> png;
        // EXPECT rather than ASSERT: a failed encode is reported, but the path is still returned.
        EXPECT_TRUE(encodePNG(img, png, nullptr));
        EXPECT_TRUE(writeFileAtomically(dir + "/" + name, png, nullptr));
        return dir + "/" + name;
    }
    // A JPEG of the picture stored turned, with an EXIF orientation and date.
    std::string writeRotatedJPEG(const std::string& name, const RGBAImage& stored, int orientation) {
        std::vector<uint8_t> jpeg, tagged;
        // The pixels are encoded as given, at 0.95. Only the EXIF orientation tag says how to turn
        // them, so the caller passes pixels already stored turned.
        EXPECT_TRUE(encodeJPEG(stored, 0.95, jpeg, nullptr));
        ExifDictionary tags;
        tags[kExifDictionaryTIFF]["Orientation"] = std::to_string(orientation);
        tags[kExifDictionaryTIFF]["Make"] = "ZavTest";
        tags[kExifDictionaryExif]["DateTimeOriginal"] = "2020:01:02 03:04:05";
        EXPECT_TRUE(writeExif(jpeg, tags, false, tagged, nullptr));
        EXPECT_TRUE(writeFileAtomically(dir + "/" + name, tagged, nullptr));
        return dir + "/" + name;
    }

    // Waits for an output line that matches and was not taken before.
    Json waitFor(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout = zavtest::kEventWait) {
        // Returns a null Json if nothing matches before the timeout.
        Json found;
        MainLoop::main().runUntil(
            [&] {
                // `taken` runs parallel to `lines` and grows lazily. A line that matched once is
                // never returned again, so waiting twice for the same event needs two such lines.
                for (size_t i = taken.size(); i < lines.size(); ++i) taken.push_back(false);
                for (size_t i = 0; i < lines.size(); ++i)
                    if (!taken[i] && match(lines[i])) {
                        taken[i] = true;
                        found = lines[i];
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }
    Json waitEvent(const std::string& name, int tag) {
        // Lines without an "event" or "tag" key fall back to "" and 0, so they never match a real
        // name and tag.
        return waitFor([&](const Json& l) { return l.value("event", "") == name && l.value("tag", 0) == tag; });
    }
    Json waitPromise(const std::string& id) {
        return waitFor([&](const Json& l) { return l.value("promise", "") == id; });
    }
    std::shared_ptr<ZAV::ZAVImage> view(int tag) { return std::dynamic_pointer_cast<ZAV::ZAVImage>(host->viewForTag(tag)); }
    Json command(const std::string& name, const Json& args, const std::string& id) {
        std::string error;
        // The command must be accepted synchronously with no error text; its answer arrives later
        // as a line carrying the same promise id.
        host->callCommand("RIZIVOvedi", name, args, id, &error);
        EXPECT_EQ(error, "");
        return waitPromise(id);
    }
    Pixels snapshot(int tag, int* w, int* h) {
        auto v = view(tag);
        // Without a view of this tag, or one with no GL view, an empty buffer comes back and w and
        // h are left as they were.
        return v && v->glkView() ? v->glkView()->snapshot(w, h) : Pixels();
    }
    // Mounts a view on a source and waits until it has loaded.
    void mountShown(int tag, const std::string& source, const Json& extra = Json::object(), double width = 24,
                    double height = 16) {
        Json props = {{"source", source}, {"onLoaded", true}, {"onLoading", true}};
        // update() overwrites keys, so `extra` can replace the default source or event flags.
        props.update(extra);
        std::string error;
        // These ASSERTs only leave this helper; the calling test carries on after a failure.
        ASSERT_TRUE(host->mount("RIZIVOvedi", tag, props, &error)) << error;
        ASSERT_TRUE(host->setFrame(tag, Rect{0, 0, width, height}, &error));
        ASSERT_FALSE(waitEvent("onLoaded", tag).is_null()) << "no onLoaded";
        // The look follows on the global queue after the picture: let it land.
        ZAV::ZAVSharedGLContext::globalSyncProcessingQueue([] {});
        MainLoop::main().runUntil([] { return false; }, 20ms);
    }

    std::string dir;
    std::unique_ptr<Host> host;
    std::vector<Json> lines;
    std::vector<bool> taken;
};

// The picture filtered by a rule, computed by the engine directly.
Pixels engineResult(const RGBAImage& img, const char* rule, float intensity) {
    Pixels out;
    // The engine runs on the global processing queue with the shared context current, the same
    // queue the view renders on.
    ZAV::ZAVSharedGLContext::globalSyncProcessingQueue([&] {
        ZAV::ZAVSharedGLContext::globalGLContext()->makeCurrent();
        ZAV::ZAVImageHandler handler;
        EXPECT_TRUE(handler.initWithRawBufferData(img.pixels.data(), img.width, img.height, 3, false));
        // A rule that creates no filter leaves the picture unfiltered rather than failing.
        if (ZAV::ZAVMutipleEffectFilter* f = ZAV::zavCreateEffectFilter(rule, intensity)) handler.addFilter(f);
        handler.runFilters();
        out.resize(handler.resultBufferLength(4));
        handler.readResultPixels(out.data(), 3);
    });
    return out;
}

TEST_F(ImageViewHost, FileSourcesShowTheFilteredPicture) {
    const RGBAImage img = marked();
    const std::string path = writePNG("a.png", img);
    // Frame 24x16 points at content scale 2: a drawable of the picture's own size, stretched.
    mountShown(1, "file://" + path, {{"displayMode", "displayModeDefault"}, {"attr", {{"filter", "@adjust brightness 0.2"}, {"intensity", 1}}}});
    for (const Json& l : lines) EXPECT_NE(l.value("event", ""), "onLoading");  // files report no progress
    int w = 0, h = 0;
    Pixels shot = snapshot(1, &w, &h);
    ASSERT_EQ(w, 48);
    ASSERT_EQ(h, 32);
    // Tolerance 1 per channel; the view's pixels must match the engine's own output for the same
    // rule and intensity.
    EXPECT_TRUE(zavtest::imagesNear(shot, engineResult(img, "@adjust brightness 0.2", 1.0f), w, h, 1));

    // A plain "/var/" path names the same file; half intensity is the mix.
    lines.clear();
    // `taken` indexes `lines`, so both must be cleared together or stale flags would hide new
    // lines.
    taken.clear();
    mountShown(2, path, {{"displayMode", 0}, {"attr", {{"filter", "@adjust brightness 0.2"}, {"intensity", 0.5}}}});
    shot = snapshot(2, &w, &h);
    EXPECT_TRUE(zavtest::imagesNear(shot, engineResult(img, "@adjust brightness 0.2", 0.5f), w, h, 1));

    // "attr" with only an intensity keeps the look; an empty filter removes it and keeps the effect.
    std::string error;
    // The same queue drain and main-loop pause as in mountShown, so the new look is drawn before
    // the snapshot.
    ASSERT_TRUE(host->setProps(2, {{"attr", {{"intensity", 1}}}}, &error));
    ZAV::ZAVSharedGLContext::globalSyncProcessingQueue([] {});
    MainLoop::main().runUntil([] { return false; }, 20ms);
    EXPECT_TRUE(zavtest::imagesNear(snapshot(2, &w, &h), engineResult(img, "@adjust brightness 0.2", 1.0f), w, h, 1));
    ASSERT_TRUE(host->setProps(2, {{"attr", {{"filter", ""}, {"effect", "@adjust contrast 1.5"}}}}, &error));
    ZAV::ZAVSharedGLContext::globalSyncProcessingQueue([] {});
    MainLoop::main().runUntil([] { return false; }, 20ms);
    // The expected result is the effect alone at full intensity: the emptied filter contributes
    // nothing.
    EXPECT_TRUE(zavtest::imagesNear(snapshot(2, &w, &h), engineResult(img, "@adjust contrast 1.5", 1.0f), w, h, 1));
}

// A look string is read once, where the host sets it: the view builds its filters, and a
// save its own, from the tokens kept with the look.
TEST_F(ImageViewHost, ALookIsReadOnceFromTheHostToThePixels) {
    const RGBAImage img = marked();
    mountShown(1, "file://" + writePNG("a.png", img), {{"displayMode", 0}});
    const Pixels expected = engineResult(img, "@adjust brightness 0.2", 0.5f);
    // Read after the mount, so only the tokenizations caused by the setProps and the save below
    // are counted.
    const uint64_t before = ZAV::zavEffectRuleTokenizations();
    std::string error;
    ASSERT_TRUE(host->setProps(1, {{"attr", {{"filter", "@adjust brightness 0.2"}, {"intensity", 0.5}}}}, &error));
    // Polls until the view reports its look as applied, rather than waiting a fixed time.
    ASSERT_TRUE(MainLoop::main().runUntil([&] { return !view(1)->look().changed(); }, zavtest::kEventWait));
    int w = 0, h = 0;
    const Pixels shot = snapshot(1, &w, &h);
    EXPECT_TRUE(zavtest::imagesNear(shot, expected, w, h, 1));
    const Json r = command("saveImageNative", {1}, "p1");
    ASSERT_TRUE(r.contains("resolve")) << r.dump();
    // Exactly one tokenization covers both the shown pixels and the saved file, so neither
    // rendering nor saving reparses the rule.
    EXPECT_EQ(ZAV::zavEffectRuleTokenizations() - before, 1u);
}

TEST_F(ImageViewHost, RotatedJPEGIsShownAndSavedUpright) {
    // Stored turned a quarter, with EXIF orientation 6: it must come out as the upright picture.
    const RGBAImage upright = marked(32, 48);
    RGBAImage stored;  // the upright picture turned a quarter anticlockwise
    stored.width = 48;
    stored.height = 32;
    stored.pixels = zavtest::makeImage(48, 32, [&](int x, int y) {
        // Stored pixel (x, y) takes upright pixel row x, column 31 - y. For example, stored (0, 0)
        // is upright (row 0, column 31), the top-right, and stored (47, 31) is upright row 47,
        // column 0, the bottom-left.
        const uint8_t* p = &upright.pixels[(x * 32 + (31 - y)) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    });
    const std::string path = writeRotatedJPEG("turned.jpg", stored, 6);
    // The 16x24 frame matches the upright picture's proportions rather than the stored 48x32.
    mountShown(1, "file://" + path, {{"displayMode", 0}}, 16, 24);
    int w = 0, h = 0;
    Pixels shot = snapshot(1, &w, &h);
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 48);
    // JPEG at 0.95 blurs colours, so the checks use wide thresholds. Bytes 0 and 2 are red and
    // blue of the first pixel.
    EXPECT_GT(shot[0], 200);                   // red at the top-left
    EXPECT_LT(shot[2], 60);
    // Pixel index 47 * 32 + 31 is the last pixel, row 47, column 31 of a 32-wide picture; + 2
    // selects its blue byte.
    EXPECT_GT(shot[((47 * 32) + 31) * 4 + 2], 200);  // blue at the bottom-right

    const Json saved = command("saveImageNative", {1}, "p1");
    ASSERT_TRUE(saved.contains("resolve")) << saved.dump();
    const std::string out = saved["resolve"].get<std::string>();
    // regex_replace escapes every regex metacharacter in `dir`, so the temporary path is matched
    // literally. The file name must be digits, a dot, six digits and ".jpg".
    EXPECT_TRUE(std::regex_match(out, std::regex(std::regex_replace(dir, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                                                 "/caches/[0-9]+\\.[0-9]{6}\\.jpg")))
        << out;
    auto image = PlatformImage::fromFile(out);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 32);
    EXPECT_EQ(image->size().height, 48);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFile(out, bytes, nullptr));
    ExifDictionary exif;
    ASSERT_TRUE(readExif(bytes.data(), bytes.size(), exif, nullptr));
    EXPECT_EQ(exif[kExifDictionaryExif]["DateTimeOriginal"], "2020:01:02 03:04:05");
    EXPECT_EQ(exif[kExifDictionaryTIFF]["Make"], "ZavTest");
    // The saved pixels are already upright, so the written orientation is 1 while the other tags
    // are carried over.
    EXPECT_EQ(readExifOrientation(bytes.data(), bytes.size()), 1);
    const uint8_t* px = image->uprightRaster()->pixels();
    EXPECT_GT(px[0], 200);
    // A second onLoaded line for tag 1, since the first was taken by mountShown.
    EXPECT_FALSE(waitEvent("onLoaded", 1).is_null());  // the save read the file again
}

// The quality a JPEG was written at, from its first quantisation table (libjpeg's scaling).
int jpegQuality(const std::vector<uint8_t>& jpeg) {
    // Looks for a DQT marker (0xFF 0xDB). The bytes after it are a 2-byte length and one
    // precision/table byte, so i + 5 is the table's first entry. Returns -1 when no table entry
    // matches any quality.
    for (size_t i = 2; i + 5 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) {
            const int q0 = jpeg[i + 5];  // first luminance entry; base value 16
            for (int q = 1; q <= 100; ++q) {
                // The first q whose scaled entry matches wins. For q = 80 the scale is 40 and the
                // entry is (16 * 40 + 50) / 100 = 6. Qualities 81 and 82 also give 6, while 79
                // gives 7 and 83 gives 5, so an entry of 6 reports 80.
                const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
                int v = (16 * scale + 50) / 100;
                v = std::clamp(v, 1, 255);
                if (v == q0) return q;
            }
        }
    }
    return -1;
}

TEST_F(ImageViewHost, SaveToWritesTheShownResultAtQuality08) {
    const RGBAImage img = marked();
    mountShown(1, "file://" + writePNG("a.png", img), {{"displayMode", 0}, {"attr", {{"effect", "@adjust brightness 0.1"}}}});
    const std::string target = "file://" + dir + "/x.jpg";
    Json r = command("saveToNative", {1, target}, "p1");
    // The answer resolves with the target exactly as it was passed, scheme included.
    EXPECT_EQ(r, (Json{{"promise", "p1"}, {"resolve", target}}));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFile(dir + "/x.jpg", bytes, nullptr));
    EXPECT_EQ(jpegQuality(bytes), 80);
    RGBAImage back;
    ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), back, nullptr));
    // JPEG at 0.8 blurs the colour at the blocks' edges; on average it stays close.
    const Pixels expected = engineResult(img, "@adjust brightness 0.1", 1.0f);
    ASSERT_EQ(back.pixels.size(), expected.size());
    double total = 0;
    // Sums the per-byte absolute difference over all channels; the mean must stay under 6 of 255.
    for (size_t i = 0; i < expected.size(); ++i) total += std::abs(int(back.pixels[i]) - int(expected[i]));
    EXPECT_LT(total / expected.size(), 6.0);

    // Writing into a folder that does not exist rejects and leaves nothing behind.
    r = command("saveToNative", {1, dir + "/missing/y.jpg"}, "p2");
    ASSERT_TRUE(r.contains("reject")) << r.dump();
    EXPECT_EQ(r["reject"]["code"], "ERROR");
    EXPECT_FALSE(fs::exists(dir + "/missing"));

    // A tag naming no image view logs the wrong-view text and rejects the promise with it.
    zavtest::LogCapture log;
    r = command("saveToNative", {99, target}, "p3");
    EXPECT_TRUE(log.contains("Invalid view returned from registry, expecting ZAVImage, got: (null)"));
    EXPECT_EQ(r, (Json{{"promise", "p3"},
                       {"reject",
                        {{"code", "ERROR"},
                         {"message", "saveToNative: Invalid view returned from registry, expecting ZAVImage, got: (null)"}}}}));
    // A rejected promise is removed like a resolved one; none is left pending.
    EXPECT_TRUE(host->pendingPromises().empty());
}

TEST_F(ImageViewHost, NothingShownRejectsSaves) {
    std::string error;
    // No source is set, so there is nothing to save.
    ASSERT_TRUE(host->mount("RIZIVOvedi", 1, {{"onLoaded", true}}, &error));
    host->setFrame(1, Rect{0, 0, 10, 10}, &error);
    MainLoop::main().runUntil([] { return false; }, 20ms);
    Json r = command("saveToNative", {1, dir + "/x.jpg"}, "p1");
    EXPECT_EQ(r["reject"]["code"], "ERROR");
    EXPECT_FALSE(fs::exists(dir + "/x.jpg"));
    r = command("saveImageNative", {1}, "p2");
    EXPECT_EQ(r["reject"]["code"], "ERROR");
}

// A picture whose framebuffer cannot be made (wider than the GL's textures, with the
// downscale to the texture limit turned off) is not shown: "onLoaded" says why, the
// view saves nothing and draws nothing for it.
TEST_F(ImageViewHost, APictureThatCannotBeShownSaysWhyAndIsNotSaved) {
    GLint maxSide = 0;
    // The texture limit is read on the processing queue with the shared context current.
    ZAV::ZAVSharedGLContext::globalSyncProcessingQueue([&] {
        ZAV::ZAVSharedGLContext::globalGLContext()->makeCurrent();
        maxSide = ZAV::zavMaxTextureSize();
    });
    ASSERT_GT(maxSide, 0);
    struct NoDownscale {
        // The override lifts the limit that would otherwise shrink the picture. The destructor
        // sets it back to 0 even when an ASSERT leaves the test early.
        NoDownscale() { ZAV::zavSetMaxTextureSizeOverride(1 << 24); }
        ~NoDownscale() { ZAV::zavSetMaxTextureSizeOverride(0); }
    } noDownscale;
    RGBAImage wide;
    // 16 pixels wider than the GL can hold, and only 4 rows high to keep the file small.
    wide.width = maxSide + 16;
    wide.height = 4;
    wide.pixels = zavtest::solidImage(wide.width, wide.height, 200, 40, 40);
    const std::string path = writePNG("wide.png", wide);
    zavtest::LogCapture log;
    std::string error;
    ASSERT_TRUE(host->mount("RIZIVOvedi", 1, {{"source", path}, {"onLoaded", true}}, &error));
    host->setFrame(1, Rect{0, 0, 10, 10}, &error);
    const Json loaded = waitEvent("onLoaded", 1);
    ASSERT_TRUE(loaded.contains("payload")) << "no onLoaded";
    // The payload carries only the error, with the picture's real width in it.
    EXPECT_EQ(loaded["payload"], (Json{{"error", "a picture of " + std::to_string(wide.width) + "x4 cannot be shown"}}));
    EXPECT_TRUE(log.contains("initImageFBO failed")) << log.text();
    const Json r = command("saveToNative", {1, "file://" + dir + "/x.jpg"}, "p1");
    EXPECT_EQ(r["reject"]["code"], "ERROR") << r;
    EXPECT_FALSE(fs::exists(dir + "/x.jpg"));
    std::string why;
    // The view itself reports the failure and the same reason the event gave.
    EXPECT_EQ(view(1)->drawState(&why), HostView::DrawState::Failed);
    EXPECT_EQ(why, "a picture of " + std::to_string(wide.width) + "x4 cannot be shown");
}

// The source's setter loads on the global queue and the first layout loads once the
// view's handler exists: when the setter's load comes second, the same picture must
// not load (and report its progress) again.
TEST_F(ImageViewHost, ASourceLoadsOnceWhicheverLoadComesFirst) {
    const RGBAImage img = marked();
    std::vector<uint8_t> png;
    ASSERT_TRUE(encodePNG(img, png, nullptr));
    ASSERT_TRUE(writeFileAtomically(dir + "/once.png", png, nullptr));
    // Assets come from a manifest mapping identifiers to files in the temporary folder.
    std::ofstream(dir + "/manifest.json")
        << R"({"assets": [{"id": "ONE/L0/001", "file": "once.png", "creationDate": "2021-06-07T08:09:10Z"}]})";
    ASSERT_TRUE(PhotoLibrary::shared().loadManifest(dir + "/manifest.json", nullptr));

    // Hold the global queue so that the setter's load waits behind the layout's.
    auto release = std::make_shared<std::binary_semaphore>(0);
    // The shared_ptr keeps the semaphore alive if the test ends before the block runs. The 60 s
    // bound keeps a failing test from blocking the queue forever.
    ZAV::ZAVSharedGLContext::globalAsyncProcessingQueue([release] { (void)release->try_acquire_for(60s); });
    std::string error;
    ASSERT_TRUE(host->mount("RIZIVOvedi", 1, {{"source", "ph://ONE/L0/001"}, {"onLoaded", true}, {"onLoading", true}},
                            &error));
    ASSERT_TRUE(host->setFrame(1, Rect{0, 0, 24, 16}, &error));
    const Json first = waitEvent("onLoading", 1);  // the layout's load has started
    // Released before the ASSERT below, so the queue is freed even when no onLoading came.
    release->release();
    ASSERT_FALSE(first.is_null()) << "no onLoading";
    ASSERT_FALSE(waitEvent("onLoaded", 1).is_null()) << "no onLoaded";
    ZAV::ZAVSharedGLContext::globalSyncProcessingQueue([] {});
    PhotoLibrary::shared().waitForRequests();
    MainLoop::main().runUntil([] { return false; }, 600ms);  // a second load's onLoaded comes 0.5 s after it
    std::vector<double> progress;
    int loaded = 0;
    for (const Json& l : lines) {
        if (l.value("event", "") == "onLoading") progress.push_back(l["payload"]["loading"].get<double>());
        if (l.value("event", "") == "onLoaded") ++loaded;
    }
    // Exactly one progress run of five steps; a second load would append another.
    EXPECT_EQ(progress, (std::vector<double>{0, 0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(loaded, 1);
}

TEST_F(ImageViewHost, LibrarySourcesReportProgress) {
    const RGBAImage img = marked();
    std::vector<uint8_t> png;
    ASSERT_TRUE(encodePNG(img, png, nullptr));
    ASSERT_TRUE(writeFileAtomically(dir + "/lib.png", png, nullptr));
    // Orientation 1 leaves the pixels as stored, so this JPEG only adds the date and make tags for
    // copyExif to copy.
    const std::string turned = writeRotatedJPEG("lib.jpg", img, 1);
    std::ofstream(dir + "/manifest.json") << R"({"assets": [{"id": "ABC/L0/001", "file": "lib.png", "creationDate": "2021-06-07T08:09:10Z"},
        {"id": "JPG/L0/001", "file": "lib.jpg", "creationDate": "2021-06-07T08:09:10Z"}]})";
    ASSERT_TRUE(PhotoLibrary::shared().loadManifest(dir + "/manifest.json", nullptr));

    mountShown(1, "ph://ABC/L0/001", {{"displayMode", 0}});
    std::vector<double> progress;
    for (const Json& l : lines)
        if (l.value("event", "") == "onLoading") progress.push_back(l["payload"]["loading"].get<double>());
    EXPECT_EQ(progress, (std::vector<double>{0, 0.25, 0.5, 0.75, 1.0}));
    int w = 0, h = 0;
    // PNG is lossless and no look is set, so the shown pixels match the picture within 1.
    EXPECT_TRUE(zavtest::imagesNear(snapshot(1, &w, &h), img.pixels, 48, 32, 1));

    // An identifier that names no asset shows nothing, and its onLoaded says why.
    std::string error;
    zavtest::LogCapture log;
    ASSERT_TRUE(host->mount("RIZIVOvedi", 2, {{"source", "ph://NOPE/L0/001"}, {"onLoaded", true}}, &error));
    host->setFrame(2, Rect{0, 0, 10, 10}, &error);
    // Scans every line, ignoring `taken`, and returns the payload of the first onLoaded for tag 2,
    // or null.
    auto loaded = [&] {
        for (const Json& l : lines)
            if (l.value("event", "") == "onLoaded" && l.value("tag", 0) == 2) return l["payload"];
        return Json();
    };
    ASSERT_TRUE(MainLoop::main().runUntil([&] { return !loaded().is_null(); }, zavtest::kEventWait));
    EXPECT_TRUE(log.contains("no photo-library asset with identifier NOPE/L0/001"));
    EXPECT_NE(loaded().value("error", "").find("no photo-library asset with identifier NOPE/L0/001"), std::string::npos)
        << loaded();

    // copyExif: from the library (the asset's date itself, local time), file to file, and refusals.
    const std::string dest = writePNG("dest.png", img);
    std::vector<uint8_t> destJpeg;
    ASSERT_TRUE(encodeJPEG(img, 0.9, destJpeg, nullptr));
    ASSERT_TRUE(writeFileAtomically(dir + "/dest.jpg", destJpeg, nullptr));
    // The destination JPEG has no EXIF of its own; everything checked below comes from the source.
    Json r = command("copyExif", {"ph://JPG/L0/001", "file://" + dir + "/dest.jpg"}, "c1");
    EXPECT_EQ(r["resolve"], "file://" + dir + "/dest.jpg");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFile(dir + "/dest.jpg", bytes, nullptr));
    ExifDictionary exif;
    ASSERT_TRUE(readExif(bytes.data(), bytes.size(), exif, nullptr));
    // (getUtcDatestring gives the second after the date it is given.)
    EXPECT_EQ(exif[kExifDictionaryExif]["DateTimeOriginal"], *ZAV::VIVOrori::shared().getUtcDatestring(1623053349.0));
    EXPECT_EQ(exif[kExifDictionaryTIFF]["Make"], "ZavTest");
    EXPECT_EQ(readExifOrientation(bytes.data(), bytes.size()), 1);

    ASSERT_TRUE(writeFileAtomically(dir + "/dest2.jpg", destJpeg, nullptr));
    r = command("copyExif", {"file://" + turned, "file://" + dir + "/dest2.jpg"}, "c2");
    EXPECT_EQ(r["resolve"], "file://" + dir + "/dest2.jpg");
    ASSERT_TRUE(readFile(dir + "/dest2.jpg", bytes, nullptr));
    exif.clear();
    ASSERT_TRUE(readExif(bytes.data(), bytes.size(), exif, nullptr));
    EXPECT_EQ(exif[kExifDictionaryExif]["DateTimeOriginal"], "2020:01:02 03:04:05");

    r = command("copyExif", {"ph://NOPE/L0/001", "file://" + dir + "/dest2.jpg"}, "c3");
    // An unknown asset rejects with the bare command name as its message.
    EXPECT_EQ(r["reject"], (Json{{"code", "ERROR"}, {"message", "copyExif"}}));
    // A source file that does not exist also rejects.
    r = command("copyExif", {"file://" + dir + "/none.jpg", "file://" + dir + "/dest2.jpg"}, "c4");
    EXPECT_EQ(r["reject"]["code"], "ERROR");
    (void)dest;
}

TEST_F(ImageViewHost, RemountBuildsAFreshHandler) {
    const std::string path = writePNG("a.png", marked());
    mountShown(1, "file://" + path, {{"displayMode", 0}});
    auto v = view(1);
    auto first = v->imageViewHandler();
    ASSERT_TRUE(first);
    // Removing the view drops its handler, and the old handler's shared context is cleared.
    v->removeFromSuperview();
    EXPECT_EQ(v->imageViewHandler(), nullptr);
    EXPECT_EQ(first->sharedContext(), nullptr);  // cleared
    std::string error;
    // New props on the detached view build a second handler and load the picture again.
    ASSERT_TRUE(host->setProps(1, {{"attr", {{"filter", "@adjust brightness 0.1"}}}}, &error));
    ASSERT_FALSE(waitEvent("onLoaded", 1).is_null());
    auto second = v->imageViewHandler();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // The second handler gets a new GL view while the first stays in place, so two subviews
    // remain.
    EXPECT_EQ(v->subviews().size(), 2u);  // the old GL view stays among the subviews
}

TEST(ImageViewHandlerAreas, WorkedNumbers) {
    ZAV::ZAVSharedGLContext::useGlobalGLContext();
    auto view = std::make_shared<GLView>(Rect{0, 0, 500, 500});
    // A 500x500 frame at scale 2 gives a 1000x1000 drawable.
    view->setContentScaleFactor(2.0);
    auto handler = ZAV::ZAVImageViewHandler::initWithGLKView(view);
    handler->setImageSize(Size{4000, 3000});
    handler->setViewDisplayMode(ZAV::ZAVImageViewHandler::kAspectFit);
    handler->_updateViewArea();
    Rect a = handler->viewArea();
    // Fitting 4000x3000 into 1000x1000 scales to 1000x750. It is centred with y = (1000 - 750) / 2
    // = 125.
    EXPECT_EQ(a, (Rect{0, 125, 1000, 750}));
    handler->setViewDisplayMode(ZAV::ZAVImageViewHandler::kAspectFill);
    handler->_updateViewArea();
    a = handler->viewArea();
    // Filling scales to height 1000 and width 1333. It is centred with x = (1000 - 1333) / 2 =
    // -166.5.
    EXPECT_EQ(a, (Rect{-166.5, 0, 1333, 1000}));
    // A zero picture size or drawable never divides by zero.
    handler->setImageSize(Size{0, 0});
    handler->_updateViewArea();
    EXPECT_EQ(handler->viewArea(), (Rect{0, 0, 0, 0}));
    view->setFrame(Rect{0, 0, 0, 0});
    handler->setImageSize(Size{10, 10});
    handler->_updateViewArea();
    EXPECT_EQ(handler->viewArea(), (Rect{0, 0, 0, 0}));
    zavtest::LogCapture log;
    // 5 is not one of the named modes; the handler logs instead of computing an area.
    handler->setViewDisplayMode(5);
    handler->_updateViewArea();
    EXPECT_TRUE(log.contains("Error occured, please check the code..."));
    handler->clear();
}

// Counts the intensities it is given; draws the picture unchanged.
class CountingFilter : public ZAV::ZAVImageFilterInterface {
public:
    // The vector belongs to the test and must outlive every setIntensity call.
    explicit CountingFilter(std::vector<float>* seen) : m_seen(seen) {}
    bool init() override {
        // A pass-through shader: the picture is drawn unchanged.
        return initShaders(ZAV::zavDefaultVertexShader,
                           "precision mediump float; varying vec2 textureCoordinate; uniform sampler2D inputImageTexture; "
                           "void main() { gl_FragColor = texture2D(inputImageTexture, textureCoordinate); }");
    }
    // Records the value instead of using it, so the test sees how many updates ran and with what
    // value.
    void setIntensity(float v) override { m_seen->push_back(v); }

private:
    std::vector<float>* m_seen;
};

TEST(ImageViewHandlerIntensity, UpdatesCoalesce) {
    ZAV::ZAVSharedGLContext::useGlobalGLContext();
    auto view = std::make_shared<GLView>(Rect{0, 0, 8, 8});
    auto handler = ZAV::ZAVImageViewHandler::initWithGLKView(view);
    RGBAImage img = marked(16, 16);
    auto image = PlatformImage::create(Raster::create(16, 16, img.pixels));
    ASSERT_TRUE(handler->setUIImage(image));
    std::vector<float> seen;
    auto context = handler->sharedContext();
    CountingFilter* filter = nullptr;
    // The filter is created on the handler's processing queue with its context current.
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        filter = ZAV::ZAVImageFilterInterface::createFilter<CountingFilter>(&seen);
    });
    ASSERT_TRUE(filter);
    EXPECT_TRUE(handler->setFilter(filter));
    // Hold the queue so that the updates pile up behind a busy block.
    std::binary_semaphore release(0);
    // The block waits on a stack semaphore; the synchronous drain below ensures it has finished
    // before the semaphore goes out of scope.
    context->asyncProcessingQueue([&] { release.acquire(); });
    handler->setFilterIntensity(0.1f);
    handler->setFilterIntensity(0.2f);
    handler->setFilterIntensity(0.3f);  // dropped: two are pending, and they read the latest value
    release.release();
    context->syncProcessingQueue([] {});
    // Two updates ran, both with the last value, and none saw 0.1 or 0.2.
    EXPECT_EQ(seen, (std::vector<float>{0.3f, 0.3f}));
    EXPECT_FLOAT_EQ(handler->currentIntensity(), 0.3f);
    handler->clear();
}

TEST(AppImageCallbacks, NamesStayInTheBundle) {
    char templ[] = "/tmp/zav-bundle-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string b = templ;
    fs::create_directories(b + "/assets/lut");
    // Only the files' existence matters, not their contents.
    std::ofstream(b + "/assets/lut/film.png") << "x";
    std::ofstream(b + "/secret.png") << "x";
    // A link inside the assets folder that points at a file outside it.
    fs::create_symlink(b + "/secret.png", b + "/assets/link.png");
    using ZAV::AppDelegate;
    // Relative names resolve under the bundle's assets folder and come back canonical.
    EXPECT_EQ(AppDelegate::appImagePath("lut/film.png", b), fs::canonical(b + "/assets/lut/film.png").string());
    EXPECT_EQ(AppDelegate::appImagePath("file:///var/mobile/x.png", b), "/var/mobile/x.png");
    EXPECT_EQ(AppDelegate::appImagePath("/var/mobile/x.png", b), "/var/mobile/x.png");
    EXPECT_EQ(AppDelegate::appImagePath("/var/a/file://b.png", b), "/var/a/b.png");
    // Each of these yields an empty path: escaping with "..", an absolute path not under /var, a
    // link leaving the folder, or a missing file.
    EXPECT_EQ(AppDelegate::appImagePath("../secret.png", b), "");
    EXPECT_EQ(AppDelegate::appImagePath("lut/../../secret.png", b), "");
    EXPECT_EQ(AppDelegate::appImagePath("/etc/passwd", b), "");
    EXPECT_EQ(AppDelegate::appImagePath("link.png", b), "");  // a link out of the folder
    EXPECT_EQ(AppDelegate::appImagePath("missing.png", b), "");
    fs::remove_all(b);
}

TEST(UtilityModule, DatesAndIdentifiers) {
    using ZAV::VIVOrori;
    // Local time becomes UTC for the rest of the process, so the formatted dates below are fixed.
    setenv("TZ", "UTC", 1);
    tzset();
    VIVOrori& u = VIVOrori::shared();
    // No date in, no string out.
    EXPECT_EQ(u.getUtcDatestring(std::nullopt), std::nullopt);
    EXPECT_EQ(*u.getUtcDatestring(1623053349.0), "2021:06:07 08:09:10");
    // The expected string already falls in the following year, in line with the shift noted in the
    // library test.
    EXPECT_EQ(*u.getUtcDatestring(1609459199.0), "2021:01:01 00:00:00");  // end of a year
    // Keeps the text before the first '/': the whole string without one, and an empty string when
    // it starts with '/'.
    EXPECT_EQ(VIVOrori::getLocalIdentifier("ABC/L0/001"), "ABC");
    EXPECT_EQ(VIVOrori::getLocalIdentifier("ABC"), "ABC");
    EXPECT_EQ(VIVOrori::getLocalIdentifier("/x"), "");
    // The identifier's first part goes into the id parameter, with JPG as the extension.
    EXPECT_EQ(VIVOrori::getALPathFromIdentifier("X/L0/001"), "assets-library://asset/asset.JPG?id=X&ext=JPG");
}

}  // namespace
