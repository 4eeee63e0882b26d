// Colour-level test support: four-bar movies coded by ffmpeg in a chosen matrix and range, and ffmpeg's
// decode of a movie's bars as the reference.

#include "tests/support/zavVideoLevels.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "tests/support/zavTestProcess.h"

namespace zavtest {

// These are the colours makeClip asks ffmpeg for, in order: black, 0x808080, white and 0xC04020.
const Bars kLevelBarColours = {RGB{0, 0, 0}, RGB{128, 128, 128}, RGB{255, 255, 255}, RGB{192, 64, 32}};

namespace {

// Returns the first PATH directory that holds an executable of that name; with PATH unset or no
// match it falls back to /usr/bin.
std::string programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "/usr/bin/" + name;
}

// The private directory of the process's clips and the clips made so far.
struct ClipStore {
    TempDir dir{"zav-levels"};
    std::mutex mutex;
    std::map<std::string, std::string> made;
};

// A function-local static, so the directory is made on first use, and every caller shares it and
// the mutex that guards made.
ClipStore& store() {
    static ClipStore s;
    return s;
}

std::string makeClip(const LevelClip& clip, const std::string& path) {
    // Each bar is a quarter of the width (80 pixels for 320, 320 for 1280), so the four stacked
    // bars fill the picture.
    const int barWidth = clip.width / 4;
    std::string graph;
    const char* colours[4] = {"black", "0x808080", "white", "0xC04020"};
    for (int i = 0; i < 4; ++i)
        graph += std::string("color=c=") + colours[i] + ":s=" + std::to_string(barWidth) + "x" +
                 std::to_string(clip.height) + ":r=30:d=1[b" + std::to_string(i) + "];";
    const bool tenBits = clip.bitDepth == 10;
    // The RGB bars are converted to the clip's matrix and range with accurate rounding and full
    // chroma interpolation, then to 10-bit or 8-bit 4:2:0.
    graph += "[b0][b1][b2][b3]hstack=4,scale=out_color_matrix=" + clip.matrix + ":out_range=" + clip.range +
             ":flags=accurate_rnd+full_chroma_int,format=" + (tenBits ? "yuv420p10le" : "yuv420p");
    std::vector<std::string> args{"-f", "lavfi", "-i", graph, "-frames:v", "10"};
    if (tenBits)
        args.insert(args.end(),
                    {"-c:v", "libx265", "-preset", "ultrafast", "-crf", "12", "-x265-params", "log-level=error"});
    else
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "12"});
    if (clip.tagged) {
        // bt601 is tagged as smpte170m and any other matrix by its own name; primaries and
        // transfer are tagged bt709 whatever the matrix.
        const std::string tag = clip.matrix == "bt601" ? "smpte170m" : clip.matrix;
        args.insert(args.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", tag,
                                 "-color_range", clip.range});
    }
    args.push_back(path);
    return runFFmpeg(args) ? path : std::string();
}

}  // namespace

