// Fused look passes: the file-scope reading of shader texts, and every per-pixel keyword run fused against the
// same look run step by step (each filter its own pass through 8-bit textures), pixel by pixel.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include "source/filters/zavFusedPixelPass.h"
#include "source/common/zavImageHandler.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "tests/engine/rules/zavRuleTestSupport.h"
#include "source/common/zavShaderText.h"
#include "tests/support/zavTestSupport.h"
#include "source/common/zavTextureDrawer.h"
#include "source/filters/zavToneFilters.h"

using namespace ZAV;
using namespace zavtest;

namespace {

TEST(ShaderText, TopLevelPiecesAndTheirNames) {
    const std::string text =
        "#ifdef GL_ES\nprecision mediump float;\n#endif\n"
        "varying vec2 textureCoordinate;\n"
        "uniform sampler2D inputImageTexture;\n"
        "uniform vec2 a, b[3];  // two\n"
        "const vec3 w = vec3(0.299, 0.587, 0.114), v = vec3(1.0);\n"
        "#define TWICE(x) (2.0 * (x))\n"
        "/* a prototype */ float f(float x);\n"
        "float f(float x) { if (x > 0.0) { return x; } return -x; }\n"
        "void main() { gl_FragColor = vec4(f(a.x)); }\n";
    std::vector<ZAVShaderPiece> pieces;
    std::string reason;
    ASSERT_TRUE(zavReadShaderPieces(text, pieces, &reason)) << reason;
    using K = ZAVShaderPiece::Kind;
    const std::vector<std::pair<K, std::vector<std::string>>> expected = {
        {K::Directive, {}},
        {K::Precision, {}},
        {K::Directive, {}},
        {K::Declaration, {"textureCoordinate"}},
        {K::Declaration, {"inputImageTexture"}},
        {K::Declaration, {"a", "b"}},
        {K::Declaration, {"w", "v"}},
        {K::Directive, {"TWICE"}},
        {K::Function, {"f"}},
        {K::Function, {"f"}},
        {K::Function, {"main"}},
    };
    ASSERT_EQ(pieces.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(pieces[i].kind, expected[i].first) << i << ": " << pieces[i].text;
        EXPECT_EQ(pieces[i].names, expected[i].second) << i << ": " << pieces[i].text;
    }
    EXPECT_EQ(pieces[3].storage, "varying");
    EXPECT_EQ(pieces[5].storage, "uniform");
    EXPECT_EQ(pieces[6].storage, "const");
    EXPECT_EQ(pieces[10].text, "void main() { gl_FragColor = vec4(f(a.x)); }");

    for (const char* refused : {"struct S { float x; }; void main() {}", "void main() { x = 1.0;",
                                "uniform float a;\nvoid main() { } }", "float g(float x;"}) {
        EXPECT_FALSE(zavReadShaderPieces(refused, pieces, &reason)) << refused;
        EXPECT_FALSE(reason.empty()) << refused;
    }
    EXPECT_EQ(zavReplaceIdentifier("gl_FragColor = x; // gl_FragColor\nmy_gl_FragColor = gl_FragColor;", "gl_FragColor",
                                   "p"),
              "p = x; // gl_FragColor\nmy_gl_FragColor = p;");
    // Default precision statements are raised; qualified declarations and comments stay.
    EXPECT_EQ(zavShaderTextAtFullPrecision("#ifdef GL_ES\nprecision mediump float;\n#endif\nprecision lowp int;\n"
                                           "mediump vec4 c; // precision lowp\nfloat lowpass;"),
              "#ifdef GL_ES\nprecision highp float;\n#endif\nprecision highp int;\n"
              "mediump vec4 c; // precision lowp\nfloat lowpass;");
    EXPECT_TRUE(zavHasIdentifier("a = texture2D(inputImageTexture, c);", "inputImageTexture"));
    EXPECT_FALSE(zavHasIdentifier("a = b; /* inputImageTexture */", "inputImageTexture"));
    for (const char* s : {"x", "rgb", "stpq", "xyzw"}) EXPECT_TRUE(zavLooksLikeSwizzle(s)) << s;
    for (const char* s : {"red", "xyzwx", "rx", "intensity", ""}) EXPECT_FALSE(zavLooksLikeSwizzle(s)) << s;
}

class FusedPass : public GLTest {};

constexpr int kSize = 48;

// Hues all round, from dark to light, greys, and a translucent band.
Pixels testImage() {
    return makeImage(kSize, kSize, [](int x, int y) {
        const float h = float(x) / kSize * 6.0f, v = float(y) / (kSize - 1);
        const float s = (x % 3 == 0) ? 0.0f : (x % 3 == 1 ? 0.5f : 1.0f);
        const int i = int(h) % 6;
        const float f = h - std::floor(h);
        const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
        const float rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
        auto byte = [](float c) { return int(std::lround(c * 255.0f)); };
        return std::array<int, 4>{byte(rgb[i][0]), byte(rgb[i][1]), byte(rgb[i][2]), y < 4 ? 128 : 255};
    });
}

double meanDifference(const Pixels& a, const Pixels& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0.0 : sum / double(a.size());
}

// The look textures: "lut.png" a 512x512 lookup table (8x8 tiles of 64x64) that
// inverts red, "identity.png" the table that changes nothing, "curve.png" a 256x1
// curve table, anything else a 16x8 gradient.
GLuint lookTextureLoader(const char* name, GLint* width, GLint* height, void*) {
    const std::string n = name ? name : "";
    int w = 16, h = 8;
    Pixels p;
    if (n == "lut.png" || n == "identity.png") {
        w = h = 512;
        const bool invertRed = n == "lut.png";
        p = makeImage(w, h, [invertRed](int x, int y) {
            auto level = [](int i) { return (i * 255 + 31) / 63; };  // 0..63 to 0..255, rounded
            const int r = level(x % 64);
            return std::array<int, 4>{invertRed ? 255 - r : r, level(y % 64), level((y / 64) * 8 + x / 64), 255};
        });
    } else if (n == "curve.png") {
        w = 256;
        h = 1;
        p = makeImage(w, h, [](int x, int) {
            const int v = int(std::lround(std::pow(x / 255.0, 0.7) * 255.0));
            return std::array<int, 4>{v, 255 - v / 2, x, 255};
        });
    } else {
        p = makeImage(w, h, [](int x, int y) { return std::array<int, 4>{x * 16, y * 32, 255 - x * 8, 128 + y * 16}; });
    }
    if (width) *width = w;
    if (height) *height = h;
    return uploadRGBA(p, w, h, GL_LINEAR);
}

// The fused pass rounds between its steps as the textures do, so the two agree but where
// a step's result lies at a rounding boundary and lands on its other side (the steps are
// compiled apart in the chain): one level, stretched by the slopes of the steps after it.
constexpr int kRoundingLevels = 2;
constexpr double kMeanRoundingLevels = 0.5;

struct LookRun {
    Pixels pixels;
    size_t passes = 0;
    size_t filters = 0;
};

// The rule as a look over the test image, fused or step by step, read back.
LookRun runLook(const std::string& rule, bool fuse, float intensity = 1.0f,
                const std::function<void(ZAVMutipleEffectFilter&)>& adjust = nullptr) {
    LookRun run;
    const Pixels in = testImage();
    ZAVImageHandler handler;
    EXPECT_TRUE(handler.initWithRawBufferData(in.data(), kSize, kSize, 3, false));
    auto* effect = new ZAVMutipleEffectFilter();
    effect->setTextureLoader(lookTextureLoader, nullptr);
    effect->setFusesPasses(fuse);
    if (!effect->loadEffectString(rule.c_str())) {
        ADD_FAILURE() << "the rule builds nothing: " << rule;
        delete effect;
        return run;
    }
    effect->setIntensity(intensity);
    if (adjust) adjust(*effect);
    run.passes = effect->passCount();
    run.filters = effect->filters().size();
    handler.addFilter(effect);
    handler.runFilters();
    run.pixels.resize(handler.resultBufferLength(4));
    EXPECT_TRUE(handler.readResultPixels(run.pixels.data(), 3));
    return run;
}

int maxDifference(const Pixels& a, const Pixels& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return a.size() == b.size() ? worst : 256;
}

// How many channel values differ by more than the given levels.
size_t valuesApart(const Pixels& a, const Pixels& b, int levels) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += std::abs(int(a[i]) - int(b[i])) > levels;
    return n;
}

