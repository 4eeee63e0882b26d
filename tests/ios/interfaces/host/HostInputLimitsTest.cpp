// Host input from outside: deep JSON refused with its line number, long values
// cut in messages, and numbers converted to integers only when they fit.

#include <limits>
#include <optional>

#include "ios/src/zavDERURUdazaManager.h"
#include "ios/src/zavDEZODUvozozManager.h"
#include "platform/host/zavHost.h"
#include "platform/host/zavHostScript.h"
#include "ios/src/zavRIZIVOvediManager.h"
#include "ios/interfaces/host/zavHostViewConventions.h"
#include "platform/json/zavJsonLimits.h"
#include "platform/ui/zavSafeConvert.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;

namespace {

// Builds a Host whose callback ignores every Json it gets and a HostScript over it, runs the given
// lines, and returns the script's result; the tests treat any nonzero result as failure, and the
// failure text lands in reason.
int runScript(const std::vector<std::string>& lines, std::string& reason) {
    Host host([](const Json&) {});
    HostScript script(host, {});
    return script.run(lines, &reason);
}

TEST(HostInputLimits, DeepJsonIsRefusedWithItsLine) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string reason;
    EXPECT_NE(runScript({"# a comment", deep}, reason), 0);
    EXPECT_EQ(reason, "line 2: JSON nested deeper than 64 levels");

    // An object, and brackets inside strings do not count.
    std::string nested = "{\"sleep\": 0, \"x\": ";
    for (int i = 0; i < 70; ++i) nested += "{\"a\": ";
    nested += "1" + std::string(70, '}') + "}";
    EXPECT_NE(runScript({nested}, reason), 0);
    EXPECT_EQ(reason, "line 1: JSON nested deeper than 64 levels");
    // Only one level: the brackets and braces sit inside a string, and the escaped quote among
    // them must not end that string early.
    EXPECT_EQ(jsonNestingDepth("{\"s\": \"[[[[{{{{\\\"[[[\"}"), 1);
    // The depth is the deepest nesting reached, not a count of brackets: four arrays open here,
    // but [[2]] inside the outer array only reaches 3.
    EXPECT_EQ(jsonNestingDepth("[[1], [[2]]]"), 3);
    Json out;
    std::string why;
    // 64 levels is the boundary: exactly 64 parses and 65 is refused, with the reason streamed if
    // the first one fails.
    EXPECT_TRUE(parseJsonLimited(std::string(64, '[') + std::string(64, ']'), out, &why)) << why;
    EXPECT_FALSE(parseJsonLimited(std::string(65, '[') + std::string(65, ']'), out, &why));
}

TEST(HostInputLimits, LongValuesAreCutInMessages) {
    // A 100000-character value under a key that is not an action.
    const std::string line = "{\"nothing\": \"" + std::string(100000, 'x') + "\"}";
    std::string reason;
    EXPECT_NE(runScript({line}, reason), 0);
    // rfind at position 0 tests a prefix; the echoed JSON has no space after the colon, although
    // the input has one, so the message reprints the parsed value rather than the raw line.
    EXPECT_EQ(reason.rfind("line 1: unknown action {\"nothing\":\"xxx", 0), 0u) << reason.substr(0, 80);
    // The 100000-byte value must have been cut down for the message to stay under 400 bytes.
    EXPECT_LT(reason.size(), 400u);
    EXPECT_EQ(cutForMessage("short"), "short");
    // Never splits a character.
    const std::string cut = cutForMessage(std::string(299, 'a') + "é" + "tail", 300);
    // 299 one-byte characters fill bytes 0 to 298 and é takes two bytes in UTF-8, 299 and 300, so
    // a 300-byte cut would keep half of it; é is dropped whole and the ellipsis follows.
    EXPECT_EQ(cut, std::string(299, 'a') + "…");
}

TEST(HostInputLimits, WrongTypesAndHugeNumbersAreErrors) {
    std::string reason;
    EXPECT_NE(runScript({"{\"wait\": {\"promise\": \"p\"}, \"timeout\": \"soon\"}"}, reason), 0);
    EXPECT_EQ(reason.rfind("line 1: ", 0), 0u) << reason;
    // 10000000000 lies beyond the int range, so it is not taken as a tag, and the error reads as
    // if no tag were given; 1e300 gets the same treatment.
    EXPECT_NE(runScript({"{\"unmount\": 10000000000}"}, reason), 0);
    EXPECT_EQ(reason, "line 1: unmount needs a tag");
    EXPECT_NE(runScript({"{\"unmount\": 1e300}"}, reason), 0);
    EXPECT_EQ(reason, "line 1: unmount needs a tag");

    // Tags given to commands.
    EXPECT_EQ(ZAV::zavTagArgument(Json::array({7})), 7);
    EXPECT_FALSE(ZAV::zavTagArgument(Json::array({1e300})).has_value());
    EXPECT_FALSE(ZAV::zavTagArgument(Json::array({-1e12})).has_value());

    // Named enumerations: a huge number is not one of the values.
    EnumMapping modes{"Mode", {{"a", 0}, {"b", 1}, {"c", 2}}, 2};
    EXPECT_EQ(convertEnum(modes, Json(1)), 1);
    EXPECT_EQ(convertEnum(modes, Json(1e300)), 2);
    EXPECT_EQ(convertEnum(modes, Json(-1e300)), 2);
    EXPECT_EQ(convertEnum(modes, Json(std::numeric_limits<double>::infinity())), 2);
}