bool runFFmpeg(const std::vector<std::string>& args, std::string* out, std::string* err) {
    // The program is looked up on PATH once, on the first call.
    static const std::string program = programOnPath("ffmpeg");
    // -nostdin keeps ffmpeg from reading the test's standard input, and -y lets it overwrite an
    // existing output.
    std::vector<std::string> all{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult r = runProcess(program, all);
    if (out) *out = std::move(r.out);
    if (err) *err = std::move(r.err);
    return r.status == 0;
}

void PrintTo(const LevelClip& clip, std::ostream* out) { *out << clip.name; }

const std::vector<LevelClip>& levelClips() {
    // Built once: two matrices x two ranges x two sizes give 8 tagged rows, named like
    // "bt601-tv-320x240", followed by the 2 untagged ones.
    static const std::vector<LevelClip> table = [] {
        std::vector<LevelClip> t;
        for (const char* matrix : {"bt601", "bt709"})
            for (const char* range : {"tv", "pc"})
                for (const auto& [w, h] : {std::pair{320, 240}, std::pair{1280, 720}})
                    t.push_back(LevelClip{std::string(matrix) + "-" + range + "-" + std::to_string(w) + "x" +
                                              std::to_string(h),
                                          w, h, matrix, range, true});
        t.push_back(LevelClip{"untagged-320x240", 320, 240, "bt601", "tv", false});
        t.push_back(LevelClip{"untagged-1280x720", 1280, 720, "bt709", "tv", false});
        return t;
    }();
    return table;
}

const std::vector<LevelClip>& tenBitLevelClips() {
    static const std::vector<LevelClip> table = {
        LevelClip{"bt709-tv-320x240-10bit", 320, 240, "bt709", "tv", true, 10},
        LevelClip{"bt601-pc-320x240-10bit", 320, 240, "bt601", "pc", true, 10},
    };
    return table;
}

const LevelClip& levelClip(const std::string& name) {
    for (const auto& c : levelClips())
        if (c.name == name) return c;
    // Only levelClips() is searched; an unknown name records a non-fatal failure and returns the
    // first row so the test can go on.
    ADD_FAILURE() << "no level clip " << name;
    return levelClips().front();
}

std::string levelClipPath(const LevelClip& clip) {
    ClipStore& s = store();
    // The lock is held while the clip is made, so concurrent callers make each clip only once.
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.made.find(clip.name);
    if (it != s.made.end()) return it->second;
    const std::string path = makeClip(clip, s.dir / (clip.name + ".mp4"));
    // An empty path from a failed make is cached too, so later calls return "" without running
    // ffmpeg again.
    s.made[clip.name] = path;
    return path;
}

Bars barsOfPicture(const uint8_t* pixels, int width, int height, int bytesPerPixel, size_t rowBytes) {
    Bars bars{};
    const int y = height / 2;
    for (int i = 0; i < 4; ++i) {
        // The centre of bar i on the middle row: for a width of 320, x is 40, 120, 200 and 280.
        const int x = width * (2 * i + 1) / 8;
        const uint8_t* p = pixels + size_t(y) * rowBytes + size_t(x) * size_t(bytesPerPixel);
        bars[size_t(i)] = RGB{p[0], p[1], p[2]};
    }
    return bars;
}

bool ffmpegBars(const std::string& path, Bars& bars, std::string* error, const LevelClip* untagged) {
    static const std::string probe = programOnPath("ffprobe");
    // The size is read first so the length of the decoded output can be checked; csv=p=0 prints
    // e.g. "320,240".
    const ProcessResult size = runProcess(probe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "stream=width,height", "-of", "csv=p=0", path});
    int w = 0, h = 0;
    if (size.status != 0 || std::sscanf(size.out.c_str(), "%d,%d", &w, &h) != 2 || w <= 0 || h <= 0) {
        if (error) *error = "ffprobe cannot read " + path + ": " + size.err;
        return false;
    }
    // Rounded accurately (ffmpeg's default conversion may be a level or two off).
    const std::string flags = "bicubic+accurate_rnd+full_chroma_int";
    // -noautorotate keeps the stored orientation, so the bars stay left to right as coded.
    std::vector<std::string> args{"-noautorotate", "-i", path, "-frames:v", "1", "-sws_flags", flags};
    // An untagged movie is read in the given clip's matrix at limited range, through an explicit
    // scale filter.
    if (untagged)
        args.insert(args.end(),
                    {"-vf", "scale=in_color_matrix=" + untagged->matrix + ":in_range=tv:flags=" + flags});
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    std::string rgb, failure;
    // Raw rgb24 comes on standard output and must be exactly w x h x 3 bytes (230400 for 320x240);
    // any other length counts as failure.
    if (!runFFmpeg(args, &rgb, &failure) || rgb.size() != size_t(w) * size_t(h) * 3) {
        if (error) *error = "ffmpeg cannot decode " + path + ": " + failure;
        return false;
    }
    bars = barsOfPicture(reinterpret_cast<const uint8_t*>(rgb.data()), w, h, 3, size_t(w) * 3);
    return true;
}

::testing::AssertionResult barsNear(const Bars& actual, const Bars& expected, int tolerance) {
    auto text = [](const Bars& b) {
        std::string s;
        for (const auto& c : b)
            s += " " + std::to_string(c[0]) + "/" + std::to_string(c[1]) + "/" + std::to_string(c[2]);
        return s;
    };
    // A channel off by more than the tolerance fails at once, and the message lists all four bars
    // of both as r/g/b.
    for (size_t i = 0; i < 4; ++i)
        for (size_t k = 0; k < 3; ++k)
            if (std::abs(actual[i][k] - expected[i][k]) > tolerance)
                return ::testing::AssertionFailure() << "bars" << text(actual) << " expected" << text(expected)
                                                     << " (within " << tolerance << ")";
    return ::testing::AssertionSuccess();
}

std::string levelClipTestName(const ::testing::TestParamInfo<LevelClip>& info) {
    std::string name;
    // gtest allows only letters, digits and underscores in parameter names, so "bt709-tv-320x240"
    // becomes "bt709_tv_320x240".
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

}  // namespace zavtest
