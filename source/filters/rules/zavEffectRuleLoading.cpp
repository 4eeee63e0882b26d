// The effect filter reading a look: the rule's steps, each dispatched by the keyword table, become its
// filters. The rest of the effect filter (running and mixing its filters) is in zavMutipleEffectFilter.cpp,
// which knows nothing of the rule language.

#include <memory>

#include "source/filters/rules/zavEffectRuleLoading.h"
#include "source/filters/rules/zavDataParsingEngine.h"
#include "source/filters/rules/zavEffectRuleTokenizer.h"
#include "source/common/zavLog.h"
#include "source/filters/zavMutipleEffectFilter.h"

namespace ZAV {

bool ZAVMutipleEffectFilter::loadEffectString(const char* text) { return loadEffectRule(zavReadEffectRule(text)); }

bool ZAVMutipleEffectFilter::loadEffectRule(const ZAVEffectRule& rule) {
    const ZAVEffectRuleTokens& tokens = rule.tokens;
    const char* text = rule.text.c_str();
    if (tokens.refused) return false;
    m_unpack = false;
    if (tokens.hasDirective && tokens.directive == "unpack") {
        m_unpack = true;
    } else if (!initMixer()) {
        return false;
    }
    for (const ZAVEffectRuleStep& step : tokens.steps)
        ZAVDataParsingEngine::dispatch(step.keyword.c_str(), text + step.argsOffset, this);
    if (!m_filters.empty()) {
        if (!m_unpack) buildPasses();
        return true;
    }
    ZAV_LOG_ERROR("特效指令 \"%s\" 无法生成任何特效!", ZAV_ECHO(text));
    return false;
}

std::unique_ptr<ZAVMutipleEffectFilter> zavBuildEffectFilter(const char* rule, ZAVTextureLoadFun loader,
                                                             void* loaderArg, float intensity) {
    return zavBuildEffectFilter(zavReadEffectRule(rule), loader, loaderArg, intensity);
}

std::unique_ptr<ZAVMutipleEffectFilter> zavBuildEffectFilter(const ZAVEffectRule& rule, ZAVTextureLoadFun loader,
                                                             void* loaderArg, float intensity) {
    auto filter = std::make_unique<ZAVMutipleEffectFilter>();
    filter->setTextureLoader(loader, loaderArg);
    if (!filter->loadEffectRule(rule)) return nullptr;
    filter->setIntensity(intensity);
    return filter;
}

}  // namespace ZAV
