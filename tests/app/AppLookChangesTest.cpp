// zav-app as a process: looks changed in quick succession on a video view, playing or
// paused, and a snapshot right after: it comes, and it shows the last look, on the real
// clock and on the manual one. Each look change replaces the wait of the one before.
// A command takes the look of the lines before it and not of the lines after: a video
// save asked for before a change is through the look before it; an image save and a
// silent camera photo asked for after a change are through the new look; one manual-clock
// step after an image view's look change shows it.

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/host/zavHost.h"
#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

using platform::Json;

namespace {

// A view's look as these tests change it: the filter at its intensity, then the effect,
// each a brightness adjustment (0: none), on one of two grey sources.
struct LookState {
    double filter = 0.0;
    double intensity = 1.0;
    double effect = 0.0;
    int source = 0;

    // What the look makes of a level c (0 to 255) of the source.
    double of(double c) const {
        double v = c / 255.0;
        if (filter > 0.0) v += intensity * (zavtest::brightnessCurve(v, filter) - v);
        if (effect > 0.0) v = zavtest::brightnessCurve(v, effect);
        return 255.0 * v;
    }
};

// One line's change: the properties it sets (sources by index) and what it does to the look.
struct LookChange {
    Json attr;
    int source = -1;  // -1: the source stays
};

// Every kind of change: the filter, the intensity alone, the effect, the source with the look.
const std::vector<LookChange>& lookChanges() {
    static const std::vector<LookChange> changes = {
        {Json{{"filter", "@adjust brightness 0.6"}}},
        {Json{{"intensity", 0}}},
        {Json{{"intensity", 0.5}}},
        {Json{{"filter", ""}, {"effect", "@adjust brightness 0.4"}}},
        {Json{{"effect", "@adjust brightness 0.7"}}},
        {Json{{"effect", ""}, {"filter", "@adjust brightness 0.2"}, {"intensity", 1}}, 1},
        {Json{{"filter", "@adjust brightness 0.5"}}},
        {Json{{"intensity", 0}}},
        {Json{{"intensity", 1}, {"filter", "@adjust brightness 0.3"}}, 0},
        {Json{{"filter", "@adjust brightness 0.65"}, {"effect", "@adjust brightness 0.3"}}},
    };
    return changes;
}

// The look after a change.
LookState changed(LookState look, const LookChange& change) {
    auto level = [](const Json& rule) {
        const std::string text = rule.get<std::string>();
        return text.empty() ? 0.0 : std::stod(text.substr(text.rfind(' ') + 1));
    };
    if (change.attr.contains("filter")) look.filter = level(change.attr["filter"]);
    if (change.attr.contains("effect")) look.effect = level(change.attr["effect"]);
    if (change.attr.contains("intensity")) look.intensity = change.attr["intensity"].get<double>();
    if (change.source >= 0) look.source = change.source;
    return look;
}

// The props line of a change of the view with tag 1; sources[k] names source k.
std::string changeLine(const LookChange& change, const std::vector<std::string>& sources) {
    Json props{{"attr", change.attr}};
    if (change.source >= 0) props["source"] = sources[size_t(change.source)];
    return Json{{"props", props}, {"tag", 1}}.dump() + "\n";
}

// The attr of a whole look.
Json attrOf(const LookState& look) {
    auto rule = [](double k) {
        std::ostringstream s;
        if (k > 0.0) s << "@adjust brightness " << k;
        return s.str();
    };
    return Json{{"filter", rule(look.filter)}, {"intensity", look.intensity}, {"effect", rule(look.effect)}};
}

class AppLookChanges : public ::testing::TestWithParam<bool> {
protected:
    static std::string look(double k) {
        std::ostringstream s;
        s << "{\"props\": {\"attr\": {\"filter\": \"@adjust brightness " << k << "\", \"intensity\": 1}}, \"tag\": 1}\n";
        return s.str();
    }
    std::string snapshot(const std::string& name) const {
        return "{\"snapshot\": 1, \"path\": \"" + dir + "/" + name + "\", \"timeout\": " +
               std::to_string(zavtest::kEventWait.count()) + "}\n";
    }
    std::string wait() const { return std::to_string(zavtest::kEventWait.count()); }
    void ffmpeg(const std::string& arguments) {
        ASSERT_EQ(std::system(("ffmpeg -v error -y " + arguments).c_str()), 0) << arguments;
    }
    // Grey movies (name, colour) of 32 x 24 at 30 frames a second, made by one ffmpeg run.
    void greyClips(const std::vector<std::pair<std::string, std::string>>& clips, double seconds) {
        std::ostringstream in, out;
        for (size_t k = 0; k < clips.size(); ++k) {
            in << " -f lavfi -i color=c=" << clips[k].second << ":s=32x24:r=30:d=" << seconds;
            out << " -map " << k << " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" << dir << "/" << clips[k].first
                << "'";
        }
        ffmpeg(in.str() + out.str());
    }
    // A grey PNG of 32 x 24.
    void greyPicture(const std::string& name, uint8_t level) {
        platform::RGBAImage picture;
        picture.width = 32;
        picture.height = 24;
        picture.pixels = zavtest::solidImage(32, 24, level, level, level);
        std::vector<uint8_t> png;
        ASSERT_TRUE(platform::encodePNG(picture, png, nullptr));
        ASSERT_TRUE(platform::writeFileAtomically(dir + "/" + name, png, nullptr));
    }
    // The grey level (0 to 255) at the centre of a movie's first frame, from its luma at video
    // range (-1: none). Read from the luma itself: how a picture is made of it depends on
    // the colour tags, which the source clips do not have and the saved movies do.
    // One ffmpeg run reads them all.
    std::vector<double> movieLevels(const std::vector<std::string>& movies) {
        std::string in, out;
        for (size_t k = 0; k < movies.size(); ++k) {
            in += " -i '" + movies[k] + "'";
            out += " -map " + std::to_string(k) + ":v -frames:v 1 -vf crop=2:2 -f rawvideo -pix_fmt yuv444p '" +
                   movies[k] + ".y'";
        }
        std::vector<double> levels(movies.size(), -1.0);
        if (std::system(("ffmpeg -v error -y" + in + out).c_str()) != 0) return levels;
        for (size_t k = 0; k < movies.size(); ++k) {
            const std::string y = zavtest::readWholeFile(movies[k] + ".y");
            if (!y.empty()) levels[k] = (static_cast<uint8_t>(y[0]) - 16) * 255.0 / 219.0;
        }
        return levels;
    }
    zavtest::ProcessResult runApp(const std::string& script, bool manual, std::vector<std::string> extra = {}) {
        std::ofstream(dir + "/main.jsbundle") << script;
        std::vector<std::string> args{"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp"};
        if (manual) args.push_back("--manual-clock");
        args.insert(args.end(), extra.begin(), extra.end());
        zavtest::ProcessOptions options;
        options.limit = 4 * zavtest::kEventWait;
        return zavtest::runTool("zav-app", args, options);
    }
    // The JSON lines the app printed after its directories.
    static std::vector<Json> linesOf(const zavtest::ProcessResult& r) {
        std::vector<Json> lines;
        std::istringstream out(r.out);
        std::string line;
        std::getline(out, line);
        while (std::getline(out, line))
            if (!line.empty()) lines.push_back(Json::parse(line));
        return lines;
    }