TEST_F(FusedPass, EveryPerPixelKeywordMatchesTheStepByStepChain) {
    // Each step between two others, so that rounding before and after it counts.
    struct Step {
        const char* text;
        int extraLevels;  // beyond the rounding: a step whose result jumps with its input
    };
    const Step steps[] = {
        {"@curve RGB(0,0)(128,160)(255,255)", 0},
        {"@curve R(0, 0)(255, 230) G(0, 10)(255, 255) B(0,0)(255,255) RGB(0, 0)(128, 140)(255, 255)", 0},
        {"@adjust brightness 0.3", 0},
        {"@adjust brightness -0.4", 0},
        {"@adjust brightness 0.01", 0},  // below the threshold: the identity
        {"@adjust contrast 1.4", 0},
        {"@adjust saturation 1.4", 0},
        {"@adjust saturation 0.2", 0},
        {"@adjust exposure 0.4", 0},
        {"@adjust exposure -0.5", 0},
        {"@adjust hue 0.3", 0},
        {"@adjust hsl 0.1 0.2 -0.1", 0},
        {"@adjust hsv 0.5,-0.3,0.2,-0.6,0.9,0.1", 0},
        {"@adjust colorbalance 0.3;-0.1;0.2", 0},
        {"@adjust level 0.1 0.9 1.2", 0},
        {"@adjust whitebalance 0.2,1.3", 0},
        {"@adjust shadowhighlight -10 40", 0},
        {"@adjust monochrome 0.1 0.2 0.3 0.4 0.5 0.6", 0},
        // The table picks one of 64 blue tiles without interpolating between them: a level
        // of blue that lands the other side of a tile border moves the result by a tile.
        {"@adjust lut lut.png", 4},
        {"@adjust lut2 curve.png", 0},
        {"@vignette 0.2 0.9", 0},
        {"@colormul flt 1.1", 0},
        {"@colormul vec 1 1 0.9", 0},
        {"@colormul mat3 0.5,0.5,0, 0,1,0, 0.2,0,0.8", 0},
        {"@selcolor red(10, 0, -20, 0) blue(0.1, 0, 0, 0.05)", 0},
        {"@blend overlay grain.png 60", 0},
        {"@krblend overlay tex.png 60", 0},
        {"@pixblend screen 255 0 0 255 60", 0},
        {"@selfblend hardlight 70", 0},
        {"@vigblend multiply 0.9 0.5 0.1 1 80 0.2 0.8 0.5 0.5 0", 0},
        {"@vigblend overlay 0.9 0.5 0.1 1 80 0.2 0.8 0.4 0.6 3", 0},
    };
    for (const Step& step : steps) {
        const std::string rule = std::string("@adjust saturation 1.1 ") + step.text + " @adjust contrast 1.05";
        const LookRun fused = runLook(rule, true);
        const LookRun chain = runLook(rule, false);
        EXPECT_EQ(fused.filters, 3u) << rule;
        EXPECT_EQ(fused.passes, 1u) << rule;
        EXPECT_EQ(chain.passes, 3u) << rule;
        EXPECT_LE(maxDifference(fused.pixels, chain.pixels), kRoundingLevels + step.extraLevels) << rule;
        EXPECT_LT(meanDifference(fused.pixels, chain.pixels), kMeanRoundingLevels) << rule;
        // Not trivially equal to the input: the step did something.
        EXPECT_NE(maxDifference(fused.pixels, testImage()), 0) << rule;
    }
}

