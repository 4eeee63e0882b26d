// zav-app as a process records with the camera view in real-time capture mode: the movie's
// sound and picture end together, and start together.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/zavMovieTestSupport.h"
#include "tests/support/zavTestProcess.h"

namespace fs = std::filesystem;

namespace {

// Where a stream of the movie ends (its start time plus its duration, as ffprobe reads the
// file), in seconds; NaN when the movie has no such stream.
double streamEnd(const std::string& movie, const char* stream) {
    const std::string command = std::string("ffprobe -v error -select_streams ") + stream +
                                " -show_entries stream=start_time,duration -of csv=p=0 '" + movie + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nan("");
    double start = 0.0, duration = 0.0;
    const int got = std::fscanf(pipe, "%lf,%lf", &start, &duration);
    pclose(pipe);
    return got == 2 ? start + duration : std::nan("");
}

// The camera shows a movie at 2880x2160: each frame takes the capture thread longer to make
// than the camera's frame interval (1/30 s), as on loaded cores, so it keeps falling behind.
// The sound is the microphone's all the same, on the capture clock; the recording's last
// frame and its sound end within a frame of each other.
TEST(AppCameraRecording, SoundAndPictureEndTogetherWhenTheCaptureThreadFallsBehind) {
    zavtest::TempDir scratch{"zav-app-recording"};
    const std::string dir = scratch.path();
    fs::create_directories(dir + "/caches");
    fs::create_directories(dir + "/tmp");
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=s=160x120:r=30:d=1 -c:v libx264 -preset "
                           "ultrafast -pix_fmt yuv420p '" + dir + "/clip.mp4'").c_str()),
              0);
    std::ofstream(dir + "/capture.json")
        << R"({"devices": [{"id": "cam", "position": 1, "presets": {"photo": {"video": [2880, 2160]}}}],)"
        << R"( "video": {"file": "clip.mp4"}})";
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    // Records for `seconds` once the recording has started.
    auto writeScript = [&](int seconds) {
        std::ofstream(dir + "/main.jsbundle", std::ios::trunc)
            << "{\"mount\": \"DEZODUvozoz\", \"tag\": 1, \"frame\": [0, 0, 40, 30], \"props\": {\"type\": \"video\", "
               "\"onInit\": true, \"onTaken\": true}}\n"
            << "{\"snapshot\": 1, \"path\": \"" << dir << "/preview.png\", \"timeout\": " << wait << "}\n"
            << "{\"command\": \"take\", \"args\": [1, {\"type\": \"video\"}], \"id\": \"start\"}\n"
            << "{\"wait\": {\"event\": \"onTaken\", \"tag\": 1}, \"timeout\": " << wait << "}\n"
            << "{\"sleep\": " << seconds << "}\n"
            << "{\"command\": \"take\", \"args\": [1, {\"type\": \"video\"}], \"id\": \"end\"}\n"
            << "{\"wait\": {\"event\": \"onTaken\", \"tag\": 1}, \"timeout\": " << wait << "}\n";
    };
    zavtest::ProcessOptions options;
    options.limit = 3 * zavtest::kEventWait;
    const std::string movie = dir + "/caches/video.mp4";
    // On cores loaded enough (under the sanitizers, often) the camera may make no frame at all
    // in two seconds: the recording then rightly ends without a movie ("no frame was
    // recorded") and is made again, twice as long each time.
    zavtest::ProcessResult r;
    for (int seconds = 2; seconds <= 32; seconds *= 2) {
        writeScript(seconds);
        r = zavtest::runTool("zav-app", {"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp",
                                         "--capture", dir + "/capture.json", "--capture-mode", "realtime", "-v"},
                             options);
        ASSERT_EQ(r.status, 0) << r.err;
        const bool empty = r.out.find("the recording ended without a movie") != std::string::npos &&
                           r.err.find("no frame was recorded") != std::string::npos;
        if (!empty) break;
    }
    ASSERT_NE(r.out.find("\"uri\":\"file://" + movie + "\""), std::string::npos) << r.out << r.err;
    const double picture = streamEnd(movie, "v:0"), sound = streamEnd(movie, "a:0");
    ASSERT_FALSE(std::isnan(picture)) << "no picture";
    // How many frames the capture thread makes depends on the load (under the sanitizers on
    // loaded cores, one or two): the ends are what must agree. A movie of one frame may hold
    // no sound packet at all, which ends it at 0, within that frame; with more frames,
    // missing sound fails the comparison.
    EXPECT_GT(picture, 0.0);
    const double soundEnds = std::isnan(sound) ? 0.0 : sound;
    EXPECT_NEAR(soundEnds, picture, 1.0 / 30) << "picture ends at " << picture << " s, sound at " << sound << " s";
}

