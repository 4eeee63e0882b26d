// Tests of the blend and effect keyword parsers: refused steps, texture and colour blends, borrowed textures.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "source/filters/zavBlendFilters.h"
#include "source/filters/zavBlurFilters.h"
#include "source/filters/zavColorMappingFilter.h"
#include "source/filters/zavDynamicFilters.h"
#include "tests/engine/zavFilterRunner.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "tests/engine/rules/zavRuleTestSupport.h"
#include "source/filters/zavStylizeFilters.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// Fixture with no members of its own; the GL setup the filters and `glIsTexture` calls rely on
// comes from `GLTest`.
class BlendEffectParsers : public GLTest {};

// The fake loader has to be installed before `loadEffectString`, because a rule's textures are
// loaded while it is read: a failed load such as "missing.png" is logged by this call. The `bool`
// result is dropped, since callers judge a rule by `filters()` and the log.
std::unique_ptr<ZAVMutipleEffectFilter> load(const char* rule) {
    auto e = std::make_unique<ZAVMutipleEffectFilter>();
    e->setTextureLoader(&fakeTextureLoader, nullptr);
    e->loadEffectString(rule);
    return e;
}

// Returns the effect's single filter only when its dynamic type is exactly `T`. `dynamic_cast`
// alone would also accept a subclass of `T`, so `typeid` is compared as well. Any mismatch yields
// `nullptr`, which callers turn into an assertion failure, after the `EXPECT`s have recorded why.
template <class T>
T* only(const std::unique_ptr<ZAVMutipleEffectFilter>& e) {
    EXPECT_EQ(e->filters().size(), 1u);
    // Stops before `filters()[0]` is read when the list is empty or holds several filters.
    if (e->filters().size() != 1) return nullptr;
    T* f = dynamic_cast<T*>(e->filters()[0]);
    EXPECT_TRUE(f && typeid(*e->filters()[0]) == typeid(T)) << typeid(*e->filters()[0]).name();
    return typeid(*e->filters()[0]) == typeid(T) ? f : nullptr;
}

// Invalid steps: the message (framed loose or tight) and nothing built.
TEST_F(BlendEffectParsers, InvalidStepsReportAndBuildNothing) {
    // `tight` picks how the message is framed: one newline before the closing marks instead of
    // two.
    const struct {
        const char* rule;
        const char* message;  // empty: nothing but the no-filter message
        bool tight;
    } table[] = {
        {"@blend multiply tex.png", "blendParser - Invalid Param:  multiply tex.png", false},
        {"@krblend mp", "krblendParser - Invalid Param:  mp", false},
        {"@tileblend normal paper.png 100", "blendTileParser - Invalid Param:  normal paper.png 100", false},
        {"@krblend mp missing.png 50", "blend - mp : loadResources failed: missing.png", false},
        {"@blend overlay [99999,256,256] 100", "blend - overlay : loadResources failed: [99999,256,256]", false},
        {"@blend overlay [-3,4,4] 100", "blend - overlay : loadResources failed: [-3,4,4]", false},
        {"@tileblend mix [1,0,4] 100,2,2", "blend - mix : loadResources failed: [1,0,4]", false},
        {"@pixblend screen 1,0,0,1,60", "pixblendParser - Invalid parameters:  screen 1,0,0,1,60", false},
        {"@vigblend mix 0 0 0 1 100 0.2 0.8 0.5", "vignetteBlendParser - Invalid parameters:  mix 0 0 0 1 100 0.2 0.8 0.5", false},
        {"@vigblend mix 0 0 0 1 100 0.2 0.8 0.5 0.5 4", "vignetteBlendParser - Invalid vignette kind 4", true},
        {"@vigblend mix 0 0 0 1 100 0.2 0.8 0.5 0.5 -1", "vignetteBlendParser - Invalid vignette kind -1", true},
        {"@selfblend mp", "selfblendParser - Invalid Param:  mp", false},
        {"@style mid", "中值濾波暂无", true},
        {"@style foo 1", "Invalid Parameters:  1", false},
        {"@style edge 1", "Invalid Parameters:  1", false},
        {"@style haze 1 2 3 4", "Invalid Parameters:  1 2 3 4", false},
        {"@style cm map.png 64 64 2", "Invalid Parameters:  map.png 64 64 2", false},
        {"@style cm map.png 0 64 2 2", "Invalid Parameters:  map.png 0 64 2 2", false},
        {"@style cm map.png 64 64 100000 100000", "Invalid Parameters:  map.png 64 64 100000 100000", false},
        {"@style cm map.png 64 64 -2 2", "Invalid Parameters:  map.png 64 64 -2 2", false},
        {"@style cm missing.png 8 8 2 2", "Load texture missing.png failed!", false},
        {"@beautify bilateral 10", "Invalid Parameters:  10", false},
        {"@beautify face", "Invalid Parameters: ", false},
        {"@beautify skin 1", "Invalid Parameters:  1", false},
        {"@blur lerp", "Invalid Parameters: ", false},
        {"@blur box 1", "Invalid Parameters:  1", false},
        {"@dynamic wave 0 1", "Invalid Parameters:  0 1", false},
        {"@dynamic wave -1", "Invalid Parameters:  -1", false},
        {"@dynamic mf 10", "Invalid Parameters:  10", false},
        {"@dynamic spin 1", "Invalid Parameters:  1", false},
        {"@dynamic ss 100", "", false},
        {"@bloom 1 2 3 4", "", false},
        {"@clarity 1 2", "", false},
    };
    // Each row gets a fresh capture, so a message logged for one rule cannot satisfy another row's
    // check.
    for (const auto& c : table) {
        LogCapture log;
        auto e = load(c.rule);
        EXPECT_TRUE(e->filters().empty()) << c.rule;
        // The no-filter message quotes the whole rule; for "@krblend mp" it contains "@krblend mp"
        // between the quotes.
        const std::string noFilter = zavFormat("特效指令 \"%s\" 无法生成任何特效!", c.rule);
        EXPECT_TRUE(log.contains(noFilter)) << c.rule;
        if (*c.message) {
            // For the tight row "@vigblend ... 4", the log must hold "vignetteBlendParser -
            // Invalid vignette kind 4\n❌❌❌"; loose rows need an empty line before the marks.
            const std::string framed = std::string(c.message) + (c.tight ? "\n❌❌❌" : "\n\n❌❌❌");
            EXPECT_TRUE(log.contains(framed)) << c.rule << "\n" << log.text();
        } else {
            // The no-filter message is itself framed by two runs of marks, so a count of exactly
            // two rules out any other framed message for the row.
            EXPECT_EQ(log.count("❌❌❌"), 2) << c.rule << "\n" << log.text();  // the no-filter message only
        }
    }
}

