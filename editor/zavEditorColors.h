#pragma once
// The editor's colours.

#include "platform/ui/zavView.h"

namespace ZAV {

// Black at 60 %: the masks around the crop.
inline platform::Color maskColor() { return platform::Color::white(0.0, 0.6); }
// Opaque white: the crop border, its grid lines and its corner bars.
inline platform::Color cropLineColor() { return platform::Color::white(1.0, 1.0); }

}  // namespace ZAV