// A recording's start takes the app a while: the movie writer and its encoder are made and
// its GL work is set up (on a loaded machine, most of a second), while the camera goes on
// making frames thirty times a second. The movie still starts its sound and picture
// together: the first frame recorded is followed by the next one at the pace of the rest (it
// is not a frame that waited while the frames of the start were dropped, nor one held while
// the writer drew its first frame), and the sound runs from the first frame without a gap.
// Small frames keep the camera's own work short; three recordings.
TEST(AppCameraRecording, SoundAndPictureStartTogetherHoweverLongTheStartTakes) {
    zavtest::TempDir scratch{"zav-app-recording-start"};
    const std::string dir = scratch.path();
    std::ofstream(dir + "/capture.json")
        << R"({"devices": [{"id": "cam", "position": 1, "presets": {"photo": {"video": [160, 120]}}}]})";
    const std::string wait = std::to_string(zavtest::kEventWait.count());
    std::ofstream(dir + "/main.jsbundle")
        << "{\"mount\": \"DEZODUvozoz\", \"tag\": 1, \"frame\": [0, 0, 40, 30], \"props\": {\"type\": \"video\", "
           "\"onTaken\": true}}\n"
        << "{\"snapshot\": 1, \"path\": \"" << dir << "/preview.png\", \"timeout\": " << wait << "}\n"
        << "{\"command\": \"take\", \"args\": [1, {\"type\": \"video\"}], \"id\": \"start\"}\n"
        << "{\"wait\": {\"event\": \"onTaken\", \"tag\": 1}, \"timeout\": " << wait << "}\n"
        << "{\"sleep\": 1}\n"
        << "{\"command\": \"take\", \"args\": [1, {\"type\": \"video\"}], \"id\": \"end\"}\n"
        << "{\"wait\": {\"event\": \"onTaken\", \"tag\": 1}, \"timeout\": " << wait << "}\n";
    for (int round = 0; round < 3; ++round) {
        zavtest::ProcessOptions options;
        options.limit = 3 * zavtest::kEventWait;
        const zavtest::ProcessResult r =
            zavtest::runTool("zav-app", {"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp",
                                         "--capture", dir + "/capture.json", "--capture-mode", "realtime"},
                             options);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string movie = dir + "/caches/video.mp4";
        const std::vector<double> frames = zavtest::videoFrameTimes(movie);
        ASSERT_GE(frames.size(), 4u) << "round " << round;
        // The first moving frame comes as the others follow each other (each camera frame
        // codes its number: every recorded frame is another picture).
        std::vector<double> later;
        for (size_t k = 2; k < frames.size(); ++k) later.push_back(frames[k] - frames[k - 1]);
        std::nth_element(later.begin(), later.begin() + std::ptrdiff_t(later.size() / 2), later.end());
        const double usual = later[later.size() / 2];
        EXPECT_LE(frames[1] - frames[0], 3.0 * usual + 1.0 / 30)
            << "round " << round << ": the first frame lasts " << frames[1] - frames[0] << " s, the others about "
            << usual << " s";
        // The first sound starts with the first frame, and none of it is missing up to the last.
        const auto audio = zavtest::streamsOfType(zavtest::probe(movie), "audio");
        ASSERT_EQ(audio.size(), 1u) << "round " << round;
        const double soundStart = std::stod(audio[0].value("start_time", std::string("9")));
        EXPECT_LE(soundStart, 1.0 / 30) << "round " << round;
        const std::vector<int16_t> sound = zavtest::audioMono(movie);
        size_t heard = 0;
        while (heard < sound.size() && std::abs(int(sound[heard])) < 1000) ++heard;
        EXPECT_LE(std::max(soundStart, 0.0) + double(heard) / 44100, 1.0 / 30) << "round " << round;
        EXPECT_GE(double(sound.size()) / 44100, frames.back() - 1.0 / 30)
            << "round " << round << ": sound of " << double(sound.size()) / 44100 << " s under frames to "
            << frames.back() << " s";
    }
}

}  // namespace
