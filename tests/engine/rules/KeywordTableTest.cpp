// Every keyword and sub-keyword of the effect-rule language: each builds its
// filter classes and renders without a GL error or any engine message.

#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "source/filters/zavBlendFilters.h"
#include "source/filters/zavBlurFilters.h"
#include "source/filters/zavColorFilters.h"
#include "source/filters/zavColorMappingFilter.h"
#include "source/filters/zavCurveFilters.h"
#include "source/filters/rules/zavDataParsingEngine.h"
#include "source/filters/zavDynamicFilters.h"
#include "tests/engine/zavFilterRunner.h"
#include "source/filters/zavLomoFilters.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "tests/engine/rules/zavRuleTestSupport.h"
#include "source/filters/zavStylizeFilters.h"
#include "source/filters/zavToneFilters.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// `classes` lists the exact dynamic type of each filter the rule must build, in step order.
struct KeywordCase {
    const char* rule;
    std::vector<std::type_index> classes;
};

// A function-local static makes the table exist before `INSTANTIATE_TEST_SUITE_P` asks for its
// size during static initialisation, whatever order the file's globals are set up in.
const std::vector<KeywordCase>& keywordCases() {
    static const std::vector<KeywordCase> cases = {
        // Adjustments, curves and colour.
        {"@curve R(0, 0)(255, 230) G(0, 10)(255, 255) B(0,0)(255,255) RGB(0, 0)(128, 140)(255, 255)",
         {typeid(ZAVMoreCurveTexFilter)}},
        {"@lomo 0.2, 0.8, 0.01, 0.01, 1.0", {typeid(ZAVLomoFilter)}},
        {"@lomo 0.2, 0.8, 0.01, 0.01, 1.0, 1", {typeid(ZAVLomoLinearFilter)}},
        {"@cvlomo 0.2, 0.8, 0.01, 0.01, 1.0, 0 RGB(0, 0)(255, 240)", {typeid(ZAVLomoWithCurveTexFilter)}},
        {"@cvlomo 0.2, 0.8, 0.01, 0.01, 1.0, 1 R(0, 0)(255, 240)", {typeid(ZAVLomoWithCurveTexLinearFilter)}},
        {"@adjust brightness 0.3", {typeid(ZAVBrightnessFilter)}},
        {"@adjust contrast 1.1", {typeid(ZAVContrastFilter)}},
        {"@adjust saturation 1.2", {typeid(ZAVSaturationFilter)}},
        {"@adjust sharpen 0.4", {typeid(ZAVSharpenBlurSimpleBetterFilter)}},
        {"@adjust blur 0.3", {typeid(ZAVSharpenBlurSimpleBetterFilter)}},
        {"@adjust whitebalance 0.1 1.0", {typeid(ZAVWhiteBalanceFilter)}},
        {"@adjust monochrome 0.1 0.2 0.3 0.4 0.5 0.6", {typeid(ZAVMonochromeFilter)}},
        {"@adjust shl 10 10", {typeid(ZAVShadowHighlightFilter)}},
        {"@adjust shadowhighlight -10 20", {typeid(ZAVShadowHighlightFilter)}},
        {"@adjust hsv 0.1 0.1 0.1 0.1 0.1 0.1", {typeid(ZAVSaturationHSVFilter)}},
        {"@adjust hsl 0.1 0.1 0.1", {typeid(ZAVSaturationHSLFilter)}},
        {"@adjust level 0.05 0.95 1.1", {typeid(ZAVColorLevelFilter)}},
        {"@adjust exposure 0.2", {typeid(ZAVExposureFilter)}},
        {"@adjust hue 0.3", {typeid(ZAVHueAdjustFilter)}},
        {"@adjust colorbalance 0.1 0.1 0.1", {typeid(ZAVColorBalanceFilter)}},
        {"@adjust lut lut.png", {typeid(ZAVLookupFilter)}},
        {"@adjust lut2 curve.png", {typeid(ZAVCurveTexFilter)}},
        {"@colorscale 0.01 0.01 1.0", {typeid(ZAVColorScaleFilter)}},
        {"@vignette 0.2 0.8 0.5 0.5", {typeid(ZAVVignetteFilter)}},
        {"@colormul flt 1.1", {typeid(ZAVColorMulFilter)}},
        {"@colormul vec 1 1 0.9", {typeid(ZAVColorMulFilter)}},
        {"@colormul mat 1 0 0 0 1 0 0 0 1", {typeid(ZAVColorMulFilter)}},
        {"@selcolor red(10, 0, -20, 0) yellow(0,0,0,0) green(0,0,0,0) cyan(0,0,0,0) blue(0,0,0,0) "
         "magenta(0,0,0,0) white(0,0,0,0) gray(0,0,0,0) black(0,0,0,0)",
         {typeid(ZAVSelectiveColorFilter)}},
        // Blends and effects.
        {"@blend multiply tex.png 80", {typeid(ZAVBlendWithResourceFilter)}},
        {"@krblend overlay tex.png 60", {typeid(ZAVBlendKeepRatioFilter)}},
        {"@tileblend mix paper.jpg 100,4,4", {typeid(ZAVBlendTileFilter)}},
        {"@pixblend screen 255 0 0 255 60", {typeid(ZAVPixblendFilter)}},
        {"@vigblend mix 0 0 0 1 100 0.2 0.8 0.5 0.5", {typeid(ZAVBlendVignetteNoAlphaFilter)}},
        {"@vigblend colorbw 0 0 0 1 100 0.2 0.8 0.5 0.5 1", {typeid(ZAVBlendVignetteFilter)}},
        {"@vigblend hue 0 0 0 1 100 0.2 0.8 0.5 0.5 2", {typeid(ZAVBlendVignette2NoAlphaFilter)}},
        {"@vigblend sl 0 0 0 1 100 0.2 0.8 0.5 0.5 3", {typeid(ZAVBlendVignette2Filter)}},
        {"@selfblend hardlight 70", {typeid(ZAVBlendWithSelfFilter)}},
        {"@style crosshatch 0.03, 0.003", {typeid(ZAVCrosshatchFilter)}},
        {"@style edge 1, 2", {typeid(ZAVEdgeSobelFilter)}},
        {"@style emboss 1, 2, 2.3", {typeid(ZAVEmbossFilter)}},
        {"@style halftone 4", {typeid(ZAVHalftoneFilter)}},
        {"@style haze 0.2, 0, 1, 1, 1", {typeid(ZAVHazeFilter)}},
        {"@style polkadot 0.9", {typeid(ZAVPolkaDotFilter)}},
        {"@style sketch 1", {typeid(ZAVSketchFilter)}},
        {"@style max", {typeid(ZAVMaxValueFilter3x3)}},
        {"@style min", {typeid(ZAVMinValueFilter3x3)}},
        {"@style cm map.png 8 8 4 4", {typeid(ZAVColorMappingFilterBuffered_Area)}},
        {"@style colorMapping map.png 4 2 2 2", {typeid(ZAVColorMappingFilterBuffered_Area)}},
        {"@beautify bilateral 10, 4, 2", {typeid(ZAVBilateralWrapperFilter)}},
        {"@beautify face 0.8 720 1280", {typeid(ZAVBeautifyFilter)}},
        {"@bloom 2, 0.5, 1, 4, 6", {typeid(ZAVBloomFilter)}},
        {"@clarity 1, 4, 6", {typeid(ZAVClarityFilter)}},
        {"@blur lerp 0.5", {typeid(ZAVLerpblurFilter)}},
        {"@blur lerp 0.5, 0.7", {typeid(ZAVLerpblurFilter)}},
        {"@dynamic wave 1, 20, 0.01, 0.5", {typeid(ZAVDynamicWaveFilter)}},
        {"@dynamic mf 3, 0", {typeid(ZAVMotionFlowFilter)}},
        {"@dynamic motionflow 2, 1", {typeid(ZAVMotionFlowFilter)}},
        {"@dynamic mf2 3, 0", {typeid(ZAVMotionFlow2Filter)}},
        {"@dynamic motionflow2 3, 0", {typeid(ZAVMotionFlow2Filter)}},
        {"@dynamic ss 16, 16", {typeid(ZAVSoulStuffFilter)}},
        {"@dynamic soulstuff 8, 8", {typeid(ZAVSoulStuffFilter)}},
        // Several steps in one look, in order.
        {"@pixblend mp 0.5 0.5 1 1 50 @style sketch 1 @dynamic ss 4 4",
         {typeid(ZAVPixblendFilter), typeid(ZAVSketchFilter), typeid(ZAVSoulStuffFilter)}},
    };
    return cases;
}

