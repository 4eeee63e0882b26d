#pragma once
// Helpers of the adjustment, curve and colour parsers (the parsers themselves
// are static members of ZAVDataParsingEngine).

#include <cstddef>
#include <vector>

#include "zavCurveMath.h"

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

}  // namespace ZAV