TEST_F(FusedPass, WholeLooksMatchTheStepByStepChain) {
    // Looks as they are written, against the same look drawn one filter a pass: the fused
    // pass rounds to 8 bits between its steps as the textures do, so the two agree within
    // the last rounding of a step, stretched by the steps after it.
    struct Look {
        const char* rule;
        size_t fusedPasses;
        size_t valuesFurther = 0;  // values allowed more than 2 levels apart (and at most 4)
    };
    const Look looks[] = {
        // The colour balance keeps lightness through hue and saturation, and the hue of a
        // near-grey swings with one level of its input: where the white balance's result
        // sits on a rounding boundary and is rounded the other way, a few near-greys move
        // by up to 4 levels.
        {"@adjust whitebalance 0.4, 1.0 @adjust colorbalance 0.3, 0, -0.3 @adjust hue 1.2", 1, 8},
        {"@adjust lut lut.png @adjust contrast 1.15 @bloom 3, 0.75, 0.4, 1, 1", 2},
        {"@adjust lut identity.png", 1},
        {"@curve RGB(0, 30)(128, 135)(255, 240) R(0, 10)(255, 255) @adjust saturation 0.8 "
         "@blend overlay grain.png 25 @vignette 0.35, 0.8",
         1},
        {"@adjust monochrome 0.3, 0.8, 0.4, 0.2, 0.6, 0.4 @adjust level 0.08, 0.9, 1.2 @vignette 0.15, 0.7", 1},
        // Darkening by 3 stops keeps 5 bits of each channel in a texture: brightening
        // again gives steps of 8 levels, which the fused pass must keep too.
        {"@adjust exposure -3 @adjust exposure 3", 1},
    };
    for (const Look& look : looks) {
        const LookRun fused = runLook(look.rule, true);
        const LookRun chain = runLook(look.rule, false);
        EXPECT_EQ(fused.passes, look.fusedPasses) << look.rule;
        EXPECT_EQ(chain.passes, chain.filters) << look.rule;
        EXPECT_LE(valuesApart(fused.pixels, chain.pixels, 2), look.valuesFurther) << look.rule;
        EXPECT_LE(maxDifference(fused.pixels, chain.pixels), look.valuesFurther ? 4 : 2) << look.rule;
        EXPECT_LT(meanDifference(fused.pixels, chain.pixels), kMeanRoundingLevels) << look.rule;
    }
    // The identity table gives the input back, up to the 64 levels of blue it keeps.
    EXPECT_LE(maxDifference(runLook("@adjust lut identity.png", true).pixels, testImage()), 4);
}