    zavtest::TempDir scratch{"zav-app-looks"};
    const std::string dir = scratch.path();
};

TEST_P(AppLookChanges, ASnapshotAfterQuickLookChangesShowsTheLastLook) {
    const bool manual = GetParam();
    // A grey clip: every frame, paused or playing, has the same colour to filter.
    greyClips({{"clip.mp4", "0x707070"}}, 2);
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

// Ten saves, each asked for on the line before a change of the look (the filter, the
// intensity alone, the effect, the source with the look): each movie is of the source and
// through the look the view had when its save was asked for.
TEST_P(AppLookChanges, AVideoSaveIsThroughTheLookOfTheLinesBeforeIt) {
    const bool manual = GetParam();
    greyClips({{"a.mp4", "0x707070"}, {"b.mp4", "0x505050"}}, 0.2);
    const std::vector<std::string> sources = {"file://" + dir + "/a.mp4", "file://" + dir + "/b.mp4"};
    LookState look;
    look.filter = 0.3;
    std::string script = Json{{"mount", "DERURUdaza"}, {"tag", 1}, {"frame", {0, 0, 8, 6}},
                              {"props", {{"source", sources[0]}, {"play", true}, {"attr", attrOf(look)}}}}
                             .dump() + "\n" + (manual ? "{\"advance\": 0.3}\n" : "") + snapshot("shown.png");
    std::vector<LookState> asked;
    for (size_t k = 0; k < lookChanges().size(); ++k) {
        const std::string n = std::to_string(k);
        script += "{\"command\": \"saveToNative\", \"args\": [1, \"file://" + dir + "/save" + n + ".mp4\"], \"id\": \"s" +
                  n + "\"}\n" + changeLine(lookChanges()[k], sources) +
                  "{\"wait\": {\"promise\": \"s" + n + "\"}, \"timeout\": " + wait() + "}\n";
        asked.push_back(look);
        look = changed(look, lookChanges()[k]);
    }
    const zavtest::ProcessResult r = runApp(script, manual);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> movies = {dir + "/a.mp4", dir + "/b.mp4"};
    for (size_t k = 0; k < asked.size(); ++k) movies.push_back(dir + "/save" + std::to_string(k) + ".mp4");
    const std::vector<double> levels = movieLevels(movies);
    const double plain[2] = {levels[0], levels[1]};
    for (size_t k = 0; k < asked.size(); ++k) {
        const double saved = levels[k + 2];
        ASSERT_GE(saved, 0) << "save " << k << "\n" << r.out;
        EXPECT_NEAR(saved, asked[k].of(plain[asked[k].source]), 5.0) << "save " << k;
    }
}

// Ten changes of the look (and of the source), each followed on the next line by a save
// of the shown picture: each saved picture is through the new look.
TEST_P(AppLookChanges, AnImageSaveIsThroughTheLookOfTheLineBeforeIt) {
    const bool manual = GetParam();
    greyPicture("a.png", 112);
    greyPicture("b.png", 80);
    const std::vector<std::string> sources = {dir + "/a.png", dir + "/b.png"};
    LookState look;
    look.filter = 0.3;
    std::string script = Json{{"mount", "RIZIVOvedi"}, {"tag", 1}, {"frame", {0, 0, 8, 6}},
                              {"props", {{"source", sources[0]}, {"attr", attrOf(look)}}}}
                             .dump() + "\n";
    std::vector<LookState> asked;
    for (size_t k = 0; k < lookChanges().size(); ++k) {
        const std::string n = std::to_string(k);
        look = changed(look, lookChanges()[k]);
        asked.push_back(look);
        script += changeLine(lookChanges()[k], sources) + "{\"command\": \"saveToNative\", \"args\": [1, \"file://" + dir +
                  "/save" + n + ".jpg\"], \"id\": \"s" + n + "\"}\n";
    }
    const zavtest::ProcessResult r = runApp(script, manual);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.err;
    const double plain[2] = {112, 80};
    for (size_t k = 0; k < asked.size(); ++k) {
        const std::vector<int> saved = zavtest::centrePixel(dir + "/save" + std::to_string(k) + ".jpg");
        ASSERT_EQ(saved.size(), 4u) << "save " << k << "\n" << r.out;
        EXPECT_NEAR(saved[1], asked[k].of(plain[asked[k].source]), 4.0) << "save " << k;
    }
}

// Ten changes of an image view's look, each followed by a snapshot: each shows the new look,
// on the manual clock after a single step.
TEST_P(AppLookChanges, AnImageSnapshotAfterOneStepShowsTheNewLook) {
    const bool manual = GetParam();
    greyPicture("a.png", 112);
    greyPicture("b.png", 80);
    const std::vector<std::string> sources = {dir + "/a.png", dir + "/b.png"};
    LookState look;
    std::string script = Json{{"mount", "RIZIVOvedi"}, {"tag", 1}, {"frame", {0, 0, 8, 6}},
                              {"props", {{"source", sources[0]}, {"attr", attrOf(look)}}}}
                             .dump() + "\n" + (manual ? "{\"advance\": 0.02}\n" : "");
    std::vector<LookState> shown;
    for (size_t k = 0; k < lookChanges().size(); ++k) {
        look = changed(look, lookChanges()[k]);
        shown.push_back(look);
        script += changeLine(lookChanges()[k], sources) + (manual ? "{\"advance\": 0.02}\n" : "") +
                  snapshot("shot" + std::to_string(k) + ".png");
    }
    const zavtest::ProcessResult r = runApp(script, manual);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.err;
    const double plain[2] = {112, 80};
    for (size_t k = 0; k < shown.size(); ++k) {
        const std::vector<int> shot = zavtest::centrePixel(dir + "/shot" + std::to_string(k) + ".png");
        ASSERT_EQ(shot.size(), 4u) << "snapshot " << k << "\n" << r.err;
        EXPECT_NEAR(shot[1], shown[k].of(plain[shown[k].source]), 4.0) << "snapshot " << k;
    }
}

// Ten changes of a camera view's look, each followed on the next line by a silent photo (the
// preview frame): each photo is through the new look. The camera shows a grey movie; on the
// manual clock the frames are stepped.
TEST_P(AppLookChanges, ASilentPhotoIsThroughTheLookOfTheLineBeforeIt) {
    const bool manual = GetParam();
    greyClips({{"grey.mp4", "0x707070"}}, 1);
    std::ofstream(dir + "/capture.json")
        << R"({"devices": [{"id": "cam", "position": 1, "presets": {"photo": {"video": [64, 48]}}}],)"
        << R"( "video": {"file": "grey.mp4"}})";
    const std::string take = "{\"command\": \"take\", \"args\": [1, {\"type\": \"photo\", \"silent\": true}], "
                             "\"id\": \"t\"}\n{\"wait\": {\"event\": \"onTaken\", \"tag\": 1}, \"timeout\": " + wait() + "}\n";
    // The first photo has no look: the camera's own level.
    LookState look;
    std::string script = Json{{"mount", "DEZODUvozoz"}, {"tag", 1}, {"frame", {0, 0, 16, 12}},
                              {"props", {{"onTaken", true}, {"attr", attrOf(look)}}}}
                             .dump() + "\n" +
                         std::string(manual ? "{\"capture\": {\"frames\": 3}}\n" : "") + snapshot("preview.png") + take;
    std::vector<LookState> taken{look};
    const std::vector<std::string> sources = {"", ""};
    for (size_t k = 0; k < lookChanges().size(); ++k) {
        LookChange change = lookChanges()[k];
        change.source = -1;  // the camera has no source
        look = changed(look, change);
        taken.push_back(look);
        script += changeLine(change, sources) + take;
    }
    const zavtest::ProcessResult r =
        runApp(script, manual, {"--capture", dir + "/capture.json", "--capture-mode", manual ? "stepped" : "realtime"});
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> photos;
    for (const Json& line : linesOf(r))
        if (line.value("event", "") == "onTaken") photos.push_back(line["payload"].value("uri", ""));
    ASSERT_EQ(photos.size(), taken.size()) << r.out;
    const std::vector<int> plain = zavtest::centrePixel(photos[0].substr(7));
    ASSERT_EQ(plain.size(), 4u) << r.out;
    for (size_t k = 1; k < taken.size(); ++k) {
        ASSERT_EQ(photos[k].rfind("file://", 0), 0u) << r.out;
        const std::vector<int> photo = zavtest::centrePixel(photos[k].substr(7));
        ASSERT_EQ(photo.size(), 4u) << "photo " << k;
        EXPECT_NEAR(photo[1], taken[k].of(plain[1]), 4.0) << "photo " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, AppLookChanges, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Manual" : "Real"; });

}  // namespace
