// Tests of the adjustment, curve and colour keyword parsers, and that every keyword renders with all its
// uniforms.

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "source/filters/zavBlurFilters.h"
#include "source/filters/zavColorFilters.h"
#include "source/filters/zavCurveFilters.h"
#include "source/filters/rules/zavDataParsingEngine.h"
#include "tests/engine/zavFilterTestUtil.h"
#include "source/filters/zavLomoFilters.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "source/filters/rules/zavParsersAdjust.h"
#include "source/filters/zavToneFilters.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// Empty fixture on GLTest, so each test below builds its filters and renders through whatever
// set-up GLTest provides.
class ParsersAdjust : public GLTest {};

// Resources for lut and lut2: an identity 512x512 lookup table and a 256x1
// inverting curve strip. Other names cannot be loaded.
GLuint loadTestResource(const char* name, GLint* width, GLint* height, void*) {
    // Texture loader handed to every parsed look: the name is compared as a whole string, and any
    // name other than the two below yields 0, which is how the "missing.png" case below fails to
    // load.
    std::string n(name);
    if (n == "lut.png") {
        Pixels p = makeImage(512, 512, [](int x, int y) {
            // Maps a 0..63 level to 0..255 with rounding: lv(63) = 255, lv(32) = round(129.52) =
            // 130.
            auto lv = [](int k) { return static_cast<int>(std::lround(k * 255.0 / 63.0)); };
            // The image is an 8x8 grid of 64x64 tiles: red follows x within a tile, green follows
            // y within a tile, blue follows the tile index. Pixel (70, 130) gives lv(6) = 24,
            // lv(2) = 8 and tile (130/64)*8 + 70/64 = 17, so lv(17) = 69.
            return std::array<int, 4>{lv(x % 64), lv(y % 64), lv((y / 64) * 8 + x / 64), 255};
        });
        // Width and height are written only when the caller passed somewhere to put them.
        if (width) *width = 512;
        if (height) *height = 512;
        return uploadRGBA(p, 512, 512, GL_LINEAR);
    }
    if (n == "invert.png") {
        // Strip value at x is 255 − x, so level 0 maps to 255 and 255 maps to 0, inverting each
        // channel.
        Pixels p = makeImage(256, 1, [](int x, int) { return std::array<int, 4>{255 - x, 255 - x, 255 - x, 255}; });
        if (width) *width = 256;
        if (height) *height = 1;
        return uploadRGBA(p, 256, 1, GL_LINEAR);
    }
    return 0;
}

// Returns the filter even when loading failed, so a case can check that filters() is empty; the
// load result goes to loaded only when a pointer is given.
std::unique_ptr<ZAVMutipleEffectFilter> effectFor(const char* rule, bool* loaded = nullptr) {
    auto e = std::make_unique<ZAVMutipleEffectFilter>();
    // Installed before loadEffectString, so texture names met while the rule is loaded go through
    // loadTestResource.
    e->setTextureLoader(&loadTestResource, nullptr);
    const bool ok = e->loadEffectString(rule);
    if (loaded) *loaded = ok;
    return e;
}

// Renders two filters over the fixture image and compares the results.
::testing::AssertionResult sameRender(ZAVImageFilterInterfaceAbstract* a, ZAVImageFilterInterfaceAbstract* b,
                                      int tolerance = 1) {
    // Both filters see the same 16x16 fixture, and the results may differ by the given tolerance,
    // which is handed to imagesNear.
    const Pixels in = fixtureImage(16, 16);
    return imagesNear(runFilterOn(a, in, 16, 16), runFilterOn(b, in, 16, 16), 16, 16, tolerance);
}

// Gives nullptr unless the look holds exactly one filter and that filter is a T; dynamic_cast
// returns null for any other type.
template <class T>
T* onlyAdjustFilter(ZAVMutipleEffectFilter& e) {
    if (e.filters().size() != 1) return nullptr;
    return dynamic_cast<T*>(e.filters()[0]);
}

struct RuleCase {
    const char* rule;
    size_t filters;           // filters created
    const char* message;      // expected in the log, or null for none at all
    std::function<::testing::AssertionResult(ZAVMutipleEffectFilter&)> check;  // may be null
};