TEST_F(FusedPass, StepByStepSwitchInTheEnvironment) {
    const char* rule = "@adjust contrast 1.1 @adjust exposure 0.1 @adjust saturation 0.9";
    auto passesOfANewLook = [&] {
        ZAVMutipleEffectFilter effect;
        EXPECT_TRUE(effect.loadEffectString(rule));
        return effect.passCount();
    };
    ASSERT_EQ(unsetenv("ZAV_STEP_BY_STEP"), 0);
    EXPECT_TRUE(zavLooksFuseByDefault());
    EXPECT_EQ(passesOfANewLook(), 1u);
    for (const char* off : {"", "0"}) {
        ASSERT_EQ(setenv("ZAV_STEP_BY_STEP", off, 1), 0);
        EXPECT_EQ(passesOfANewLook(), 1u) << off;
    }
    ASSERT_EQ(setenv("ZAV_STEP_BY_STEP", "1", 1), 0);
    EXPECT_FALSE(zavLooksFuseByDefault());
    EXPECT_EQ(passesOfANewLook(), 3u);
    ASSERT_EQ(unsetenv("ZAV_STEP_BY_STEP"), 0);
}

TEST_F(FusedPass, ClampsBetweenStepsAsTexturesDo) {
    // Exposure pushes light pixels past 1; the next step must see them at 1.
    const std::string rule = "@adjust exposure 1.0 @adjust contrast 0.5 @adjust exposure -1.0";
    const LookRun fused = runLook(rule, true), chain = runLook(rule, false);
    ASSERT_EQ(fused.passes, 1u);
    EXPECT_LE(maxDifference(fused.pixels, chain.pixels), 2);
}

TEST_F(FusedPass, NeighbourStepsSplitTheRuns) {
    const std::string rule =
        "@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust sharpen 0.4 @adjust contrast 1.1 "
        "@vignette 0.2 0.9 @blur lerp 0.25 @adjust exposure 0.2";
    const LookRun fused = runLook(rule, true), chain = runLook(rule, false);
    EXPECT_EQ(fused.filters, 7u);
    // curve+saturation, sharpen, contrast+vignette, blur, exposure alone.
    EXPECT_EQ(fused.passes, 5u);
    EXPECT_EQ(chain.passes, 7u);
    EXPECT_LE(maxDifference(fused.pixels, chain.pixels), 3);
}

