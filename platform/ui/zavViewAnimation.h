#pragma once
// Timed view animations without a display: the block's final values apply at
// once; the completion is posted to the main loop after the duration (on its
// clock), with true for finished.

#include <functional>

namespace platform {

void animateViews(double duration, const std::function<void()>& changes,
                  std::function<void(bool finished)> completion = nullptr);

}  // namespace platform
