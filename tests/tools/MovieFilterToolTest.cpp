// zav-movie filter, run as a process.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/zavVideoFixtures.h"

namespace fs = std::filesystem;

namespace {

// Outcome of one run: code stays -1 unless the process exited normally, so a signal-killed run is
// never mistaken for exit status 0 or 1.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Builds one shell command, so callers must single-quote any argument that holds spaces or rule
// text. Output goes to fixed files in the temp dir, so each call overwrites the last run's stdout
// and stderr and must be read before the next call.
Result runTool(const std::string& args) {
    const std::string dir = zavtest::videoTempDir();
    const std::string cmd = std::string(ZAV_BIN_DIR) + "/zav-movie " + args + " >'" + dir + "/stdout' 2>'" + dir + "/stderr'";
    Result r;
    const int status = std::system(cmd.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Reads a whole file as bytes; a file that cannot be opened gives an empty string rather than
    // a failure.
    auto slurp = [](const std::string& p) {
        std::string s;
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
            std::fclose(f);
        }
        return s;
    };
    r.out = slurp(dir + "/stdout");
    r.err = slurp(dir + "/stderr");
    return r;
}

// Runs a two-step rule at intensity 0.8 on the default clip, then checks through ffprobe that the
// frame count, audio length and title tag survive filtering.
TEST(MovieFilterTool, FiltersAMovieKeepingSoundAndMetadata) {
    const std::string in = zavtest::makeClip({});
    const std::string out = zavtest::videoTempDir() + "/tool-out.mp4";
    const Result r = runTool("filter -r '@adjust brightness 0.2 @curve RGB(0,0)(128,160)(255,255)' -i 0.8 '" + in +
                             "' '" + out + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    // -count_frames makes ffprobe decode the stream, so nb_read_frames is the number of frames
    // actually present, not a header value.
    EXPECT_EQ(zavtest::ffprobe(out, "stream=nb_read_frames", "v:0 -count_frames"), "30");
    EXPECT_NEAR(std::stod(zavtest::ffprobe(out, "stream=duration", "a:0")), 1.0, 0.1);
    EXPECT_EQ(zavtest::ffprobe(out, "format_tags=title", "v:0"), "zavclip");
}

// The source is 120 frames at 60 fps (2 s), so the range, rate limit, size, mute and orientation
// options all act together on one run.
TEST(MovieFilterTool, OptionsLimitCutMuteResizeAndTurn) {
    zavtest::ClipOptions o;
    o.fps = 60;
    o.frames = 120;
    const std::string in = zavtest::makeClip(o);
    const std::string out = zavtest::videoTempDir() + "/tool-opts.mp4";
    const Result r = runTool("filter -r '@adjust contrast 1.2' --fps-limit 30 --mute --range 0.5,1 --size 64x64 "
                             "--blur-background --orientation 1 '" + in + "' '" + out + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(zavtest::ffprobe(out, "stream=width", "v:0"), "64");
    EXPECT_EQ(zavtest::ffprobe(out, "stream=height", "v:0"), "64");
    // ffprobe prints nothing when no audio stream exists, so an empty string shows --mute dropped
    // the track.
    EXPECT_EQ(zavtest::ffprobe(out, "stream=codec_type", "a"), "");
    const int frames = std::stoi(zavtest::ffprobe(out, "stream=nb_read_frames", "v:0 -count_frames"));
    // The rate is counted from the range's start: every second frame of the 60 frames
    // in the second from 0.5 s.
    EXPECT_EQ(frames, 30);
}

// Every bad invocation must exit 1, name its reason on stderr and leave no output file behind.
TEST(MovieFilterTool, FailuresExitOneWithAReasonAndNoOutput) {
    const std::string out = zavtest::videoTempDir() + "/tool-bad.mp4";
    const std::string clip = zavtest::makeClip({});
    zavtest::ClipOptions long4s;
    long4s.frames = 120;
    struct Case {
        std::string args;
        std::string reason;
    };
    for (const Case& c : {Case{"filter -r '@nonsense' '" + clip + "'", "IN and OUT"},
                          Case{"filter -r '@nonsense' '" + clip + "' '" + out + "'", "builds no filter"},
                          // A step that cannot be built is refused, not skipped.
                          Case{"filter -r '@adjust saturation 1.3 @bogus 1' '" + clip + "' '" + out + "'",
                               "zav-movie: step 2 \"@bogus 1\": unknown keyword \"bogus\""},
                          Case{"filter -r '@adjust brightness 0.1' '" + zavtest::makeAudioOnly() + "' '" + out + "'",
                               "no video track"},
                          Case{"filter -r '@adjust brightness 0.1' '" + zavtest::makeRandomBytes() + "' '" + out + "'",
                               "cannot read"},
                          Case{"filter -r '@adjust brightness 0.1' '" + zavtest::makeUndecodableVideo(long4s) + "' '" +
                                   out + "'",
                               "no frame of the video could be decoded"},
                          Case{"filter -r '@adjust brightness 0.1' --size 0x5 '" + clip + "' '" + out + "'", "--size"},
                          Case{"filter -r '@adjust brightness 0.1' --range 1 '" + clip + "' '" + out + "'", "--range"},
                          Case{"filter '" + clip + "' '" + out + "'", "-r RULE"}}) {
        SCOPED_TRACE(c.args);
        const Result r = runTool(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // All cases share one output path, so a file left by any earlier case also fails every
        // later case.
        EXPECT_FALSE(fs::exists(out));
    }
    // --help is the one call here expected to succeed, with the usage text on stdout rather than
    // stderr.
    const Result help = runTool("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("zav-movie filter -r RULE"), std::string::npos);
}

}  // namespace
