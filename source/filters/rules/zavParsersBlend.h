#pragma once
// The builders of the blend keywords that the keyword table (zavDataParsingEngine.cpp)
// names, and the sub-keyword tables of the effects.

#include <span>

#include "source/filters/rules/zavRuleRows.h"

namespace ZAV {

// blend, krblend and tileblend: mode, texture, intensity (and the tile's columns and rows).
ZAVImageFilterInterfaceAbstract* zavBuildBlend(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr);
ZAVImageFilterInterfaceAbstract* zavBuildKeepRatioBlend(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr);
ZAVImageFilterInterfaceAbstract* zavBuildTileBlend(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr);
// pixblend and vigblend: mode, colour, intensity (and the vignette with its kind).
ZAVImageFilterInterfaceAbstract* zavBuildPixblend(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr);
ZAVImageFilterInterfaceAbstract* zavBuildVignetteBlend(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr);

// The sub-keywords of style, beautify, blur and dynamic.
std::span<const ZAVRuleRow> zavStyleWords();
std::span<const ZAVRuleRow> zavBeautifyWords();
std::span<const ZAVRuleRow> zavBlurWords();
std::span<const ZAVRuleRow> zavDynamicWords();

}  // namespace ZAV
