// The video view through the host: it plays, loops, pauses on "play", shows
// its look, and saves through the look with progress; a second save cancels.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/host/zavApplication.h"
#include "ios/src/zavDERURUdazaManager.h"
#include "platform/dispatch/zavDisplayLink.h"
#include "platform/host/zavHost.h"
#include "platform/dispatch/zavMainLoop.h"
#include "tests/support/zavManualClockTest.h"
#include "ios/interfaces/video/zavVideo.h"
#include "tests/support/zavHDRClips.h"
#include "tests/support/zavVideoFixtures.h"
#include "tests/support/zavVideoLevels.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class VideoViewHost : public zavtest::ManualClockTest {
protected:
    void SetUp() override {
        ManualClockTest::SetUp();
        host = std::make_unique<Host>([this](const Json& line) { lines.push_back(line); });
        host->registerViewManager(std::make_shared<ZAV::DERURUdazaManager>());
    }
    void TearDown() override {
        std::string error;
        for (int tag : mounted) host->unmount(tag, &error);
        settle();
        host.reset();
        MainLoop::main().runUntil([] { return false; }, 10ms);
        ManualClockTest::TearDown();
        ZAV::ZAVVideoFrameRecorder::setFPSLimit(0);
    }
    Json waitFor(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout = zavtest::kEventWait) {
        Json found;
        MainLoop::main().runUntil(
            [&] {
                for (size_t i = 0; i < lines.size(); ++i)
                    if (i >= taken.size() || !taken[i]) {
                        if (taken.size() < lines.size()) taken.resize(lines.size(), false);
                        if (match(lines[i])) {
                            taken[i] = true;
                            found = lines[i];
                            return true;
                        }
                    }
                return false;
            },
            timeout);
        return found;
    }
    std::shared_ptr<ZAV::ZAVVideo> view(int tag) { return std::dynamic_pointer_cast<ZAV::ZAVVideo>(host->viewForTag(tag)); }
    // Mounts a playing view and waits until its first frame is shown.
    void mountPlaying(int tag, const std::string& source, const Json& extra = Json::object()) {
        Json props = {{"source", source}, {"onLoaded", true}, {"onLoading", true}, {"play", true}};
        props.update(extra);
        std::string error;
        ASSERT_TRUE(host->mount("DERURUdaza", tag, props, &error)) << error;
        ASSERT_TRUE(host->setFrame(tag, Rect{0, 0, 16, 12}, &error)) << error;
        mounted.push_back(tag);
        ASSERT_TRUE(MainLoop::main().runUntil(
            [&] {
                auto v = view(tag);
                auto h = v ? v->videoViewHandler() : nullptr;
                return h && h->videoPlayer() && h->videoPlayer()->loadingStatus.load() == 1;
            },
            zavtest::kEventWait));
        advance(0.5);  // onLoaded comes half a second after the start
        ASSERT_FALSE(waitFor([&](const Json& l) { return l.value("event", "") == "onLoaded"; }).is_null());
    }
    // Advances the clock a refresh at a time until an event not seen before arrives (60 s at most).
    bool advanceUntilEvent(const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + zavtest::kEventWait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!waitFor([&](const Json& l) { return l.value("event", "") == name; }, 5ms).is_null()) return true;
            advance(1.0 / 60);
        }
        return false;
    }
    int shownLevel(int tag) {
        int w = 0, h = 0;
        auto px = view(tag)->glkView()->snapshot(&w, &h);
        if (px.empty()) return -1;
        return px[(static_cast<size_t>(h / 2) * w + w / 2) * 4 + 1];
    }
    // Waits (60 s at most) until the view's save is reading and recording frames.
    bool waitUntilSaveReads(int tag) {
        return MainLoop::main().runUntil(
            [&] {
                auto r = view(tag)->videoFrameRecorder();
                return r && r->videoLoopRunning();
            },
            zavtest::kEventWait);
    }
    std::string save(int tag, const std::string& target, const std::string& id) {
        std::string error;
        host->callCommand("DERURUdaza", "saveToNative", {tag, target}, id, &error);
        EXPECT_EQ(error, "");
        return id;
    }

    std::unique_ptr<Host> host;
    std::vector<Json> lines;
    std::vector<bool> taken;
    std::vector<int> mounted;
};

