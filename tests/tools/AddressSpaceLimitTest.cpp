// Every program under an address-space limit (ulimit -v, as containers and shared hosts
// set): a small clip, GIF and picture go through at 1 GB and at 1.5 GB; a limit below what
// the GL renderer needs is told before the renderer is brought up, with the limit and the
// need; a run that runs out of memory names the stage that did. Not under the sanitizers,
// which reserve terabytes of shadow memory at start.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "platform/image/zavGifIO.h"
#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMB = uint64_t(1) << 20;
constexpr uint64_t kOneGB = 1024 * kMB;
constexpr uint64_t kOneAndAHalfGB = 1536 * kMB;
const char* const kRule = "@adjust brightness 0.1";

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// "WIDTHxHEIGHT" of the first video stream, as ffprobe reads it ("" without one).
std::string videoSize(const std::string& path) {
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x " +
                                quoted(path) + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The last line of what a program wrote on stderr (its reason when it failed).
std::string lastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t at = t.rfind('\n');
    return at == std::string::npos ? t : t.substr(at + 1);
}

// What a run ended with, for a failed expectation.
std::string told(const ProcessResult& r) {
    return "status " + std::to_string(r.status) + (r.status < 0 ? " (a signal)" : "") + ", stderr:\n" +
           r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
}

// A run of one program with its output, checked by `written`.
struct ToolRun {
    std::string name;
    std::string tool;
    std::vector<std::string> args;
    std::function<void(const ProcessResult&)> written;
};

