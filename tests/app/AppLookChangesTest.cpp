// zav-app as a process: looks changed in quick succession on a video view, playing or
// paused, and a snapshot right after: it comes, and it shows the last look, on the real
// clock and on the manual one. Each look change replaces the wait of the one before.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "zavTestProcess.h"
#include "zavTestSupport.h"

namespace {

class AppLookChanges : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A grey clip: every frame, paused or playing, has the same colour to filter.
        ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i color=c=0x707070:s=32x24:r=30:d=2 -c:v libx264 "
                               "-preset ultrafast -pix_fmt yuv420p '" + dir + "/clip.mp4'").c_str()),
                  0);
    }
    static std::string look(double k) {
        std::ostringstream s;
        s << "{\"props\": {\"attr\": {\"filter\": \"@adjust brightness " << k << "\", \"intensity\": 1}}, \"tag\": 1}\n";
        return s.str();
    }
    std::string snapshot(const std::string& name) const {
        return "{\"snapshot\": 1, \"path\": \"" + dir + "/" + name + "\", \"timeout\": " +
               std::to_string(zavtest::kEventWait.count()) + "}\n";
    }

    zavtest::TempDir scratch{"zav-app-looks"};
    const std::string dir = scratch.path();
};

TEST_P(AppLookChanges, ASnapshotAfterQuickLookChangesShowsTheLastLook) {
    const bool manual = GetParam();
    // Then steps the manual clock far enough for the frame work to be done (and frames to come).
    const std::string step = manual ? "{\"advance\": 0.2}\n" : "";
    std::string script = "{\"mount\": \"DERURUdaza\", \"tag\": 1, \"frame\": [0, 0, 8, 6], \"props\": {\"source\": \"file://" +
                         dir + "/clip.mp4\", \"play\": true}}\n" +
                         (manual ? "{\"advance\": 0.3}\n" : "") + snapshot("plain.png");
    // Ten rounds: the first five on the playing movie with two changes in a row, the rest
    // paused with twenty. Each round ends on a look of its own, unlike the round before.
    const double lasts[2] = {0.8, 0.3};
    for (int round = 0; round < 10; ++round) {
        if (round == 5) script += "{\"props\": {\"play\": false}, \"tag\": 1}\n" + step;
        const int changes = round < 5 ? 2 : 20;
        for (int k = 0; k + 1 < changes; ++k) script += look(k % 2 ? 0.55 : 0.45);
        script += look(lasts[round % 2]) + step + snapshot("round" + std::to_string(round) + ".png");
    }
    std::ofstream(dir + "/main.jsbundle") << script;
    std::vector<std::string> args{"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp"};
    if (manual) args.push_back("--manual-clock");
    zavtest::ProcessOptions options;
    options.limit = 4 * zavtest::kEventWait;
    const zavtest::ProcessResult r = zavtest::runTool("zav-app", args, options);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<int> plain = zavtest::centrePixel(dir + "/plain.png");
    ASSERT_EQ(plain.size(), 4u);
    for (int round = 0; round < 10; ++round) {
        const std::vector<int> shot = zavtest::centrePixel(dir + "/round" + std::to_string(round) + ".png");
        ASSERT_EQ(shot.size(), 4u) << round;
        for (int c = 0; c < 3; ++c) {
            const double expected = 255.0 * zavtest::brightnessCurve(plain[c] / 255.0, lasts[round % 2]);
            EXPECT_NEAR(shot[c], expected, 4.0) << "round " << round << ", channel " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, AppLookChanges, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Manual" : "Real"; });

}  // namespace