TEST_F(BlendEffectParsers, TextureBlendsUseTheirIntensityAndTexture) {
    const int n = 16;
    // A solid image makes every pixel's expected colour the same, so one computed colour checks
    // the whole output.
    FilterRunner runner(solidImage(n, n, 200, 100, 50), n, n);
    auto e = load("@blend multiply tex.png 50");
    auto* f = only<ZAVBlendWithResourceFilter>(e);
    ASSERT_TRUE(f);
    // The word "multiply" is expected to select mode value 3.
    EXPECT_EQ(f->mode(), 3);
    EXPECT_EQ(f->texWidth(), kFakeTextureWidth);
    // A texture loaded from a file name belongs to the filter, unlike the bracketed names in the
    // next test.
    EXPECT_TRUE(f->ownsBlendTexture());
    // mix(s1, s1 * s2, 0.5) with s2 the loaded colour.
    const int src[3] = {200, 100, 50};
    int expected[3];
    for (int k = 0; k < 3; ++k)
        expected[k] = unitByte(src[k] / 255.0f * (0.5f + 0.5f * kFakeTextureColour[k] / 255.0f));
    EXPECT_TRUE(imagesNear(runner.run(e.get()), solidImage(n, n, expected[0], expected[1], expected[2]), n, n, 1));

    auto kr = load("@krblend ol tex.png 100");
    ASSERT_TRUE(only<ZAVBlendKeepRatioFilter>(kr));
    // The text after the file name is the intensity, then the canvas width and height, each 4
    // here.
    auto tile = load("@tileblend normal paper.png 100,4,4");
    auto* t = only<ZAVBlendTileFilter>(tile);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->canvasWidth(), 4);
    EXPECT_EQ(t->canvasHeight(), 4);
}

TEST_F(BlendEffectParsers, BorrowedTextureIsNeverDeleted) {
    // The test creates and owns this 4x4 green texture. Rules refer to it as
    // "[name,width,height]".
    GLuint mine = uploadRGBA(solidImage(4, 4, 0, 255, 0), 4, 4);
    const std::string rule = zavFormat("@blend mix [%u,4,4] 100 @krblend mix [%u,4,4] 100 @tileblend mix [%u,4,4] 100,8,8",
                                       mine, mine, mine);
    {
        auto e = load(rule.c_str());
        ASSERT_EQ(e->filters().size(), 3u);
        for (auto* f : e->filters()) {
            auto* b = dynamic_cast<ZAVBlendFilter*>(f);
            ASSERT_TRUE(b);
            // All three blend kinds keep the very texture named in the rule.
            EXPECT_EQ(b->blendTexture(), mine);
            EXPECT_FALSE(b->ownsBlendTexture());
        }
        FilterRunner runner(solidImage(8, 8, 255, 0, 0), 8, 8);
        // At intensity 100, each step's mix replaces the image with the texture. Red 255,0,0 must
        // come out exactly 0,255,0, hence a tolerance of 0.
        EXPECT_TRUE(imagesNear(runner.run(e.get()), solidImage(8, 8, 0, 255, 0), 8, 8, 0));
    }
    EXPECT_TRUE(glIsTexture(mine));
    // The texture is deleted only here, by the test that created it.
    glDeleteTextures(1, &mine);
    // A zero name is a resource name like any other word.
    LogCapture log;
    // A name of 0 builds the resource filter, the same as a file name does. In the first test,
    // [99999,256,256] and [-3,4,4] instead report "loadResources failed".
    auto zero = load("@blend overlay [0,256,256] 100");
    ASSERT_TRUE(only<ZAVBlendWithResourceFilter>(zero));
}