// One case per row, each in its own process, so the table runs in parallel.
class KeywordRow : public GLTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(KeywordRow, BuildsAndRenders) {
    const int w = 32, h = 24;
    // A gradient input, so effects that move or mix pixels have something to act on.
    const Pixels img = makeImage(w, h, [](int x, int y) { return std::array<int, 4>{x * 8, y * 10, 128, 255}; });
    const KeywordCase& c = keywordCases()[GetParam()];
    LogCapture log;
    auto effect = std::make_unique<ZAVMutipleEffectFilter>();
    effect->setTextureLoader(&fakeTextureLoader, nullptr);
    // The log is printed on failure because a refused rule says why only there.
    ASSERT_TRUE(effect->loadEffectString(c.rule)) << c.rule << "\n" << log.text();
    ASSERT_EQ(effect->filters().size(), c.classes.size()) << c.rule;
    for (size_t i = 0; i < c.classes.size(); ++i)
        EXPECT_EQ(std::type_index(typeid(*effect->filters()[i])), c.classes[i]) << c.rule << " step " << i;
    FilterRunner runner(img, w, h);
    // Ownership leaves the `unique_ptr` before `addFilter`, so the handler alone keeps the effect
    // and it is not deleted twice.
    ZAVMutipleEffectFilter* e = effect.release();
    runner.handler.addFilter(e);
    // The passes run at full, then half, then full intensity again, so a step must render
    // correctly after its intensity changes back.
    for (float intensity : {1.0f, 0.5f, 1.0f}) {
        e->setIntensity(intensity);
        // Each pass restarts from the source image, so the passes do not stack on one another.
        runner.handler.revertToSource(true);
        runner.handler.runFilters();
        runner.result();
    }
    // GL keeps error flags until they are read, so one check after all passes covers every draw.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.rule;
    // Any engine message fails the row, warnings included.
    EXPECT_TRUE(log.text().empty()) << c.rule << "\n" << log.text();
}