TEST(HostInputLimits, SafeConversionsTable) {
    // Each case holds an input, what clampToInt gives, and what truncatedInt gives (empty when it
    // refuses).
    constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in;
        int clamped;
        std::optional<int> truncated;
    } cases[] = {
        {0.0, 0, 0},          {2.9, 2, 2},           {-2.9, -2, -2},        {1e300, kMax, std::nullopt},
        {-1e300, kMin, std::nullopt}, {inf, kMax, std::nullopt}, {nan, 0, std::nullopt},
        {2147483647.5, kMax, kMax},   {2147483648.0, kMax, std::nullopt},   {-2147483648.9, kMin, kMin},
    };
    // Both functions cut toward zero (2.9 gives 2 and -2.9 gives -2); clampToInt saturates at the
    // int limits and maps NaN to 0, while truncatedInt refuses anything whose cut value does not
    // fit. For example, 2147483647.5 cuts to kMax and is kept, 2147483648.0 is kMax + 1 and is
    // refused, and -2147483648.9 cuts to kMin and is kept.
    for (const Case& c : cases) {
        EXPECT_EQ(clampToInt(c.in), c.clamped) << c.in;
        EXPECT_EQ(truncatedInt(c.in), c.truncated) << c.in;
    }
    // 0.0015 s is 1.5 ms and comes out as 2, so the fraction is rounded, not cut; negative and NaN
    // inputs give 0, and 1e300 and infinity give the cap passed as the second argument.
    EXPECT_EQ(secondsToMillis(0.0015, 1000), 2);
    EXPECT_EQ(secondsToMillis(-5, 1000), 0);
    EXPECT_EQ(secondsToMillis(nan, 1000), 0);
    EXPECT_EQ(secondsToMillis(1e300, 1000), 1000);
    EXPECT_EQ(secondsToMillis(inf, 1000), 1000);
}

TEST(HostInputLimits, OverLongLooksAreRefusedWhole) {
    std::string many;
    // Each step is 24 bytes, so 200 of them make 4800 bytes, well under the 32768-byte limit; only
    // the 200-step count, over 128, refuses this look.
    for (int i = 0; i < 200; ++i) many += "@adjust brightness 0.01 ";
    zavtest::LogCapture log;
    ZAV::ZAVLookFields look;
    // setAttr still returns true: the refusal is per key, so the effect in the same call is
    // applied while the filter stays null.
    EXPECT_TRUE(look.setAttr(Json{{"filter", many}, {"effect", "@adjust contrast 1.2"}}));
    EXPECT_EQ(look.snapshot().filter, nullptr);
    ASSERT_NE(look.snapshot().effect, nullptr);
    EXPECT_EQ(look.snapshot().effect->text, "@adjust contrast 1.2");
    EXPECT_TRUE(log.contains("attr \"filter\" refused: the look has 200 steps, more than 128"));
    // A refused look leaves the look as it was, and says why.
    std::vector<std::string> refused;
    // 40000 spaces go past the 32768-byte limit; the refused list gets the reason in its "is
    // refused" wording, and the log gets the "refused" wording.
    EXPECT_TRUE(look.setAttr(Json{{"effect", std::string(40000, ' ')}}, &refused));
    ASSERT_NE(look.snapshot().effect, nullptr);
    EXPECT_EQ(look.snapshot().effect->text, "@adjust contrast 1.2");
    EXPECT_EQ(refused, std::vector<std::string>{"attr \"effect\" is refused: the look is longer than 32768 bytes"});
    EXPECT_TRUE(log.contains("attr \"effect\" refused: the look is longer than 32768 bytes"));
    // A refusal leaves nothing behind that blocks a later valid filter.
    EXPECT_TRUE(look.setAttr(Json{{"filter", "@adjust brightness 0.2"}}));
    ASSERT_NE(look.snapshot().filter, nullptr);
    EXPECT_EQ(look.snapshot().filter->text, "@adjust brightness 0.2");
    // The rule is kept tokenized, as the limits read it.
    ASSERT_EQ(look.snapshot().filter->tokens.steps.size(), 1u);
    EXPECT_EQ(look.snapshot().filter->tokens.steps[0].keyword, "adjust");
}