TEST_F(BlendEffectParsers, ColourBlends) {
    const int n = 16;
    FilterRunner runner(solidImage(n, n, 40, 80, 120), n, n);
    // Screen with pure red (components over 255) at 60%.
    auto e = load("@pixblend screen 255 0 0 255 60");
    ASSERT_TRUE(only<ZAVPixblendFilter>(e));
    // Pure red is 1,0,0 in unit terms; the source is the solid 40,80,120.
    const float s1[3] = {40 / 255.0f, 80 / 255.0f, 120 / 255.0f}, s2[3] = {1, 0, 0};
    int expected[3];
    // Screen is `s1 + s2 - s1*s2`, mixed in at 0.6. Red: 0.157 + (1 - 0.157) * 0.6 ≈ 0.663, about
    // 169. Green and blue have `s2 = 0`, so screen equals `s1` and they stay at 80 and 120.
    for (int k = 0; k < 3; ++k) expected[k] = unitByte(s1[k] + (s1[k] + s2[k] - s1[k] * s2[k] - s1[k]) * 0.6f);
    EXPECT_TRUE(imagesNear(runner.run(e.get()), solidImage(n, n, expected[0], expected[1], expected[2]), n, n, 1));

    const char* base = "@vigblend mix 0 0 0 1 100 0.2 0.8 0.5 0.5";
    // With no kind, or kind 0, the step builds the no-alpha vignette. Kinds 1, 2 and 3 build the
    // other three classes; the first test refuses 4 and -1.
    EXPECT_TRUE(only<ZAVBlendVignetteNoAlphaFilter>(load(base)));
    EXPECT_TRUE(only<ZAVBlendVignetteNoAlphaFilter>(load((std::string(base) + " 0").c_str())));
    EXPECT_TRUE(only<ZAVBlendVignetteFilter>(load((std::string(base) + " 1").c_str())));
    EXPECT_TRUE(only<ZAVBlendVignette2NoAlphaFilter>(load((std::string(base) + " 2").c_str())));
    EXPECT_TRUE(only<ZAVBlendVignette2Filter>(load((std::string(base) + " 3").c_str())));

    auto self = load("@selfblend multiply 100");
    ASSERT_TRUE(only<ZAVBlendWithSelfFilter>(self));
    // Multiply with itself at full intensity gives `s*s/255`: 40→6.3, 80→25.1, 120→56.5. These are
    // the 6, 25 and 56 expected within 1.
    EXPECT_TRUE(imagesNear(runner.run(self.get()), solidImage(n, n, 6, 25, 56), n, n, 1));
}

TEST_F(BlendEffectParsers, ColourMappingTilesRowByRow) {
    // "64 64 2 2" is a 64x64 area split into 2 columns by 2 rows, giving four tiles.
    auto e = load("@style cm map.png 64 64 2 2");
    auto* f = only<ZAVColorMappingFilterBuffered_Area>(e);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->areaWidth(), 64);
    // Tiles run row by row: `x` steps by 1/columns and `y` by 1/rows. The values spread evenly as
    // i/(count-1), which is 0, 1/3, 2/3 and 1 for four tiles.
    const float expected[4][3] = {{0, 0, 0}, {0.5f, 0, 1 / 3.0f}, {0, 0.5f, 2 / 3.0f}, {0.5f, 0.5f, 1}};
    ASSERT_EQ(f->tiles().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(f->tiles()[i].x, expected[i][0]);
        EXPECT_FLOAT_EQ(f->tiles()[i].y, expected[i][1]);
        EXPECT_FLOAT_EQ(f->tiles()[i].value, expected[i][2]);
        EXPECT_FLOAT_EQ(f->tiles()[i].width, 0.5f);
    }
    auto one = load("@style colorMapping map.png 4 4 1 1");
    auto* single = only<ZAVColorMappingFilterBuffered_Area>(one);
    ASSERT_TRUE(single);
    ASSERT_EQ(single->tiles().size(), 1u);
    // With one tile, the i/(count-1) spacing would divide by zero, so the value must be exactly 0.
    EXPECT_EQ(single->tiles()[0].value, 0.0f);  // not 0 / 0
    // No tiles: the step still builds and the image passes through.
    auto none = load("@style cm map.png 4 4 0 3");
    auto* empty = only<ZAVColorMappingFilterBuffered_Area>(none);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->tiles().empty());
    // A gradient rather than a solid colour, so any moved or recoloured pixel shows in the exact
    // comparison.
    const Pixels img = makeImage(8, 8, [](int x, int y) { return std::array<int, 4>{x * 30, y * 30, 5, 255}; });
    FilterRunner runner(img, 8, 8);
    EXPECT_TRUE(imagesNear(runner.run(none.get()), img, 8, 8, 0));
}

