// Timed view animations without a display: the block's final values apply at once; the completion is posted
// to the main loop after the duration (on its clock), with true for finished.

#include "platform/ui/zavViewAnimation.h"

#include "platform/dispatch/zavMainLoop.h"

namespace platform {

void animateViews(double duration, const std::function<void()>& changes, std::function<void(bool)> completion) {
    if (changes) changes();
    if (!completion) return;
    MainLoop::main().postAfter(duration > 0 ? duration : 0.0, [completion = std::move(completion)] { completion(true); });
}

}  // namespace platform
