// zav-app as a process refuses a --capture configuration it cannot take, with the
// reason and exit status 1: numbers past what their setting takes (never converted
// out of range) and a movie whose display matrix makes its picture too large (never
// allocated).

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/zavTestProcess.h"

namespace {

TEST(AppCaptureConfig, ValuesOutOfRangeAndOversizedMoviesAreRefusedWithTheReason) {
    zavtest::TempDir scratch{"zav-app-capture"};
    const std::string dir = scratch.path();
    std::filesystem::create_directories(dir + "/caches");
    std::filesystem::create_directories(dir + "/tmp");
    std::ofstream(dir + "/main.jsbundle") << "{\"sleep\": 0}\n";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i color=c=blue:s=64x48:r=30:d=0.2 -c:v libx264 "
                           "-preset ultrafast -pix_fmt yuv420p '" + dir + "/clip.mp4'").c_str()),
              0);
    ASSERT_TRUE(zavtest::writeScaledDisplayMatrix(dir + "/clip.mp4", dir + "/scaled.mp4", 32767));
    struct Case {
        const char* config;
        std::string reason;
    } cases[] = {
        {R"({"devices": [{"id": "a", "frameRates": [1, 1e300]}]})", "device a: frame rates must lie in 1..240"},
        {R"({"devices": [{"id": "a", "position": 1e300}]})", "device a: \"position\" must be a whole number from 0 to 2"},
        {R"({"audio": {"sampleRate": 1e300}})", "\"audio\": \"sampleRate\" must be a whole number from 8000 to 192000"},
        {R"({"audio": {"channels": 1e300}})", "\"audio\": \"channels\" must be a whole number from 1 to 2"},
        {R"({"video": {"file": "scaled.mp4"}})",
         dir + "/scaled.mp4: the display matrix makes its 64x48 picture larger than a picture may be"},
        // A file that is not there is said to be missing, not taken for a movie without a picture.
        {R"({"video": {"file": "missing.mp4"}})", "cannot open " + dir + "/missing.mp4: No such file or directory"},
        {R"({"audio": {"file": "missing.wav"}})", "cannot open " + dir + "/missing.wav: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        std::ofstream(dir + "/capture.json") << c.config;
        const zavtest::ProcessResult r = zavtest::runTool(
            "zav-app", {"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp", "--capture",
                        dir + "/capture.json"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("zav-app: --capture: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

}  // namespace
