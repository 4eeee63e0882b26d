// zav-app given a malformed value in the photo library's manifest, the capture
// configuration or the bundle's script: exit status 1 and one line naming the
// file, the key and what is wrong, never an uncaught type error.

#include <filesystem>
#include <fstream>

#include "tests/support/zavTestProcess.h"

namespace fs = std::filesystem;

namespace {

enum class Input { Manifest, Capture, Script };

struct Case {
    Input input;
    std::string text;    // the whole file
    std::string reason;  // what stderr says after the file's name
};

// One case for each kind of value and each place that reads it (each run of the app
// costs a start-up, so the finer cases are left to the readers' own tests).
TEST(AppMalformedInput, ValuesOfTheWrongKindExitOneNamingTheFileAndKey) {
    zavtest::TempDir scratch{"zav-app-malformed"};
    const std::string dir = scratch.path();
    fs::create_directories(dir + "/caches");
    fs::create_directories(dir + "/tmp");
    const std::string manifest = dir + "/library.json", capture = dir + "/capture.json",
                      bundle = dir + "/main.jsbundle";
    const std::vector<Case> cases = {
        {Input::Manifest, R"({"assets": [{"id": "a", "file": "a.jpg", "mediaType": 1}]})",
         "assets[0]: \"mediaType\" must be a string, got 1"},
        {Input::Manifest, R"({"assets": [{"id": 7, "file": "a.jpg"}]})", "assets[0]: \"id\" must be a string, got 7"},
        {Input::Manifest,
         R"({"assets": [{"id": "a", "file": "a.jpg"}, {"id": "b", "file": "b.jpg", "creationDate": "yesterday"}]})",
         "assets[1]: asset \"b\": \"creationDate\" must be a date YYYY-MM-DDTHH:MM:SS[.fff][Z|+HH:MM], got \"yesterday\""},
        // A date that does not exist is refused, not rolled over into the next (the date
        // reader's own table has 04-31, 07:08:60 and more).
        {Input::Manifest,
         R"({"assets": [{"id": "a", "file": "a.jpg"}, {"id": "b", "file": "a.jpg", "creationDate": "2021-02-30T10:00:00.000Z"}]})",
         "assets[1]: asset \"b\": \"creationDate\" \"2021-02-30T10:00:00.000Z\" is no real date: 2021-02 has no day 30"},
        {Input::Manifest, R"({"assets": ["a.jpg"]})", "assets[0]: an asset must be an object"},
        {Input::Manifest, R"({"assets": [{"id": "a", "file": "a.jpg", "mediaType": "audio"}]})",
         "assets[0]: asset \"a\": \"mediaType\" must be \"image\" or \"video\", got \"audio\""},
        {Input::Capture, R"({"mode": 1})", "\"mode\" must be \"realtime\" or \"stepped\", got 1"},
        {Input::Capture, R"({"devices": [{"id": "a", "type": 3}]})", "device a: \"type\" must be a string, got 3"},
        {Input::Capture, R"({"devices": [{"id": "a", "virtual": "yes"}]})",
         "device a: \"virtual\" must be true or false, got \"yes\""},
        {Input::Capture, R"({"devices": [{"id": "a", "switchOverZoomFactors": [2, "six"]}]})",
         "device a: \"switchOverZoomFactors\" must be an array of numbers, got [2,\"six\"]"},
        {Input::Capture, R"({"devices": [{"id": "a", "presets": 4}]})", "device a: \"presets\" must be an object, got 4"},
        {Input::Capture, R"({"microphone": {"name": 5}})", "\"microphone\": \"name\" must be a string, got 5"},
        {Input::Capture, R"({"audio": {"toneFrequency": "high"}})",
         "\"audio\": \"toneFrequency\" must be a number, got \"high\""},
        {Input::Script, "{\"sleep\": 0}\n{\"wait\": {\"promise\": \"p\"}, \"timeout\": \"soon\"}\n",
         "line 2: \"timeout\" must be a number, got \"soon\""},
        {Input::Script, R"({"command": "saveToNative", "args": 5, "id": "p"})", "line 1: \"args\" must be an array, got 5"},
        {Input::Script, R"({"command": "saveToNative", "module": 3, "args": [], "id": "p"})",
         "line 1: \"module\" must be a string, got 3"},
        {Input::Script, R"({"advance": 1, "fps": "fast"})", "line 1: \"fps\" must be a number, got \"fast\""},
        // A tag is a whole number wherever it is given: 1.9 is not taken for view 1.
        {Input::Script, R"({"command": "saveToNative", "module": "RIZIVOvedi", "args": [1.9, "/tmp/x.jpg"], "id": "p"})",
         "line 1: saveToNative: the tag must be a whole number, got 1.9"},
        {Input::Script, R"({"command": "take", "module": "DEZODUvozoz", "args": [2.5, {"type": "photo"}], "id": "t"})",
         "line 1: take: the tag must be a whole number, got 2.5"},
        // A NUL would end the line for the JSON reader: what follows it is not passed over.
        {Input::Script, std::string("{\"sleep\": 0}\0{\"unmount\": 1}\n", 28), "line 1: the line holds a NUL byte"},
        // Every key counts: one given twice or one the action does not take is refused.
        {Input::Script, R"({"mount": "RIZIVOvedi", "mount": "DERURUdaza", "tag": 1})",
         "line 1: the key \"mount\" is given twice"},
        {Input::Script, R"({"sleep": 0, "unmount": 1})", "line 1: unmount takes no key \"sleep\""},
        {Input::Script, R"({"wait": {"event": "onLoaded", "tga": 1}, "timeout": 1})",
         "line 1: wait takes no key \"tga\" in {\"event\": NAME, \"tag\": N}"},
        {Input::Script, "{\"sleep\": 0}\n{\"snapshot\": 1, \"path\": \"/tmp/x.png\", \"timout\": 5}\n",
         "line 2: snapshot takes no key \"timout\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> args{"--bundle", dir, "--caches", dir + "/caches", "--tmp", dir + "/tmp",
                                      "--manual-clock"};
        std::string expected;
        std::ofstream(bundle) << (c.input == Input::Script ? c.text : "{\"sleep\": 0}\n");
        if (c.input == Input::Manifest) {
            std::ofstream(manifest) << c.text;
            args.insert(args.end(), {"--library", manifest});
            expected = "zav-app: " + manifest + ": " + c.reason + "\n";
        } else if (c.input == Input::Capture) {
            std::ofstream(capture) << c.text;
            args.insert(args.end(), {"--capture", capture});
            expected = "zav-app: --capture: " + capture + ": " + c.reason + "\n";
        } else {
            expected = "zav-app: " + bundle + ": " + c.reason + "\n";
        }
        const zavtest::ProcessResult r = zavtest::runTool("zav-app", args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    }
}

}  // namespace
