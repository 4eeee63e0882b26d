#pragma once
// The builders of the adjustment, curve and colour keywords that the keyword table
// (zavDataParsingEngine.cpp) names, the sub-keyword table of adjust, and the reading
// of curve points.

#include <cstddef>
#include <span>
#include <vector>

#include "source/filters/zavCurveMath.h"
#include "source/filters/rules/zavRuleRows.h"

namespace ZAV {

// Reads the points "(x, y)" found in the first `length` characters of the text
// (x and y as "%d%*c%d", stored as x / 255 and y / 255) and appends them to the list.
void parseCurvePoints(std::vector<ZAVCurvePoint>& points, const char* text, size_t length);

// Channel groups of curve rules: R, G, B, and RGB (r followed by g and b, any case).
enum class ZAVCurveGroupChannel { kRGB = 0, kR = 1, kG = 2, kB = 3 };

struct ZAVCurveGroup {
    ZAVCurveGroupChannel channel;
    std::vector<ZAVCurvePoint> points;
};

// Walks the text up to "@" or its end and returns its channel groups in order;
// each group's points run up to the next "@", R, G or B (either case).
std::vector<ZAVCurveGroup> zavReadCurveGroups(const char* text);

// The builders of curve, lomo, cvlomo, colormul and selcolor (curve, colormul and selcolor
// read the value text themselves; lomo and cvlomo take the values of their row, cvlomo
// then reads its curve groups from the text).
ZAVImageFilterInterfaceAbstract* zavBuildCurve(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr);
ZAVImageFilterInterfaceAbstract* zavBuildLomo(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr);
ZAVImageFilterInterfaceAbstract* zavBuildLomoWithCurve(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr);
ZAVImageFilterInterfaceAbstract* zavBuildColorMul(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr);
ZAVImageFilterInterfaceAbstract* zavBuildSelectiveColor(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr);

// Where the lomo values begin: at the first decimal digit, so that a sign or point in front
// of the first value is skipped with what comes before it.
const char* zavLomoValuesStart(const char* text);

// The sub-keywords of adjust.
std::span<const ZAVRuleRow> zavAdjustWords();

}  // namespace ZAV
