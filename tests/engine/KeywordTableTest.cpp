// Every keyword and sub-keyword of the effect-rule language: each builds its
// filter classes and renders without a GL error or any engine message.

#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "zavBlendFilters.h"
#include "zavBlurFilters.h"
#include "zavColorMappingFilter.h"
#include "zavDynamicFilters.h"
#include "zavFilterRunner.h"
#include "zavMutipleEffectFilter.h"
#include "zavRuleTestSupport.h"
#include "zavStylizeFilters.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// Shares the GL setup of GLTest, so every case below runs with a current context in which
// glGetError and the shader calls are valid.
class KeywordTable : public GLTest {};

// One rule string paired with the exact classes its steps must build, listed in the order the
// steps appear in the rule.
struct KeywordCase {
    const char* rule;
    std::vector<std::type_index> classes;
};

// The table is built on the first call and the same vector is returned on every later call.
const std::vector<KeywordCase>& keywordCases() {
    static const std::vector<KeywordCase> cases = {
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

// Each rule is loaded, checked step by step against its expected classes, then rendered three
// times before the GL error state and the captured log are checked.
TEST_F(KeywordTable, EveryKeywordBuildsAndRenders) {
    const int w = 32, h = 24;
    // The gradient stays in byte range: x * 8 peaks at 248 for x = 31, and y * 10 peaks at 230 for
    // y = 23.
    const Pixels img = makeImage(w, h, [](int x, int y) { return std::array<int, 4>{x * 8, y * 10, 128, 255}; });
    for (const KeywordCase& c : keywordCases()) {
        // A fresh capture for each rule, so a message from one rule cannot fail the empty-log
        // check of the next.
        LogCapture log;
        auto effect = std::make_unique<ZAVMutipleEffectFilter>();
        // Rules that name images such as tex.png or map.png take their textures from
        // fakeTextureLoader rather than from files.
        effect->setTextureLoader(&fakeTextureLoader, nullptr);
        ASSERT_TRUE(effect->loadEffectString(c.rule)) << c.rule << "\n" << log.text();
        // The sizes must match before the loop below indexes filters() with the expected count.
        ASSERT_EQ(effect->filters().size(), c.classes.size()) << c.rule;
        // typeid on the dereferenced pointer yields the dynamic type, so each step must be exactly
        // the listed class and not just a base of it.
        for (size_t i = 0; i < c.classes.size(); ++i)
            EXPECT_EQ(std::type_index(typeid(*effect->filters()[i])), c.classes[i]) << c.rule << " step " << i;
        FilterRunner runner(img, w, h);
        // release() leaves the unique_ptr empty; the raw pointer is what the handler receives, and
        // the test keeps e only to change the intensity.
        ZAVMutipleEffectFilter* e = effect.release();
        runner.handler.addFilter(e);
        // Intensity goes down and back up, so each rule renders after its intensity changes in
        // both directions.
        for (float intensity : {1.0f, 0.5f, 1.0f}) {
            e->setIntensity(intensity);
            // Each pass restarts from the source image, so the three passes do not stack their
            // results.
            runner.handler.revertToSource(true);
            runner.handler.runFilters();
            runner.result();
        }
        // Checked once, after all passes and read-backs of this rule.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.rule;
        EXPECT_TRUE(log.text().empty()) << c.rule << "\n" << log.text();
    }
}

}  // namespace