class AddressSpaceLimit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!kAddressSpaceLimitsApply) return;
        s_dir = new TempDir("zav-address-space");
        const std::string d = s_dir->path();
        platform::GifAnimation gif;
        gif.width = 64;
        gif.height = 48;
        for (int i = 0; i < 3; ++i) {
            platform::RGBAImage frame;
            frame.width = 64;
            frame.height = 48;
            frame.pixels = makeImage(64, 48, [&](int x, int y) { return std::array<int, 4>{x * 4, y * 5, i * 80, 255}; });
            gif.frames.push_back(frame);
            gif.delays.push_back(0.1);
        }
        s_madeStills = platform::writeGIFFile(d + "/anim.gif", gif, nullptr);
        platform::RGBAImage picture;
        picture.width = 160;
        picture.height = 120;
        picture.pixels = makeImage(160, 120, [](int x, int y) { return std::array<int, 4>{x, y * 2, 128, 255}; });
        std::vector<uint8_t> png;
        s_madeStills = s_madeStills && platform::encodePNG(picture, png, nullptr) &&
                       platform::writeFileAtomically(d + "/picture.png", png, nullptr);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (!kAddressSpaceLimitsApply)
            GTEST_SKIP() << "the sanitizers reserve terabytes of address space: no limit can be set under them";
        ASSERT_TRUE(s_madeStills) << "the pictures could not be made";
        clipPath = clip();
        ASSERT_FALSE(clipPath.empty()) << "the clip could not be made";
    }
    static std::string in(const std::string& name) { return s_dir->path() + "/" + name; }
    // A movie made by ffmpeg from its arguments on first use; "" when that failed.
    static std::string movie(const std::string& name, const std::string& ffmpegArgs) {
        const std::string path = in(name);
        if (fs::exists(path)) return path;
        const std::string make = "ffmpeg -v error -y " + ffmpegArgs + " " + quoted(path);
        return std::system(make.c_str()) == 0 ? path : std::string();
    }
    // Half a second of a small HEVC clip with sound, as phones record.
    static std::string clip() {
        return movie("clip.mp4", "-f lavfi -i testsrc2=size=320x180:rate=30:duration=0.5 -f lavfi -i "
                                 "sine=frequency=1000:duration=0.5 -c:v libx265 -preset ultrafast -x265-params "
                                 "log-level=error -tag:v hvc1 -pix_fmt yuv420p -c:a aac -shortest");
    }
    // Three seconds of grey 1080p: 280 MB of frames once decoded, in a file of 10 KB.
    static std::string grey() {
        return movie("grey.mp4", "-f lavfi -i color=c=gray:s=1920x1080:r=30:d=3 -c:v libx264 -preset ultrafast "
                                 "-pix_fmt yuv420p");
    }

    // Two frames of 8192x8192 grey: 200 MB of planes a frame once decoded, 256 MB of RGBA on the GPU.
    static std::string huge() {
        return movie("huge.mp4", "-f lavfi -i color=c=gray:s=8192x8192:r=30 -frames:v 2 -c:v libx264 -preset ultrafast "
                                 "-pix_fmt yuv420p");
    }

    ProcessResult runUnder(uint64_t limit, const std::string& tool, const std::vector<std::string>& args) {
        ProcessOptions options;
        options.addressSpaceLimitBytes = limit;
        options.cwd = out;
        return runTool(tool, args, options);
    }

    // The zav-edit script and the app's bundle, writing into `out`.
    std::string editScript() {
        const std::string path = out + "/edit.jsonl";
        std::ofstream(path) << "{\"open\": \"editor\", \"image\": \"" + in("picture.png") +
                                   "\", \"frame\": [0, 0, 160, 120]}\n"
                                   "{\"ratio\": 1.5}\n"
                                   "{\"result\": \"" + out + "/edited.png\"}\n";
        return path;
    }
    std::string appBundle() {
        const std::string dir = out + "/bundle";
        fs::create_directories(dir);
        const std::string wait = std::to_string(kEventWait.count());
        std::ofstream(dir + "/main.jsbundle")
            << "{\"mount\": \"RIZIVOvedi\", \"tag\": 1, \"frame\": [0, 0, 80, 60], \"props\": {\"source\": \"file://" +
                   in("picture.png") + "\", \"onLoaded\": true, \"attr\": {\"filter\": \"" + kRule +
                   "\", \"intensity\": 1}}}\n"
                   "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 1}, \"timeout\": " + wait + "}\n"
                   "{\"snapshot\": 1, \"path\": \"" + out + "/picture-view.png\", \"timeout\": " + wait + "}\n"
                   "{\"unmount\": 1}\n"
                   "{\"mount\": \"DERURUdaza\", \"tag\": 2, \"frame\": [0, 0, 160, 90], \"props\": {\"source\": \"file://" +
                   clipPath + "\", \"play\": true, \"onLoaded\": true, \"attr\": {\"filter\": \"" + kRule +
                   "\", \"intensity\": 1}}}\n"
                   "{\"wait\": {\"event\": \"onLoaded\", \"tag\": 2}, \"timeout\": " + wait + "}\n"
                   "{\"snapshot\": 2, \"path\": \"" + out + "/video-view.png\", \"timeout\": " + wait + "}\n"
                   "{\"unmount\": 2}\n";
        return dir;
    }

    // Each program's run under `limit`: it ends with exit 0 and its output complete.
    void expectEachGoesThrough(uint64_t limit, const std::vector<ToolRun>& runs) {
        for (const ToolRun& run : runs) {
            SCOPED_TRACE(run.name + " under " + std::to_string(limit / kMB) + " MB");
            const ProcessResult r = runUnder(limit, run.tool, run.args);
            ASSERT_FALSE(r.timedOut) << told(r);
            ASSERT_EQ(r.status, 0) << told(r);
            run.written(r);
        }
    }

    ToolRun movieFilter() {
        return {"zav-movie filter", "zav-movie", {"filter", "-r", kRule, clipPath, out + "/filtered.mp4"},
                [this](const ProcessResult&) { EXPECT_EQ(videoSize(out + "/filtered.mp4"), "320x180"); }};
    }
    ToolRun anim() {
        return {"zav-anim", "zav-anim", {"-r", kRule, in("anim.gif"), out + "/anim.gif"}, [this](const ProcessResult&) {
                    platform::GifAnimation back;
                    std::string error;
                    ASSERT_TRUE(platform::decodeGIFFile(out + "/anim.gif", back, &error)) << error;
                    EXPECT_EQ(back.frames.size(), 3u);
                }};
    }
    ToolRun app() {
        return {"zav-app", "zav-app", {"--bundle", appBundle(), "--caches", out, "--tmp", out},
                [this](const ProcessResult& r) {
                    EXPECT_NE(r.out.find("{\"event\":\"onLoaded\",\"payload\":null,\"tag\":2}"), std::string::npos)
                        << r.out;
                    for (const char* shot : {"/picture-view.png", "/video-view.png"}) {
                        platform::RGBAImage image;
                        EXPECT_TRUE(platform::decodeImageFile(out + shot, image, nullptr)) << shot;
                    }
                }};
    }

    static TempDir* s_dir;
    static bool s_madeStills;
    TempDir tmp{"zav-address-space-out"};
    std::string out = tmp.path();
    std::string clipPath;
};

TempDir* AddressSpaceLimit::s_dir = nullptr;
bool AddressSpaceLimit::s_madeStills = false;

}  // namespace

TEST_F(AddressSpaceLimit, EveryProgramGoesThroughUnderOneGigabyte) {
    expectEachGoesThrough(
        kOneGB,
        {movieFilter(),
         {"zav-movie reverse", "zav-movie", {"reverse", clipPath, out + "/reversed.mp4"},
          [this](const ProcessResult&) { EXPECT_EQ(videoSize(out + "/reversed.mp4"), "320x180"); }},
         anim(),
         {"zav-filter", "zav-filter", {"-r", kRule, in("picture.png"), out + "/filtered.png"},
          [this](const ProcessResult&) {
              platform::RGBAImage image;
              ASSERT_TRUE(platform::decodeImageFile(out + "/filtered.png", image, nullptr));
              EXPECT_EQ(image.width, 160);
          }},
         {"zav-edit", "zav-edit", {editScript()},
          [this](const ProcessResult&) { EXPECT_TRUE(fs::is_regular_file(out + "/edited.png")); }},
         app()});
}