TEST_F(VideoViewHost, PlaysLoopsAndPausesOnPlay) {
    mountPlaying(1, "file://" + zavtest::makeClip({}));
    const int before = zavtest::frameIndexOfLevel(shownLevel(1));
    EXPECT_GE(before, 14);  // about half a second in
    std::string error;
    ASSERT_TRUE(host->setProps(1, {{"play", false}}, &error));
    settle();
    const int held = shownLevel(1);
    advance(0.3);
    EXPECT_EQ(shownLevel(1), held);
    ASSERT_TRUE(host->setProps(1, {{"play", true}}, &error));
    advance(0.6);  // past the end: the video starts over
    EXPECT_LE(zavtest::frameIndexOfLevel(shownLevel(1)), 8);
    EXPECT_EQ(view(1)->videoViewHandler()->displayMode(), 2);  // every load returns to aspect fit
}

TEST_F(VideoViewHost, ALookIsAppliedToThePlayingFrames) {
    mountPlaying(2, "file://" + zavtest::makeClip({}));
    const int plain = shownLevel(2);
    const uint64_t tokenized = ZAV::zavEffectRuleTokenizations();
    std::string error;
    ASSERT_TRUE(host->setProps(2, {{"attr", {{"filter", "@adjust brightness 0.5"}, {"intensity", 1.0}}}}, &error));
    // The look is applied on the global queue: wait for it, then show the next frames.
    ASSERT_TRUE(MainLoop::main().runUntil([&] { return !view(2)->look().changed(); }, zavtest::kEventWait));
    advance(2.0 / 60);
    settle();
    EXPECT_GT(shownLevel(2), plain + 20);
    // Read once, where the host set it: the frames' filters come from its tokens.
    EXPECT_EQ(ZAV::zavEffectRuleTokenizations() - tokenized, 1u);
}

TEST_F(VideoViewHost, ALookChangedWhilePausedRedrawsTheHeldFrameFilteredOnce) {
    mountPlaying(6, "file://" + zavtest::makeClip({}));
    std::string error;
    ASSERT_TRUE(host->setProps(6, {{"play", false}}, &error));
    settle();
    const int plain = shownLevel(6);
    const int frame = zavtest::frameIndexOfLevel(plain);
    // The look counts as frame work until it is applied: one step shows it.
    ASSERT_TRUE(host->setProps(6, {{"attr", {{"filter", "@adjust brightness 0.5"}, {"intensity", 1.0}}}}, &error));
    advance(1.0 / 60);
    EXPECT_FALSE(view(6)->look().changed());
    EXPECT_FALSE(view(6)->videoViewHandler()->isPlaying());
    // The engine's brightness curve on the held frame's grey, once (twice would be far brighter).
    auto brighter = [](double level) {
        const double c = level / 255.0, f = 2.0, f2 = 1.0 - f;
        return 255.0 * ((f2 - c) + std::sqrt(f2 * f2 + 4.0 * f * c));
    };
    const int looked = shownLevel(6);
    EXPECT_NEAR(looked, brighter(plain), 3.0) << "frame " << frame << " level " << plain;
    EXPECT_GT(brighter(brighter(plain)) - brighter(plain), 10.0);
    // A second look replaces the first on the same decoded frame.
    ASSERT_TRUE(host->setProps(6, {{"attr", {{"filter", ""}}}}, &error));
    advance(1.0 / 60);
    EXPECT_NEAR(shownLevel(6), plain, 1);
    advance(0.3);
    EXPECT_NEAR(shownLevel(6), plain, 1);  // still paused on that frame
}

TEST_F(VideoViewHost, ASaveReportsProgressAndResolvesWithThePathOnceTheMovieIsThere) {
    mountPlaying(3, "file://" + zavtest::makeClip({}), {{"attr", {{"filter", "@adjust brightness 0.2"}, {"intensity", 1}}}});
    const std::string target = "file://" + zavtest::videoTempDir() + "/view-save.mp4";
    save(3, target, "s1");
    const Json settled = waitFor([](const Json& l) { return l.value("promise", "") == "s1"; });
    ASSERT_FALSE(settled.is_null());
    EXPECT_EQ(settled.value("resolve", ""), target);
    const std::string path = target.substr(7);
    EXPECT_TRUE(fs::is_regular_file(path));
    std::vector<double> progress;
    for (const Json& l : lines)
        if (l.value("event", "") == "onLoading") progress.push_back(l["payload"]["loading"].get<double>());
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
    EXPECT_GT(progress.back(), 0.9);
    EXPECT_EQ(zavtest::ffprobe(path, "stream=nb_read_frames", "v:0 -count_frames"), "30");
    EXPECT_EQ(zavtest::ffprobe(path, "format_tags=title", "v:0"), "zavclip");
    EXPECT_NEAR(std::stod(zavtest::ffprobe(path, "stream=duration", "a:0")), 1.0, 0.1);
    EXPECT_TRUE(view(3)->videoViewHandler()->isPlaying());  // playback resumed
}