// An intensity is a number from 0 to 1, or a string holding one written plainly: anything
// else is refused by the check (which stops a host script) and left alone by the setter.
TEST(HostInputLimits, IntensitiesOutsideZeroToOneOrNotPlainNumbersAreRefused) {
    // Each case pairs a Json value with the intensity it should give, or empty for a refusal.
    // Accepted strings may have a leading '+' or '.', a trailing '.', or an exponent; hex,
    // surrounding spaces, a comma, nan or inf, and anything outside 0 to 1 are refused, while "-0"
    // gives 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Json value;
        std::optional<float> intensity;
    } cases[] = {
        {0, 0.0f},          {1, 1.0f},           {0.25, 0.25f},       {"0.5", 0.5f},      {"1e-1", 0.1f},
        {".5", 0.5f},       {"5e-1", 0.5f},      {"+0.5", 0.5f},      {"1.", 1.0f},       {"-0", 0.0f},
        {1e300, {}},        {2, {}},             {-1, {}},            {1.0000001, {}},    {-0.0001, {}},
        {"-1e999", {}},     {"1e999", {}},       {"0x10", {}},        {"0x0.8p0", {}},    {" 0.5", {}},
        {"0.5 ", {}},       {"", {}},            {".", {}},           {"1e", {}},         {"nan", {}},
        {"inf", {}},        {"0,5", {}},         {nan, {}},           {true, {}},         {nullptr, {}},
        {Json::array({0.5}), {}}, {Json::object(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(ZAV::ZAVLookFields::intensityOf(c.value), c.intensity);
        std::string why;
        // checkAttr's verdict must agree with intensityOf, and every refusal starts with the same
        // sentence.
        EXPECT_EQ(ZAV::ZAVLookFields::checkAttr(Json{{"intensity", c.value}}, &why), c.intensity.has_value());
        if (!c.intensity) {
            EXPECT_EQ(why.rfind("\"intensity\" must be a number from 0 to 1", 0), 0u) << why;
        }
        ZAV::ZAVLookFields look;
        // Setting 0.75 first means a refused value shows as an unchanged 0.75 instead of a
        // default.
        look.setAttr(Json{{"intensity", 0.75}});
        look.setAttr(Json{{"intensity", c.value}});
        EXPECT_EQ(look.snapshot().intensity, c.intensity.value_or(0.75f));
    }
}

// The image and video managers share the filtered views' rows, each adding its own; all
// three look views refuse a look key of the wrong type alike, and only in "attr".
TEST(HostInputLimits, TheLookViewsShareTheirRowsAndTheirAttrCheck) {
    ZAV::RIZIVOvediManager image;
    ZAV::DERURUdazaManager video;
    ZAV::DEZODUvozozManager camera;
    // properties() returns a std::map, so the names come back sorted; video has image's rows plus
    // "play".
    const auto imageRows = image.properties(), videoRows = video.properties(), cameraRows = camera.properties();
    auto names = [](const std::map<std::string, PropDef>& rows) {
        std::vector<std::string> n;
        for (const auto& [name, def] : rows) n.push_back(name);
        return n;
    };
    EXPECT_EQ(names(imageRows), (std::vector<std::string>{"attr", "displayMode", "onLoaded", "onLoading", "source"}));
    EXPECT_EQ(names(videoRows), (std::vector<std::string>{"attr", "displayMode", "onLoaded", "onLoading", "play", "source"}));
    for (const auto& [name, def] : imageRows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(videoRows.at(name).kind, def.kind);
        EXPECT_EQ(static_cast<bool>(videoRows.at(name).set), static_cast<bool>(def.set));
        EXPECT_EQ(static_cast<bool>(videoRows.at(name).setEvent), static_cast<bool>(def.setEvent));
    }
    // The shared displayMode row differs only in the enumeration each manager maps it to.
    EXPECT_EQ(imageRows.at("displayMode").mapping->typeName, "ZAVImageViewDisplayMode");
    EXPECT_EQ(videoRows.at("displayMode").mapping->typeName, "ZAVVideoPlayerViewDisplayMode");
    EXPECT_EQ(cameraRows.at("attr").kind, PropKind::Dictionary);

    // Both keys are wrong: the filter is a number and the intensity 2 is outside 0 to 1;
    // checkAttr's own reason is kept as the text each manager must repeat word for word.
    const Json bad = {{"filter", 1}, {"intensity", 2}};
    std::string expected;
    EXPECT_FALSE(ZAV::ZAVLookFields::checkAttr(bad, &expected));
    for (const ViewManager* m : std::initializer_list<const ViewManager*>{&image, &video, &camera}) {
        SCOPED_TRACE(m->moduleName());
        std::string why;
        EXPECT_FALSE(m->checkProperty("attr", bad, &why));
        EXPECT_EQ(why, expected);
        EXPECT_TRUE(m->checkProperty("attr", Json{{"filter", "@adjust brightness 0.1"}, {"intensity", "0.5"}}, nullptr));
        // The same bad value passes under "source", so the look check applies to "attr" alone;
        // nullptr is accepted where no reason is wanted.
        EXPECT_TRUE(m->checkProperty("source", bad, nullptr));
    }
}

}  // namespace