// Check that passes only when the look built exactly one filter of type T, without looking at its
// settings.
template <class T>
std::function<::testing::AssertionResult(ZAVMutipleEffectFilter&)> isA() {
    return [](ZAVMutipleEffectFilter& e) {
        if (onlyAdjustFilter<T>(e)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not a single " << typeid(T).name();
    };
}

// Builds the filter by hand and compares its render with the parsed one.
template <class T>
std::function<::testing::AssertionResult(ZAVMutipleEffectFilter&)> rendersLike(std::function<T*()> make) {
    // make is captured by value, because the lambda outlives the call that made it and is run
    // later by runRuleCases.
    return [make](ZAVMutipleEffectFilter& e) {
        T* parsed = onlyAdjustFilter<T>(e);
        if (!parsed) return ::testing::AssertionFailure() << "not a single " << typeid(T).name();
        // The hand-built filter is made only after the parsed one is found, and it is owned here
        // so it is deleted after the comparison; the parsed one stays owned by e.
        std::unique_ptr<T> expected(make());
        return sameRender(parsed, expected.get());
    };
}

// Each case gets its own LogCapture, so messages from one case cannot satisfy or spoil the next. A
// null message demands an entirely empty log, so any case whose rule logs a warning has to name
// that message.
void runRuleCases(const RuleCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const RuleCase& c = cases[i];
        LogCapture log;
        auto e = effectFor(c.rule);
        // The captured log is appended to a failure, so a wrong filter count shows what the parser
        // said.
        EXPECT_EQ(e->filters().size(), c.filters) << c.rule << "\n" << log.text();
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << c.rule << " logged:\n" << log.text();
        } else {
            EXPECT_EQ(log.text(), "") << c.rule;
        }
        // A check runs even when the count was wrong; the helpers above then report failure
        // through onlyAdjustFilter returning null.
        if (c.check) {
            EXPECT_TRUE(c.check(*e)) << c.rule;
        }
    }
}