// Test names: the rule's keyword and sub-keyword, letters and digits only.
std::string rowName(const ::testing::TestParamInfo<size_t>& info) {
    // Keeps letters and digits up to the second space. "@adjust brightness 0.3" becomes
    // "adjustbrightness", and "@lomo 0.2, ..." becomes "lomo02"; the index prefix keeps rows with
    // the same words apart.
    const char* rule = keywordCases()[info.param].rule;
    std::string name;
    int words = 0;
    for (const char* p = rule; *p && words < 2; ++p) {
        if (*p == ' ') {
            ++words;
        } else if (std::isalnum(static_cast<unsigned char>(*p))) {
            name += *p;
        }
    }
    return std::to_string(info.param) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(KeywordTable, KeywordRow, ::testing::Range<size_t>(0, keywordCases().size()), rowName);

// The help the tools list comes from the keyword table: every keyword of the table is
// there, in its order, each with what its values are; and every word the cases above
// build with is listed with its help, its other spellings beside it.
TEST(KeywordHelp, EveryKeywordAndEveryWordThatBuildsHasItsValuesBesideIt) {
    const std::vector<ZAVKeywordHelp> help = ZAVDataParsingEngine::keywordHelp();
    // Twenty entries, the same count as the keywords the parser lookup accepts in the effect-rule
    // tests.
    ASSERT_EQ(help.size(), 20u);
    for (const ZAVKeywordHelp& k : help) {
        EXPECT_NE(ZAVDataParsingEngine::parserFor(k.keyword.c_str()), nullptr) << k.keyword;
        // Each keyword has either its own argument help or sub-keywords, never both and never
        // neither.
        EXPECT_NE(k.arguments.empty(), k.subKeywords.empty()) << k.keyword;
        for (const ZAVRuleWordHelp& sub : k.subKeywords) EXPECT_FALSE(sub.arguments.empty()) << sub.names[0];
    }
    // Finds a sub-keyword's help by any of its names, so "shadowhighlight" and "shl" reach the
    // same entry.
    auto wordHelp = [&](const std::string& keyword, const std::string& word) -> const ZAVRuleWordHelp* {
        for (const ZAVKeywordHelp& k : help)
            if (k.keyword == keyword)
                for (const ZAVRuleWordHelp& sub : k.subKeywords)
                    for (const std::string& n : sub.names)
                        if (n == word) return &sub;
        return nullptr;
    };
    for (const KeywordCase& c : keywordCases()) {
        std::istringstream words(c.rule);
        std::string keyword, word;
        words >> keyword >> word;
        // "@adjust" becomes "adjust"; for the other keywords the second word is a value, not a
        // sub-keyword.
        keyword.erase(0, 1);  // the "@"
        const bool takesSubKeyword = keyword == "adjust" || keyword == "style" || keyword == "beautify" ||
                                     keyword == "blur" || keyword == "dynamic";
        if (takesSubKeyword) {
            EXPECT_NE(wordHelp(keyword, word), nullptr) << c.rule;
        }
    }
    const ZAVRuleWordHelp* shl = wordHelp("adjust", "shl");
    ASSERT_NE(shl, nullptr);
    EXPECT_EQ(shl->names, (std::vector<std::string>{"shl", "shadowhighlight"}));
    // "@style mid" is refused in the blend tests, so a word that builds nothing gets no help
    // entry.
    EXPECT_EQ(wordHelp("style", "mid"), nullptr);  // builds nothing: not listed
}

}  // namespace
