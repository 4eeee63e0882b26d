// zav-movie filter through an identity look keeps black, grey, white and a colour
// as ffmpeg decodes the source, whatever matrix and range the source is coded in,
// at 8 bits or at 10; through a look, the bars change as the look says.

#include <gtest/gtest.h>

#include "tests/support/zavTestProcess.h"
#include "tests/support/zavVideoLevels.h"

namespace {

using zavtest::LevelClip;

class MovieLevels : public ::testing::TestWithParam<LevelClip> {};

TEST_P(MovieLevels, AnIdentityLookKeepsTheSourcesLevels) {
    const LevelClip& clip = GetParam();
    const std::string source = zavtest::levelClipPath(clip);
    ASSERT_FALSE(source.empty()) << "ffmpeg could not make " << clip.name;
    zavtest::Bars reference{}, bars{};
    std::string error;
    ASSERT_TRUE(zavtest::ffmpegBars(source, reference, &error, clip.tagged ? nullptr : &clip)) << error;
    const zavtest::TempDir dir("zav-levels-tool");
    const std::string out = dir / "out.mp4";
    const auto r = zavtest::runTool("zav-movie", {"filter", "-r", "@adjust exposure 0", source, out});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(zavtest::ffmpegBars(out, bars, &error)) << error;
    EXPECT_TRUE(zavtest::barsNear(bars, reference, 3));
}

TEST(MovieLevelsLook, ALookChangesTheBarsAsItShould) {
    // A curve that turns red upside down and leaves green and blue: each bar's red becomes
    // 255 minus the source's, as ffmpeg decodes both movies.
    const LevelClip& clip = zavtest::levelClip("bt709-tv-320x240");
    const std::string source = zavtest::levelClipPath(clip);
    ASSERT_FALSE(source.empty()) << "ffmpeg could not make " << clip.name;
    zavtest::Bars reference{}, bars{};
    std::string error;
    ASSERT_TRUE(zavtest::ffmpegBars(source, reference, &error)) << error;
    const zavtest::TempDir dir("zav-levels-look");
    const std::string out = dir / "out.mp4";
    const auto r = zavtest::runTool("zav-movie", {"filter", "-r", "@curve R(0, 255)(255, 0)", source, out});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(zavtest::ffmpegBars(out, bars, &error)) << error;
    zavtest::Bars expected = reference;
    for (zavtest::RGB& bar : expected) bar[0] = 255 - bar[0];
    EXPECT_TRUE(zavtest::barsNear(bars, expected, 4));
}

INSTANTIATE_TEST_SUITE_P(Sources, MovieLevels, ::testing::ValuesIn(zavtest::levelClips()),
                         zavtest::levelClipTestName);
INSTANTIATE_TEST_SUITE_P(TenBitSources, MovieLevels, ::testing::ValuesIn(zavtest::tenBitLevelClips()),
                         zavtest::levelClipTestName);

}  // namespace