TEST_F(AddressSpaceLimit, TheProgramsThatRenderGoThroughUnderOneAndAHalfGigabytes) {
    expectEachGoesThrough(kOneAndAHalfGB, {movieFilter(), app()});
}

TEST_F(AddressSpaceLimit, ALimitBelowWhatTheRendererNeedsIsToldBeforeItIsBroughtUp) {
    // The renderer takes some 250 MB of address space beyond what a program holds before
    // it (zav-movie has FFmpeg's libraries, some 190 MB, loaded by then).
    const struct {
        const char* name;
        uint64_t limit;
        std::string tool;
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {"zav-anim", 200 * kMB, "zav-anim", {"-r", kRule, in("anim.gif"), out + "/anim.gif"}, out + "/anim.gif"},
        {"zav-filter", 200 * kMB, "zav-filter", {"-r", kRule, in("picture.png"), out + "/f.png"}, out + "/f.png"},
        {"zav-movie filter", 400 * kMB, "zav-movie", {"filter", "-r", kRule, clipPath, out + "/f.mp4"},
         out + "/f.mp4"},
        {"zav-app", 400 * kMB, "zav-app", {"--bundle", appBundle(), "--caches", out, "--tmp", out},
         out + "/picture-view.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = runUnder(c.limit, c.tool, c.args);
        ASSERT_EQ(r.status, 1) << told(r);
        const std::string reason = lastLine(r.err);
        EXPECT_EQ(reason.rfind(c.tool + ": ", 0), 0u) << reason;
        EXPECT_NE(reason.find("address-space limit (ulimit -v) of " + std::to_string(c.limit / kMB) + " MB"),
                  std::string::npos)
            << reason;
        EXPECT_TRUE(std::regex_search(reason, std::regex("the GL renderer: it needs [0-9]+ MB"))) << reason;
        EXPECT_FALSE(fs::exists(c.output));
    }
}

TEST_F(AddressSpaceLimit, ARunOutOfMemoryNamesTheStageThatRanOut) {
    const std::string greyPath = grey(), hugePath = huge();
    ASSERT_FALSE(greyPath.empty()) << "the grey movie could not be made";
    ASSERT_FALSE(hugePath.empty()) << "the 8192x8192 movie could not be made";
    // Whichever stage runs out first (the encoder, a frame made ready for it, the
    // filtering, the reading) is named; a movie is written whole or not at all, never
    // without its picture.
    const std::string movieFailed = "zav-movie: the movie could not be (written|filtered|read through): .*(out of "
                                    "memory|Cannot allocate memory|cannot start a thread.*)";
    const struct {
        const char* name;
        uint64_t limit;
        std::vector<std::string> args;
        std::string output;
        std::string sizeIfWritten;  // "" when the run cannot go through
        std::string reason;         // the last line of a failed run
    } cases[] = {
        // x264 cannot hold 8192x4096 frames within 400 MB (FFmpeg's libraries take some
        // 190 MB of it): its allocations fail as the encoder opens, or with its first frames.
        {"images",
         400 * kMB,
         {"images", "--size", "8192x4096", "--seconds-per-image", "1", out + "/big.mp4", in("picture.png")},
         out + "/big.mp4",
         "",
         "zav-movie: images failed: (cannot open the H.264 encoder|video encoding failed): out of memory"},
        // Large frames through the look: the encoder, or the frames handed to it, run out.
        {"filter to 4096x2304", 700 * kMB,
         {"filter", "-r", kRule, "--size", "4096x2304", clipPath, out + "/large.mp4"}, out + "/large.mp4",
         "4096x2304", movieFailed},
        {"filter to 8192x4608", kOneGB,
         {"filter", "-r", kRule, "--size", "8192x4608", clipPath, out + "/larger.mp4"}, out + "/larger.mp4",
         "8192x4608", movieFailed},
        // A movie of 8192x8192 frames: the GL renderer (a frame's textures, some 1 GB) or
        // the decoding or encoding of its frames run out.
        {"filter of 8192x8192", 2 * kOneGB, {"filter", "-r", kRule, hugePath, out + "/huge.mp4"},
         out + "/huge.mp4", "8192x8192", movieFailed},
        // reverse holds every frame (decoded ahead on a thread of their own): the frames
        // or the encoder run out.
        {"reverse", 512 * kMB, {"reverse", greyPath, out + "/back.mp4"}, out + "/back.mp4", "",
         "zav-movie: reverse failed: (decoding .*grey.mp4 ran out of memory|cannot decode .*: Cannot allocate "
         "memory|cannot open the H.264 encoder: out of memory|video encoding failed: out of memory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = runUnder(c.limit, "zav-movie", c.args);
        ASSERT_FALSE(r.timedOut) << told(r);
        if (r.status == 0 && !c.sizeIfWritten.empty()) {
            EXPECT_EQ(videoSize(c.output), c.sizeIfWritten);
            continue;
        }
        ASSERT_EQ(r.status, 1) << told(r);
        EXPECT_TRUE(std::regex_match(lastLine(r.err), std::regex(c.reason))) << r.err;
        EXPECT_FALSE(fs::exists(c.output));
    }
}