TEST_F(FusedPass, MixingByIntensityInThePass) {
    const std::string rule = "@curve RGB(0,0)(128,200)(255,255) @adjust saturation 0.3 @vignette 0.1 0.6";
    for (float intensity : {0.0f, 0.25f, 0.5f, 0.98f, 1.0f, 1.5f}) {
        const LookRun fused = runLook(rule, true, intensity), chain = runLook(rule, false, intensity);
        ASSERT_EQ(fused.passes, 1u);
        EXPECT_LE(maxDifference(fused.pixels, chain.pixels), 2) << intensity;
        if (intensity == 0.0f) {
            EXPECT_EQ(maxDifference(fused.pixels, testImage()), 0);
        }
    }
    // Mixing a look of several passes keeps its copy of the input and its mixing pass.
    const std::string split = rule + " @adjust sharpen 0.5 @adjust contrast 1.2";
    const LookRun fused = runLook(split, true, 0.5f), chain = runLook(split, false, 0.5f);
    EXPECT_EQ(fused.passes, 3u);
    EXPECT_LE(maxDifference(fused.pixels, chain.pixels), 3);
}

TEST_F(FusedPass, StepsSetAfterTheLookIsBuiltStillCount) {
    const std::string rule = "@adjust contrast 1.1 @adjust exposure 0.1";
    auto setContrast = [](ZAVMutipleEffectFilter& effect) {
        auto* contrast = dynamic_cast<ZAVContrastFilter*>(effect.filters().front());
        ASSERT_NE(contrast, nullptr);
        contrast->setIntensity(0.3f);
    };
    const LookRun fused = runLook(rule, true, 1.0f, setContrast), chain = runLook(rule, false, 1.0f, setContrast);
    ASSERT_EQ(fused.passes, 1u);
    EXPECT_LE(maxDifference(fused.pixels, chain.pixels), 2);
    const LookRun before = runLook(rule, true);
    EXPECT_GT(maxDifference(fused.pixels, before.pixels), 20);
}

TEST_F(FusedPass, UnpackedLooksAndOtherFiltersKeepTheirPasses) {
    auto* effect = new ZAVMutipleEffectFilter();
    ASSERT_TRUE(effect->loadEffectString("#unpack @adjust contrast 1.1 @adjust exposure 0.1"));
    ZAVImageHandler handler;
    handler.addFilter(effect);  // unpacked: the handler holds the two filters
    EXPECT_EQ(handler.filters().size(), 2u);

    // A filter that reads neighbours offers no text; a blend tile draws its own way.
    auto* sharpen = new ZAVMutipleEffectFilter();
    ASSERT_TRUE(sharpen->loadEffectString("@adjust sharpen 0.4"));
    EXPECT_EQ(ZAVFusedPixelPass::fusableStep(sharpen->filters().front()), nullptr);
    EXPECT_EQ(sharpen->passCount(), 1u);
    delete sharpen;
    auto* tile = new ZAVMutipleEffectFilter();
    tile->setTextureLoader(fakeTextureLoader, nullptr);
    ASSERT_TRUE(tile->loadEffectString("@tileblend mix tex.png 100,8,8 @adjust contrast 1.1"));
    EXPECT_EQ(ZAVFusedPixelPass::fusableStep(tile->filters().front()), nullptr);
    EXPECT_EQ(tile->passCount(), 2u);
    delete tile;
}

TEST_F(FusedPass, StepsSharingNamesKeepTheirOwnValuesAndHelpers) {
    // Two contrasts set apart under one uniform name, and two white balances whose
    // helper functions and uniforms share their names: each step must keep its own.
    const char* const rules[] = {
        "@adjust contrast 1.6 @adjust contrast 0.5",
        "@adjust whitebalance 0.5 1.0 @adjust whitebalance -0.5 1.4",
    };
    for (const char* rule : rules) {
        const LookRun fused = runLook(rule, true), chain = runLook(rule, false);
        ASSERT_EQ(fused.passes, 1u) << rule;
        EXPECT_LE(maxDifference(fused.pixels, chain.pixels), kRoundingLevels) << rule;
    }
    // The same steps with their values swapped give another picture: the values count.
    EXPECT_GT(maxDifference(runLook("@adjust contrast 1.6 @adjust contrast 0.5", true).pixels,
                            runLook("@adjust contrast 0.5 @adjust contrast 1.6", true).pixels),
              10);
}

}  // namespace