// A check of what a rule built.
using EffectCheck = std::function<void(const std::unique_ptr<ZAVMutipleEffectFilter>&)>;

// The rule built exactly one filter, of class T, which check looks into further.
template <class T>
EffectCheck builds(std::function<void(const T&)> check = nullptr) {
    // `check` is captured by value, so the returned function outlives the call to `builds`. An
    // `ASSERT` failing inside returns only from this lambda, ending just that table row and
    // skipping `check`.
    return [check](const std::unique_ptr<ZAVMutipleEffectFilter>& e) {
        const T* f = only<T>(e);
        ASSERT_TRUE(f);
        if (check) check(*f);
    };
}

TEST_F(BlendEffectParsers, EffectValuesReachTheirFilters) {
    const struct {
        const char* rule;
        EffectCheck check;
    } table[] = {
        {"@beautify bilateral 10, 4, 3", builds<ZAVBilateralWrapperFilter>([](const auto& w) {
             // The second value, 4, is not looked at; the third becomes the repeat count.
             EXPECT_EQ(w.blurScale(), 10.0f);
             EXPECT_EQ(w.repeatCount(), 3);
         })},
        {"@beautify bilateral 10, 4", builds<ZAVBilateralWrapperFilter>()},
        {"@beautify face 1.0 720 1280", builds<ZAVBeautifyFilter>([](const auto& f) { EXPECT_EQ(f.intensity(), 1.0f); })},
        {"@blur lerp 0.5, 0.7", builds<ZAVLerpblurFilter>([](const auto& l) {
             // Both 0.5 and 0.25 give 6 levels, and even 1e30 gives only 12, so the level count is
             // held within a bound.
             EXPECT_EQ(l.levelCount(), 6);
             EXPECT_FLOAT_EQ(l.sampleScaling(), 0.7f);
         })},
        {"@blur lerp 0.25", builds<ZAVLerpblurFilter>([](const auto& l) { EXPECT_EQ(l.levelCount(), 6); })},
        {"@blur lerp 1e30, 1", builds<ZAVLerpblurFilter>([](const auto& l) { EXPECT_EQ(l.levelCount(), 12); })},
        {"@dynamic Wave 1.5", builds<ZAVDynamicWaveFilter>([](const auto& wave) {
             // A lone value is taken as the motion speed, with automatic motion on and the angle
             // at 20.
             EXPECT_EQ(wave.motionSpeed(), 1.5f);
             EXPECT_TRUE(wave.autoMotion());
             EXPECT_EQ(wave.angle(), 20.0f);
         })},
        {"@dynamic wave 1, 2, 3", builds<ZAVDynamicWaveFilter>([](const auto& still) {
             // Three values are motion, angle and strength, and leave automatic motion off. A
             // fourth, in the next row, turns them into a moving wave at that speed.
             EXPECT_EQ(still.motion(), 1.0f);
             EXPECT_EQ(still.angle(), 2.0f);
             EXPECT_EQ(still.strength(), 3.0f);
             EXPECT_FALSE(still.autoMotion());
         })},
        {"@dynamic WAVE 1, 2, 3, 4",
         builds<ZAVDynamicWaveFilter>([](const auto& moving) { EXPECT_EQ(moving.motionSpeed(), 4.0f); })},
        {"@dynamic mf 100000,2", builds<ZAVMotionFlowFilter>([](const auto& mf) {
             // 100000 frames is held to the class's maximum instead of being refused.
             EXPECT_EQ(mf.totalFrames(), ZAVMotionFlowFilter::kMaxTotalFrames);
             EXPECT_EQ(mf.frameDelay(), 2);
         })},
        {"@dynamic motionflow2 5 1", builds<ZAVMotionFlow2Filter>()},
        {"@dynamic soulstuff 100, 200", builds<ZAVSoulStuffFilter>()},
    };
    for (const auto& row : table) {
        // The trace adds the rule to every failure raised inside the check, including those from
        // `only<T>`.
        SCOPED_TRACE(row.rule);
        row.check(load(row.rule));
    }
}

}  // namespace
