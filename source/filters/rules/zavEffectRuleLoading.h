#pragma once
// Looks read with the rule language: the effect filter a rule builds. (The effect
// filter's own reading of a rule, ZAVMutipleEffectFilter::loadEffectString, is defined
// beside this, in zavEffectRuleLoading.cpp.)

#include <memory>

#include "source/filters/zavMutipleEffectFilter.h"

namespace ZAV {

// A look: the effect filter the rule builds, loading the textures it names through
// loader (given loaderArg), at the intensity. Null when the rule builds no filter (the
// rule's messages are in the error frame). Needs a current context.
std::unique_ptr<ZAVMutipleEffectFilter> zavBuildEffectFilter(const char* rule, ZAVTextureLoadFun loader,
                                                             void* loaderArg, float intensity);
// The same from a rule already tokenized.
std::unique_ptr<ZAVMutipleEffectFilter> zavBuildEffectFilter(const ZAVEffectRule& rule, ZAVTextureLoadFun loader,
                                                             void* loaderArg, float intensity);

}  // namespace ZAV