TEST_F(ParsersAdjust, AdjustmentAndColourRules) {
    const RuleCase cases[] = {
        // adjust: every sub-keyword, separators, defaults and messages.
        {"@adjust brightness 0.3", 1, nullptr,
         [](ZAVMutipleEffectFilter& e) {
             auto* b = onlyAdjustFilter<ZAVBrightnessFilter>(e);
             // The intensity is compared exactly with 0.3f, so the parsed float must reach the
             // filter unchanged.
             return b && b->intensity() == 0.3f ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
         }},
        {"@adjust brightness", 0, "无法生成任何特效", nullptr},  // dropped silently by the parser
        {"@adjust Brightness 0.3", 0, "Invalid Parameters:  0.3", nullptr},
        {"@adjust contrast 1.4", 1, nullptr,
         rendersLike<ZAVContrastFilter>([] { auto* f = ZAVContrastFilter::create(); f->setIntensity(1.4f); return f; })},
        {"@adjust contrast x", 0, "Invalid Parameters:  x", nullptr},
        {"@adjust saturation 0.2", 1, nullptr,
         rendersLike<ZAVSaturationFilter>([] { auto* f = ZAVSaturationFilter::create(); f->setIntensity(0.2f); return f; })},
        {"@adjust sharpen 0.5", 1, nullptr,
         rendersLike<ZAVSharpenBlurSimpleBetterFilter>(
             [] { auto* f = ZAVSharpenBlurSimpleBetterFilter::create(); f->setIntensity(1.5f); return f; })},
        {"@adjust blur 0.25", 1, nullptr,
         rendersLike<ZAVSharpenBlurSimpleBetterFilter>(
             [] { auto* f = ZAVSharpenBlurSimpleBetterFilter::create(); f->setIntensity(0.75f); return f; })},
        {"@adjust whitebalance 0.2", 0, "Invalid Parameters:  0.2", nullptr},
        {"@adjust whitebalance 0.2,1.3", 1, nullptr,
         rendersLike<ZAVWhiteBalanceFilter>([] {
             // Two values are needed, temperature first and then tint; the single-value form on
             // the line above is refused.
             auto* f = ZAVWhiteBalanceFilter::create(); f->setTemperature(0.2f); f->setTint(1.3f); return f; })},
        {"@adjust monochrome 0.1 0.2 0.3 0.4 0.5 0.6", 1, nullptr,
         rendersLike<ZAVMonochromeFilter>([] {
             auto* f = ZAVMonochromeFilter::create();
             // The six monochrome values go in rule order to red, green, blue, cyan, magenta and
             // yellow.
             f->setRed(0.1f); f->setGreen(0.2f); f->setBlue(0.3f); f->setCyan(0.4f); f->setMagenta(0.5f); f->setYellow(0.6f);
             return f;
         })},
        {"@adjust monochrome 0.1 0.2", 0, "adjust hsv - Invalid Parameters:  0.1 0.2", nullptr},
        {"@adjust shl 30, -20", 1, nullptr,
         rendersLike<ZAVShadowHighlightFilter>([] {
             // Shadows take the first value and highlights the second, whether they are split by a
             // comma or by a space.
             auto* f = ZAVShadowHighlightFilter::create(); f->setShadows(30); f->setHighlights(-20); return f; })},
        {"@adjust shadowhighlight -10 40", 1, nullptr,
         rendersLike<ZAVShadowHighlightFilter>([] {
             auto* f = ZAVShadowHighlightFilter::create(); f->setShadows(-10); f->setHighlights(40); return f; })},
        {"@adjust hsv 0.5,-0.3,0.2,-0.6,0.9,0.1", 1, nullptr,
         rendersLike<ZAVSaturationHSVFilter>([] {
             // The six hsv values are passed to setAdjustColors in rule order.
             auto* f = ZAVSaturationHSVFilter::create(); f->setAdjustColors(0.5f, -0.3f, 0.2f, -0.6f, 0.9f, 0.1f); return f; })},
        {"@adjust hsl 0.1, 0.5, 0", 1, nullptr,
         rendersLike<ZAVSaturationHSLFilter>([] {
             // Hue, saturation and luminance in order; the refused case below fails because, as in
             // the separator test, the space after 0.1 is taken as the separator and ",0.5" is
             // then no number.
             auto* f = ZAVSaturationHSLFilter::create(); f->setHue(0.1f); f->setSaturation(0.5f); f->setLuminance(0); return f; })},
        {"@adjust hsl 0.1 ,0.5, 0", 0, "adjust hsl - Invalid Parameters:  0.1 ,0.5, 0", nullptr},
        {"@adjust level 0.1 0.9 1.2", 1, nullptr,
         rendersLike<ZAVColorLevelFilter>([] {
             // The first two values form the level range and the third is the gamma.
             auto* f = ZAVColorLevelFilter::create(); f->setLevel(0.1f, 0.9f); f->setGamma(1.2f); return f; })},
        {"@adjust level 0.1", 0, "adjust color level - Invalid Parameters:  0.1", nullptr},
        {"@adjust exposure -0.5", 1, nullptr,
         rendersLike<ZAVExposureFilter>([] { auto* f = ZAVExposureFilter::create(); f->setIntensity(-0.5f); return f; })},
        {"@adjust hue 1.0", 1, nullptr,
         rendersLike<ZAVHueAdjustFilter>([] { auto* f = ZAVHueAdjustFilter::create(); f->setHue(1.0f); return f; })},
        {"@adjust colorbalance 0.3;-0.1;0.2", 1, nullptr,
         rendersLike<ZAVColorBalanceFilter>([] {
             // Semicolons work as separators too; the three values are the red, green and blue
             // shifts.
             auto* f = ZAVColorBalanceFilter::create(); f->setRedShift(0.3f); f->setGreenShift(-0.1f); f->setBlueShift(0.2f); return f; })},
        {"@adjust lut lut.png", 1, nullptr, isA<ZAVLookupFilter>()},
        {"@adjust lut missing.png", 0, "Load resource missing.png failed!", nullptr},
        {"@adjust lut2 invert.png", 1, nullptr,
         [](ZAVMutipleEffectFilter& e) {
             // lut2 with the inverting strip should flip every colour channel.
             auto* c = onlyAdjustFilter<ZAVCurveTexFilter>(e);
             if (!c) return ::testing::AssertionFailure() << "no curve filter";
             const Pixels in = fixtureImage(16, 16);
             Pixels expected = in;
             for (size_t i = 0; i < in.size(); ++i)
                 if (i % 4 != 3) expected[i] = static_cast<uint8_t>(255 - in[i]);
             // A tolerance of 2 rather than 1, as the strip is sampled with linear filtering.
             return imagesNear(runFilterOn(c, in, 16, 16), expected, 16, 16, 2);
         }},
        {"@adjust lut", 0, "Invalid Parameters: ", nullptr},
        {"@adjust sparkle 1", 0, "Invalid Parameters:  1", nullptr},
        // colorscale, vignette
        {"@colorscale 0.01, 0.02, 1.1", 1, nullptr, isA<ZAVColorScaleFilter>()},
        {"@colorscale 0.01 0.02", 0, "colorScaleParser - Invalid Parameters:  0.01 0.02", nullptr},
        {"@vignette 0.2, 0.8, 0.3", 1, nullptr,
         rendersLike<ZAVVignetteFilter>([] { auto* f = ZAVVignetteFilter::create(); f->setVignette(0.2f, 0.8f); return f; })},
        {"@vignette 0.2, 0.8, 0.3, 0.6", 1, nullptr,
         rendersLike<ZAVVignetteFilter>([] {
             // With a fourth value the third and fourth become the vignette centre, here (0.3,
             // 0.6).
             auto* f = ZAVVignetteFilter::create(); f->setVignette(0.2f, 0.8f); f->setVignetteCenter(0.3f, 0.6f); return f; })},
        {"@vignette 0.2", 0, "vignetteParser - Invalid Param:  0.2", nullptr},
        // A range of 0 would divide by zero: refused as values that cannot be read are.
        {"@vignette 0.2, 0", 0, "vignetteParser - Invalid Param:  0.2, 0", nullptr},
        {"@vignette 0.3 -0 0.5 0.5", 0, "vignetteParser - Invalid Param:  0.3 -0 0.5 0.5", nullptr},
        {"@vignette 0.2, 0.0001", 1, nullptr, isA<ZAVVignetteFilter>()},
        // colormul
        {"@colormul flt -0.5", 1, nullptr,
         [](ZAVMutipleEffectFilter& e) {
             if (e.filters().size() != 1) return ::testing::AssertionFailure();
             return filterMatches(e.filters()[0], [](RGBA c, int, int) {
                 // Each colour channel is multiplied by −0.5 and a negative product is lifted by
                 // 1: 0.4 gives −0.2, then 0.8.
                 auto f = [](float v) { const float m = v * -0.5f; return m < 0 ? m + 1 : m; };
                 return RGBA{f(c.r), f(c.g), f(c.b), c.a};
             }, 1);
         }},
        {"@colormul vector 1.1 1.0 0.9", 1, nullptr,
         [](ZAVMutipleEffectFilter& e) {
             if (e.filters().size() != 1) return ::testing::AssertionFailure();
             return filterMatches(e.filters()[0], [](RGBA c, int, int) {
                 // Green's factor is 1.0, so only red and blue change: 0.5 red becomes 0.55.
                 return RGBA{c.r * 1.1f, c.g, c.b * 0.9f, c.a};
             }, 1);
         }},
        {"@colormul mat3 0.5,0.5,0, 0,1,0, 0.2,0,0.8", 1, nullptr,
         [](ZAVMutipleEffectFilter& e) {
             if (e.filters().size() != 1) return ::testing::AssertionFailure();
             return filterMatches(e.filters()[0], [](RGBA c, int, int) {
                 // The nine values are read row by row: the first three give output red (0.5r +
                 // 0.5g), the middle three leave green, and the last three give blue (0.2r +
                 // 0.8b).
                 return RGBA{0.5f * c.r + 0.5f * c.g, c.g, 0.2f * c.r + 0.8f * c.b, c.a};
             }, 1);
         }},
        {"@colormul float 1.2", 0, "colorMulParser - Invalid Param: float 1.2\n\n❌❌❌", nullptr},
        {"@colormul", 0, "colorMulParser - Invalid Param: \n❌❌❌", nullptr},
        {"@colormul flt", 0, "colorMulParser - flt - Invalid Param: flt", nullptr},
        {"@colormul vec 1 2", 0, "colorMulParser - vec - Invalid Param: vec 1 2", nullptr},
        {"@colormul mat 1 2 3 4 5 6 7 8", 0, "colorMulParser - mat - Invalid Param: mat 1 2 3 4 5 6 7 8", nullptr},
        // selcolor
        {"@selcolor red(10, 0, -20, 0) blue(0.1, 0, 0, 0.05)", 1, nullptr,
         rendersLike<ZAVSelectiveColorFilter>([] {
             // In this rule red's 10 and −20 arrive as 0.1 and −0.2, while blue's 0.1 and 0.05 are
             // used as written.
             auto* f = ZAVSelectiveColorFilter::create(); f->setRed(0.1f, 0, -0.2f, 0); f->setBlue(0.1f, 0, 0, 0.05f); return f; })},
        {"@selcolor pink(1, 1, 1, 1), green(0,0.2,0,0)", 1, "Unknown funcName: pink!",
         rendersLike<ZAVSelectiveColorFilter>([] {
             // The unknown name is logged and skipped, and the green group after it is still
             // applied.
             auto* f = ZAVSelectiveColorFilter::create(); f->setGreen(0, 0.2f, 0, 0); return f; })},
        {"@selcolor red(1 2) blue(0.1,0,0,0)", 1, "selectiveColorParser - Invalid Param red(1 2) blue(0.1,0,0,0)!",
         rendersLike<ZAVSelectiveColorFilter>([] { return ZAVSelectiveColorFilter::create(); })},
        {"@selcolor", 1, nullptr, isA<ZAVSelectiveColorFilter>()},
    };
    // The count comes from the array size, so new cases need no other change.
    runRuleCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(ParsersAdjust, CurveAndLomoRules) {
    const ZAVCurvePoint ident[] = {{0, 0}, {1, 1}};
    // Rule points are on a 0..255 scale and are stored divided by 255, as the point-reading test
    // below checks.
    const ZAVCurvePoint green3[] = {{0, 0}, {128 / 255.0f, 200 / 255.0f}, {1, 1}};
    const ZAVCurvePoint rgb3[] = {{0, 0}, {128 / 255.0f, 140 / 255.0f}, {1, 1}};
    const ZAVCurvePoint red2[] = {{0, 0}, {1, 230 / 255.0f}};
    const RuleCase cases[] = {
        {"@curve R(0, 0)(255, 255)G(0, 0)(128, 200)(255, 255)", 1, nullptr,
         [&](ZAVMutipleEffectFilter& e) {
             // The R group here is the identity, so the expected table is the identity with only
             // the green channel replaced.
             auto* c = onlyAdjustFilter<ZAVMoreCurveTexFilter>(e);
             if (!c) return ::testing::AssertionFailure() << "no curve filter";
             ZAVCurveTable t = zavIdentityCurve();
             ZAVCurveChannel g(256);
             zavGenCurve(g.data(), green3, 3, 1, 0);
             // Channel index 1 is green in the table compared below.
             zavMergeCurve(t, g, 1);
             // All 256 entries of the three channels must agree within 1e-5.
             for (int i = 0; i < 256; ++i)
                 for (int k = 0; k < 3; ++k)
                     if (std::fabs(c->curveTable()[i][k] - t[i][k]) > 1e-5f)
                         return ::testing::AssertionFailure() << "entry " << i << " channel " << k;
             return ::testing::AssertionSuccess();
         }},
        {"@curve r(0,0)(255,255)", 1, nullptr, isA<ZAVMoreCurveTexFilter>()},
        {"@curve RGB(0,0)(128 140)(255,255) R(0, 0)(255, 230)", 1, nullptr,
         [&](ZAVMutipleEffectFilter& e) {
             auto* c = onlyAdjustFilter<ZAVMoreCurveTexFilter>(e);
             if (!c) return ::testing::AssertionFailure() << "no curve filter";
             ZAVCurveTable t = zavIdentityCurve();
             ZAVCurveChannel all(256), red(256);
             zavGenCurve(all.data(), rgb3, 3, 1, 0);
             zavGenCurve(red.data(), red2, 2, 1, 0);
             // The expected table follows the rule's order: the RGB curve into channels 0 to 2
             // first, then the R curve into channel 0.
             for (int k = 0; k < 3; ++k) zavMergeCurve(t, all, k);
             zavMergeCurve(t, red, 0);
             for (int i = 0; i < 256; ++i)
                 for (int k = 0; k < 3; ++k)
                     if (std::fabs(c->curveTable()[i][k] - t[i][k]) > 1e-5f)
                         return ::testing::AssertionFailure() << "entry " << i << " channel " << k;
             return ::testing::AssertionSuccess();
         }},
        {"@curve R(0, 0)", 1, "Not enough R curve points:  R(0, 0)",
         [&](ZAVMutipleEffectFilter& e) {
             // A single-point group is logged but still yields a filter, and its table must equal
             // the identity.
             auto* c = onlyAdjustFilter<ZAVMoreCurveTexFilter>(e);
             return c && c->curveTable() == zavIdentityCurve() ? ::testing::AssertionSuccess()
                                                               : ::testing::AssertionFailure();
         }},
        {"@curve G(1) B(0,0)", 1, "Not enough B curve points", nullptr},
        {"@curve RGB(3,3)", 1, "Not enough RGB curve points", nullptr},
        {"@curve", 0, "curveParser - Empty Curve!!", nullptr},
        {"@curve xyz", 0, "curveParser - Empty Curve!!", nullptr},
        // A later empty group of the same channel keeps what the first built.
        {"@curve R(0, 255)(255, 0) R", 1, "Not enough R curve points",
         [](ZAVMutipleEffectFilter& e) {
             // The first R group maps 0 to 255, so entry 0 of red must be 1.0 even after the empty
             // R group that follows.
             auto* c = onlyAdjustFilter<ZAVMoreCurveTexFilter>(e);
             return c && c->curveTable()[0][0] == 1.0f ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
         }},
        // Repeated and unordered x values make no NaN.
        {"@curve R(255, 255)(0, 0)(0, 90)(128, 60)(128, 70)", 1, nullptr,
         [](ZAVMutipleEffectFilter& e) {
             // Sorting and duplicate x values must not produce a NaN anywhere in the red channel.
             auto* c = onlyAdjustFilter<ZAVMoreCurveTexFilter>(e);
             if (!c) return ::testing::AssertionFailure();
             for (const auto& entry : c->curveTable())
                 if (std::isnan(entry[0])) return ::testing::AssertionFailure() << "NaN";
             // Of the two points at x = 128, the result there must be the 60.
             return std::fabs(c->curveTable()[128][0] - 60 / 255.0f) < 1e-5f ? ::testing::AssertionSuccess()
                                                                             : ::testing::AssertionFailure();
         }},
        // An overshooting point list is clamped, not wrapped round to the other end.
        {"@curve R(0,300)(255,255)", 1, nullptr,
         [](ZAVMutipleEffectFilter& e) {
             if (e.filters().size() != 1) return ::testing::AssertionFailure();
             // On black input, a point of (0,300) stored in a byte would wrap to 44; clamped, it
             // gives full red, 255.
             const Pixels out = runFilterOn(e.filters()[0], solidImage(16, 16, 0, 0, 0), 16, 16);
             if (out[0] == 255) return ::testing::AssertionSuccess();
             return ::testing::AssertionFailure() << "black became red " << int(out[0]);
         }},
        // lomo: first digit skip, five or six values.
        {"@lomo 0.2, 0.8, 0.1, 0.3, 1.0", 1, nullptr,
         rendersLike<ZAVLomoFilter>([] {
             // Five values give vignette start and range, colour scale pair, then saturation; a
             // sixth value of 1 gives the linear variant on the next line.
             auto* f = ZAVLomoFilter::create(); f->setVignette(0.2f, 0.8f); f->setColorScale(0.1f, 0.3f); f->setSaturation(1.0f);
             return f; })},
        {"@lomo 0.2, 0.8, 0.1, 0.3, 1.0, 1", 1, nullptr, isA<ZAVLomoLinearFilter>()},
        {"@lomo -0.2 0.8 0.1 0.3 0.5", 1, nullptr,
         rendersLike<ZAVLomoFilter>([] {
             // −0.2 renders like 0.2, because reading starts at the first digit and passes over
             // the minus sign.
             auto* f = ZAVLomoFilter::create(); f->setVignette(0.2f, 0.8f); f->setColorScale(0.1f, 0.3f); f->setSaturation(0.5f);
             return f; })},
        {"@lomo 0.2, 0.8, 0.1, 0.3", 0, "无法生成任何特效", nullptr},
        // cvlomo: curve groups after the values.
        {"@cvlomo 0.2, 0.8, 0.1, 0.3, 1.0, 0 RGB(0, 0)(255, 240)", 1, nullptr, isA<ZAVLomoWithCurveTexFilter>()},
        {"@cvlomo 0.2, 0.8, 0.1, 0.3, 1.0, 1 R(0,0)(255,255)", 1, nullptr, isA<ZAVLomoWithCurveTexLinearFilter>()},
        {"@cvlomo 0.2, 0.8, -1, 0.3, 1.0", 1, "lomoParser - Warning: Empty Curve!!", isA<ZAVLomoWithCurveTexFilter>()},
        {"@cvlomo 0.2, 0.8", 0, "无法生成任何特效", nullptr},
    };
    (void)ident;
    // Runs the lomo and curve cases with the same per-case log checks as the adjustment cases.
    runRuleCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(ParsersAdjust, CurvePointReading) {
    struct PointCase {
        const char* text;
        std::vector<std::pair<int, int>> expected;
    };
    const PointCase cases[] = {
        {"(0, 0)(255, 230)", {{0, 0}, {255, 230}}},
        {"(128 140) (3,4)", {{128, 140}, {3, 4}}},
        {"(x, 1)(5,6)", {{5, 6}}},       // an unreadable point is skipped
        {"(1,2)(3,4", {{1, 2}, {3, 4}}},  // no ")" after the last point: reading stops after it
        {"(1 ,2)(7,8)", {{7, 8}}},        // "1 ," leaves "," where the second number should be
        {"", {}},
    };
    // Each text is read by parseCurvePoints with its full length; points come back scaled by
    // 1/255.
    for (const PointCase& c : cases) {
        std::vector<ZAVCurvePoint> pts;
        parseCurvePoints(pts, c.text, std::strlen(c.text));
        // ASSERT stops this case before indexing past a shorter result.
        ASSERT_EQ(pts.size(), c.expected.size()) << c.text;
        for (size_t i = 0; i < pts.size(); ++i) {
            EXPECT_FLOAT_EQ(pts[i].x, c.expected[i].first / 255.0f) << c.text;
            EXPECT_FLOAT_EQ(pts[i].y, c.expected[i].second / 255.0f) << c.text;
        }
    }
    // A span ends at the next channel letter or "@".
    const auto groups = zavReadCurveGroups("rgb(0,0)(255,255) g(1,1)(2,2)b(0,0)@R(0,0)(9,9)");
    // Three groups are expected: lowercase "rgb" is recognised, the single-point b group is kept,
    // and reading stops at the "@", so the R after it is not counted.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].channel, ZAVCurveGroupChannel::kRGB);
    EXPECT_EQ(groups[1].channel, ZAVCurveGroupChannel::kG);
    EXPECT_EQ(groups[1].points.size(), 2u);
    EXPECT_EQ(groups[2].channel, ZAVCurveGroupChannel::kB);
    EXPECT_EQ(groups[2].points.size(), 1u);
}

// Every keyword and sub-keyword of these parsers in one look: each program must
// have every uniform its filter sends, and the look must render.
TEST_F(ParsersAdjust, EveryKeywordRendersWithoutMissingUniforms) {
    // One look holding every keyword and sub-keyword, so a missing uniform in any program shows up
    // in one log.
    const char* rule =
        "@curve R(0,0)(255,230) G(0,10)(255,255) B(0,0)(255,255) RGB(0,0)(128,140)(255,255) "
        "@lomo 0.2, 0.8, 0.01, 0.01, 1.0 "
        "@lomo 0.2, 0.8, 0.01, 0.01, 1.0, 1 "
        "@cvlomo 0.2, 0.8, 0.01, 0.01, 1.0, 0 RGB(0, 0)(255, 240) "
        "@cvlomo 0.2, 0.8, 0.01, 0.01, 1.0, 1 R(0, 0)(255, 240) "
        "@adjust brightness 0.3 @adjust contrast 1.1 @adjust saturation 1.2 @adjust sharpen 0.4 "
        "@adjust blur 0.3 @adjust whitebalance 0.1 1.0 @adjust monochrome 0.1 0.2 0.3 0.4 0.5 0.6 "
        "@adjust shl 10 10 @adjust shadowhighlight -10 20 @adjust hsv 0.1 0.1 0.1 0.1 0.1 0.1 "
        "@adjust hsl 0.1 0.1 0.1 @adjust level 0.05 0.95 1.1 @adjust exposure 0.2 @adjust hue 0.3 "
        "@adjust colorbalance 0.1 0.1 0.1 @adjust lut lut.png @adjust lut2 invert.png "
        "@colorscale 0.01 0.01 1.0 @vignette 0.2 0.8 0.5 0.5 "
        "@colormul flt 1.1 @colormul vec 1 1 0.9 @colormul mat 1 0 0 0 1 0 0 0 1 "
        "@selcolor red(10, 0, -20, 0) yellow(0,0,0,0) green(0,0,0,0) cyan(0,0,0,0) blue(0,0,0,0)"
        " magenta(0,0,0,0) white(0,0,0,0) gray(0,0,0,0) black(0,0,0,0)";
    LogCapture log;
    bool loaded = false;
    auto e = effectFor(rule, &loaded);
    ASSERT_TRUE(loaded);
    // 28 filters: one curve, two lomo and two cvlomo make 5, seventeen adjust steps make 22,
    // colorscale and vignette 24, three colormul 27, and one selcolor.
    EXPECT_EQ(e->filters().size(), 28u);
    const Pixels in = fixtureImage(32, 32);
    ZAVImageHandler handler;
    ASSERT_TRUE(handler.initWithRawBufferData(in.data(), 32, 32, 3, false));
    // The pointer is released from e before it is handed over, so e no longer deletes it when it
    // goes out of scope.
    handler.addFilter(e.release());
    handler.runFilters();
    Pixels out(in.size());
    ASSERT_TRUE(handler.readResultPixels(out.data(), 3));
    // Checked on its own before the empty-log check, so a missing uniform gets its own failure
    // message.
    EXPECT_FALSE(log.contains("does not exist")) << log.text();
    EXPECT_EQ(log.text(), "");

    // The Fast and uniform-array variants, and the blur and detail filters, too.
    LogCapture log2;
    // Filters that need init() are deleted when it fails, and the nullptr then trips the ASSERT_NE
    // below.
    auto initialised = [](ZAVImageFilterInterface* f) -> ZAVImageFilterInterfaceAbstract* {
        if (f->init()) return f;
        delete f;
        return nullptr;
    };
    // Ten more filters: the three Fast variants, two lomo-with-curve variants, beautify,
    // bilateral, bloom, clarity and lerpblur.
    std::vector<ZAVImageFilterInterfaceAbstract*> extra = {
        ZAVBrightnessFastFilter::create(), ZAVShadowHighlightFastFilter::create(), ZAVWhiteBalanceFastFilter::create(),
        ZAVLomoWithCurveFilter::create(), ZAVLomoWithCurveLinearFilter::create(), createBeautifyFilter(),
        initialised(new ZAVBilateralWrapperFilter), initialised(new ZAVBloomFilter), initialised(new ZAVClarityFilter),
        createLerpblurFilter()};
    for (auto* f : extra) {
        ASSERT_NE(f, nullptr);
        if (auto* m = dynamic_cast<ZAVMoreCurveFilter*>(f)) m->flush();
        handler.addFilter(f);
    }
    // The second run renders the 28-filter look again plus the ten extras; log2 started after the
    // first run, so it holds only what this run logs.
    handler.runFilters();
    EXPECT_EQ(log2.text(), "");
}

}  // namespace