TEST_F(VideoViewHost, ASecondSaveWhileTheFirstReadsCancelsBothAndEachRejects) {
    zavtest::ClipOptions o;
    o.frames = 150;
    mountPlaying(4, "file://" + zavtest::makeClip(o));
    const std::string dir = zavtest::videoTempDir() + "/cancel";
    fs::create_directories(dir);
    save(4, "file://" + dir + "/first.mp4", "c1");
    ASSERT_TRUE(waitUntilSaveReads(4));
    save(4, "file://" + dir + "/second.mp4", "c2");
    for (const char* id : {"c1", "c2"}) {
        const Json settled = waitFor([&](const Json& l) { return l.value("promise", "") == id; });
        ASSERT_TRUE(settled.contains("reject")) << id << ": " << settled;
        EXPECT_EQ(settled["reject"]["code"], "cancelled");
        EXPECT_EQ(settled["reject"]["message"].get<std::string>().rfind("saveToNative: ", 0), 0u) << settled;
    }
    settle();
    EXPECT_EQ(view(4)->videoFrameRecorder(), nullptr);
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_TRUE(host->pendingPromises().empty());
}

// A save that comes before the first one has started reading: the first gives way and
// is told so; the second saves its movie.
TEST_F(VideoViewHost, ASaveBeforeTheFirstReadsReplacesItAndTheFirstIsCancelled) {
    mountPlaying(8, "file://" + zavtest::makeClip({}));
    const std::string dir = zavtest::videoTempDir() + "/replace";
    fs::create_directories(dir);
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> outcomes(2);  // ("resolve", url) or (code, reason)
    auto v = view(8);
    for (int i = 0; i < 2; ++i) {
        const std::string target = "file://" + dir + (i == 0 ? "/first.mp4" : "/second.mp4");
        EXPECT_TRUE(v->saveTo(
            target,
            [&, i](const std::string& url) {
                std::lock_guard<std::mutex> lock(mutex);
                outcomes[i] = {"resolve", url};
            },
            [&, i](const std::string& code, const std::string& reason) {
                std::lock_guard<std::mutex> lock(mutex);
                outcomes[i] = {code, reason};
            }));
    }
    ASSERT_TRUE(MainLoop::main().runUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !outcomes[0].first.empty() && !outcomes[1].first.empty();
        },
        zavtest::kEventWait));
    EXPECT_EQ(outcomes[0].first, "cancelled");
    EXPECT_NE(outcomes[0].second.find("replaced it before it started"), std::string::npos) << outcomes[0].second;
    EXPECT_EQ(outcomes[1], (std::pair<std::string, std::string>{"resolve", "file://" + dir + "/second.mp4"}));
    EXPECT_FALSE(fs::exists(dir + "/first.mp4"));
    EXPECT_EQ(zavtest::ffprobe(dir + "/second.mp4", "stream=nb_read_frames", "v:0 -count_frames"), "30");
}

// The view's removal cancels its save: the promise says so and nothing is left behind.
TEST_F(VideoViewHost, RemovingTheViewCancelsItsSave) {
    zavtest::ClipOptions o;
    o.frames = 150;
    mountPlaying(9, "file://" + zavtest::makeClip(o));
    const std::string dir = zavtest::videoTempDir() + "/removed";
    fs::create_directories(dir);
    save(9, "file://" + dir + "/saved.mp4", "r1");
    ASSERT_TRUE(waitUntilSaveReads(9));
    std::string error;
    ASSERT_TRUE(host->unmount(9, &error)) << error;
    mounted.erase(std::remove(mounted.begin(), mounted.end(), 9), mounted.end());
    const Json settled = waitFor([](const Json& l) { return l.value("promise", "") == "r1"; });
    ASSERT_TRUE(settled.contains("reject")) << settled;
    EXPECT_EQ(settled["reject"], (Json{{"code", "cancelled"}, {"message", "saveToNative: the view was removed"}}));
    EXPECT_TRUE(fs::is_empty(dir));
}

