// HDR movies through zav-movie come out as SDR BT.709: an HLG clip that ffmpeg's
// zscale made from SDR bars comes back as close to those bars as zscale's own road
// back, and a PQ clip reaching 1000 nits keeps each patch's hue and saturation and
// the order of its grey ladder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/zavHDRClips.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavVideoFixtures.h"
#include "tests/support/zavVideoLevels.h"

namespace {

using zavtest::RGB;

struct Command {
    std::string name;
    std::vector<std::string> args;  // before IN OUT
    bool sameFrames;                // frame for frame the source's: the PSNR is compared
};

void PrintTo(const Command& c, std::ostream* out) { *out << c.name; }

class MovieHDR : public ::testing::TestWithParam<Command> {};

// The movie's video is tagged BT.709 at limited range.
void expectSDRTags(const std::string& path) {
    EXPECT_EQ(zavtest::ffprobe(path, "stream=color_range,color_space,color_transfer,color_primaries"),
              "tv\nbt709\nbt709\nbt709");
}

TEST_P(MovieHDR, AnHLGClipComesBackAsCloseToItsSDRSourceAsFfmpegsRoadBack) {
    const Command& command = GetParam();
    const std::string sdr = zavtest::sdrBarsClipPath(), hlg = zavtest::hlgBarsClipPath();
    ASSERT_FALSE(sdr.empty() || hlg.empty()) << "ffmpeg could not make the clips";
    const zavtest::TempDir dir("zav-hdr-tool");
    const std::string out = dir / "out.mp4";
    std::vector<std::string> args = command.args;
    args.insert(args.end(), {hlg, out});
    const auto r = zavtest::runTool("zav-movie", args);
    ASSERT_EQ(r.status, 0) << r.err;
    expectSDRTags(out);

    // The bars of the first frame, as ffmpeg shows them.
    zavtest::Bars source{}, result{};
    std::string error;
    ASSERT_TRUE(zavtest::ffmpegBars(sdr, source, &error)) << error;
    ASSERT_TRUE(zavtest::ffmpegBars(out, result, &error)) << error;
    EXPECT_TRUE(zavtest::barsNear(result, source, 4));
    if (!command.sameFrames) return;

    // Every frame against the SDR source, beside ffmpeg's road back (which is not encoded again).
    std::string original, ours, ffmpegs;
    ASSERT_TRUE(zavtest::decodeYUV420(sdr, original, &error)) << error;
    ASSERT_TRUE(zavtest::decodeYUV420(out, ours, &error)) << error;
    ASSERT_TRUE(zavtest::decodeYUV420(hlg, ffmpegs, &error, zavtest::kFFmpegSDRRoad)) << error;
    ASSERT_EQ(ours.size(), original.size()) << "not the source's frames at the source's size";
    ASSERT_EQ(ffmpegs.size(), original.size());
    const double zav = zavtest::rawPSNR(ours, original), ffmpeg = zavtest::rawPSNR(ffmpegs, original);
    // Measured: zav 39.5 dB (filter) and 40.6 dB (recompress) after x264, ffmpeg's road 39.5 dB;
    // the HLG values taken as they were gave 17.7 dB.
    EXPECT_GE(zav, ffmpeg - 1.0) << "zav " << zav << " dB, ffmpeg's road back " << ffmpeg << " dB";
}

INSTANTIATE_TEST_SUITE_P(Commands, MovieHDR,
                         ::testing::Values(Command{"filter", {"filter", "-r", "@adjust exposure 0"}, true},
                                           Command{"recompress", {"recompress"}, true},
                                           Command{"speed", {"speed", "--scale", "2"}, false},
                                           Command{"reverse", {"reverse"}, false}),
                         [](const ::testing::TestParamInfo<Command>& info) { return info.param.name; });

TEST(MovieHDRPQ, APQClipKeepsEachPatchsHueAndTheOrderOfItsLightness) {
    const std::string pq = zavtest::pqPatchClipPath();
    ASSERT_FALSE(pq.empty()) << "ffmpeg could not make the clip";
    const zavtest::TempDir dir("zav-hdr-pq");
    const std::string out = dir / "out.mp4";
    const auto r = zavtest::runTool("zav-movie", {"filter", "-r", "@adjust exposure 0", pq, out});
    ASSERT_EQ(r.status, 0) << r.err;
    expectSDRTags(out);
    std::vector<RGB> patches;
    std::string error;
    ASSERT_TRUE(zavtest::ffmpegColumns(out, 8, patches, &error)) << error;
    auto text = [](const RGB& c) {
        return std::to_string(c[0]) + "/" + std::to_string(c[1]) + "/" + std::to_string(c[2]);
    };
    // The grey ladder (about 30, 190, 500 and 1000 nits) stays grey and keeps its order:
    // the highlights are not clipped together.
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("grey " + std::to_string(i) + ": " + text(patches[i]));
        EXPECT_LE(zavtest::hsvOf(patches[i]).saturation, 0.03);
        if (i > 0) {
            EXPECT_GE(zavtest::lumaOf(patches[i]), zavtest::lumaOf(patches[i - 1]) + 3.0);
        }
    }
    // Each colour keeps the hue and saturation of the SDR colour it was made from (the
    // PQ values as they are: hues 6-30 degrees off, saturation halved).
    for (size_t i = 4; i < 8; ++i) {
        SCOPED_TRACE("colour " + std::to_string(i) + ": " + text(patches[i]) + " from " +
                     text(zavtest::kPQPatchColours[i]));
        const zavtest::HSV got = zavtest::hsvOf(patches[i]), want = zavtest::hsvOf(zavtest::kPQPatchColours[i]);
        EXPECT_LE(zavtest::hueDistance(got.hue, want.hue), 4.0);
        EXPECT_NEAR(got.saturation, want.saturation, 0.08);
        EXPECT_LT(zavtest::lumaOf(patches[i]), zavtest::lumaOf(patches[3]));  // below the brightest grey
    }
}

}  // namespace