// A save target that is not a regular file (a FIFO, a directory, a link to a FIFO, a
// device node) is refused with the reason and stays; a movie already at the target is
// replaced by the saved one, and a link to a regular file is written through.
TEST_F(VideoViewHost, SaveTargetsThatAreNotRegularFilesAreRefusedAndOthersReplaced) {
    mountPlaying(6, "file://" + zavtest::makeClip({}));
    const std::string dir = zavtest::videoTempDir() + "/targets";
    fs::create_directories(dir);
    const std::string fifo = dir + "/a.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), (dir + "/to-fifo.mp4").c_str()), 0);
    fs::create_directory(dir + "/sub.mp4");
    std::vector<std::string> refused = {fifo, dir + "/to-fifo.mp4", dir + "/sub.mp4"};
    if (::mknod((dir + "/null.mp4").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) refused.push_back(dir + "/null.mp4");
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        const std::string id = "special" + std::to_string(lines.size());
        save(6, "file://" + path, id);
        const Json settled = waitFor([&](const Json& l) { return l.value("promise", "") == id; });
        ASSERT_TRUE(settled.contains("reject")) << settled.dump();
        EXPECT_NE(settled.dump().find("not a regular file"), std::string::npos) << settled.dump();
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }

    const std::string existing = dir + "/existing.mp4";
    { std::ofstream(existing) << "an older movie"; }
    ASSERT_EQ(::symlink("existing.mp4", (dir + "/link.mp4").c_str()), 0);
    for (const std::string& target : {existing, dir + "/link.mp4"}) {
        SCOPED_TRACE(target);
        const std::string id = "replace" + std::to_string(lines.size());
        save(6, "file://" + target, id);
        const Json settled = waitFor([&](const Json& l) { return l.value("promise", "") == id; });
        ASSERT_FALSE(settled.is_null());
        EXPECT_EQ(settled.value("resolve", ""), "file://" + target);
        EXPECT_EQ(zavtest::ffprobe(existing, "stream=nb_read_frames", "v:0 -count_frames"), "30");
    }
    EXPECT_TRUE(fs::is_symlink(dir + "/link.mp4"));
    // Nothing else was left beside the targets.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"a.fifo", "existing.mp4", "link.mp4", "sub.mp4", "to-fifo.mp4"};
    if (refused.size() == 4) expected.insert(expected.begin() + 3, "null.mp4");
    EXPECT_EQ(names, expected);
}

// A movie already at the target stays as it was when a save of it does not finish: one
// stopped mid-way by a second save, and one refused because the source cannot be
// played; nothing is left beside it.
TEST_F(VideoViewHost, AMovieAtTheTargetStaysWhenASaveFails) {
    zavtest::ClipOptions o;
    o.frames = 300;
    mountPlaying(7, "file://" + zavtest::makeClip(o));
    const std::string dir = zavtest::videoTempDir() + "/kept";
    fs::create_directories(dir);
    const std::string existing = dir + "/existing.mp4";
    { std::ofstream(existing) << "an older movie"; }
    auto names = [&] {
        std::vector<std::string> found;
        for (auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    auto kept = [&] {
        std::ifstream in(existing);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    save(7, "file://" + existing, "k1");
    // Stopped while its frames are being read and recorded.
    ASSERT_TRUE(waitUntilSaveReads(7));
    save(7, "file://" + dir + "/other.mp4", "k2");
    settle();
    MainLoop::main().runUntil([] { return false; }, 300ms);
    EXPECT_EQ(view(7)->videoFrameRecorder(), nullptr);
    EXPECT_EQ(kept(), "an older movie");
    EXPECT_EQ(names(), std::vector<std::string>{"existing.mp4"});

    std::string error;
    ASSERT_TRUE(host->setProps(7, {{"source", "file://" + zavtest::makeRandomBytes()}}, &error));
    ASSERT_TRUE(MainLoop::main().runUntil([&] { return !view(7)->sourceFailure().empty(); }, zavtest::kEventWait));
    save(7, "file://" + existing, "k3");
    const Json settled = waitFor([](const Json& l) { return l.value("promise", "") == "k3"; });
    ASSERT_TRUE(settled.contains("reject")) << settled;
    EXPECT_EQ(kept(), "an older movie");
    EXPECT_EQ(names(), std::vector<std::string>{"existing.mp4"});
}

TEST_F(VideoViewHost, BadTargetsAndSourcesNeverHang) {
    mountPlaying(5, "file://" + zavtest::makeClip({}));
    for (const std::string& target : {std::string("relative.mp4"), zavtest::videoTempDir(), std::string("file://")}) {
        SCOPED_TRACE(target);
        const std::string id = "bad" + std::to_string(lines.size());
        save(5, target, id);
        const Json settled = waitFor([&](const Json& l) { return l.value("promise", "") == id; });
        EXPECT_TRUE(settled.contains("reject"));
    }
    struct BadSource {
        std::string path, reason;
    } sources[] = {{zavtest::makeAudioOnly(), "the movie has no video track"},
                   {zavtest::makeRandomBytes(), ""},
                   {zavtest::videoTempDir() + "/missing.mp4", ""}};
    for (const BadSource& source : sources) {
        SCOPED_TRACE(source.path);
        zavtest::LogCapture log;
        std::string error;
        ASSERT_TRUE(host->setProps(5, {{"source", "file://" + source.path}}, &error));
        // The load fails: the log names the source and the reason, and "onLoaded" carries it.
        ASSERT_TRUE(MainLoop::main().runUntil([&] { return !view(5)->sourceFailure().empty(); }, zavtest::kEventWait));
        EXPECT_TRUE(log.contains("play video failed: " + source.path + ": ")) << log.text();
        EXPECT_TRUE(log.contains(source.reason));
        advance(1.0);
        const Json loaded = waitFor([&](const Json& l) { return l.value("event", "") == "onLoaded"; });
        ASSERT_TRUE(loaded.contains("payload")) << loaded;
        EXPECT_EQ(loaded["payload"].value("error", ""), view(5)->sourceFailure()) << loaded;
        EXPECT_NE(loaded["payload"].value("error", "").find(source.reason), std::string::npos) << loaded;
        // A save of it is refused at once with the reason; nothing is written.
        const std::string id = "src" + std::to_string(lines.size());
        save(5, "file://" + zavtest::videoTempDir() + "/from-bad-source.mp4", id);
        const Json settled = waitFor([&](const Json& l) { return l.value("promise", "") == id; });
        ASSERT_TRUE(settled.contains("reject")) << settled;
        const std::string message = settled["reject"]["message"].get<std::string>();
        EXPECT_EQ(message.rfind("saveToNative: " + source.path + " could not be played: ", 0), 0u) << message;
        EXPECT_NE(message.find(source.reason), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(zavtest::videoTempDir() + "/from-bad-source.mp4"));
    }
    // A good source again: it loads and plays, and its saves are no longer refused.
    std::string error;
    ASSERT_TRUE(host->setProps(5, {{"source", "file://" + zavtest::makeClip({})}}, &error));
    EXPECT_TRUE(advanceUntilEvent("onLoaded"));
    EXPECT_EQ(view(5)->sourceFailure(), "");
    EXPECT_TRUE(host->pendingPromises().empty());
}

TEST_F(VideoViewHost, ThePreviewShowsBlackGreyAndWhiteAsFfmpegDecodesThem) {
    // Limited and full range, BT.709 and BT.601: the frames reach the GL view through
    // the player's full-range BT.709 pixel buffers and the YUV drawer.
    int tag = 20;
    for (const char* name : {"bt709-tv-320x240", "bt601-pc-320x240"}) {
        SCOPED_TRACE(name);
        const zavtest::LevelClip& clip = zavtest::levelClip(name);
        const std::string path = zavtest::levelClipPath(clip);
        ASSERT_FALSE(path.empty());
        zavtest::Bars reference{};
        std::string error;
        ASSERT_TRUE(zavtest::ffmpegBars(path, reference, &error)) << error;
        mountPlaying(++tag, "file://" + path);
        int w = 0, h = 0;
        const auto px = view(tag)->glkView()->snapshot(&w, &h);
        ASSERT_FALSE(px.empty());
        EXPECT_TRUE(zavtest::barsNear(zavtest::barsOfPicture(px.data(), w, h, 4, size_t(w) * 4), reference, 3));
    }
}

TEST_F(VideoViewHost, ThePreviewShowsAnHLGClipInTheColoursOfItsSDRSource) {
    // HLG BT.2020 10-bit as phones record it, made by ffmpeg's zscale from SDR bars: the
    // player's frames are SDR BT.709 and the view shows the bars as ffmpeg shows the SDR clip.
    const std::string sdr = zavtest::sdrBarsClipPath(), hlg = zavtest::hlgBarsClipPath();
    ASSERT_FALSE(sdr.empty() || hlg.empty()) << "ffmpeg could not make the clips";
    zavtest::Bars reference{};
    std::string error;
    ASSERT_TRUE(zavtest::ffmpegBars(sdr, reference, &error)) << error;
    mountPlaying(30, "file://" + hlg);
    int w = 0, h = 0;
    const auto px = view(30)->glkView()->snapshot(&w, &h);
    ASSERT_FALSE(px.empty());
    EXPECT_TRUE(zavtest::barsNear(zavtest::barsOfPicture(px.data(), w, h, 4, size_t(w) * 4), reference, 4));
}

}  // namespace
