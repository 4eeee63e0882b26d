#pragma once
// Touches and the dispatcher that stands in for the window: a touch sequence
// that begins is hit-tested from the root view; its later phases go to the same
// view. Locations are kept in the root view's coordinates.

#include <memory>
#include <vector>

#include "platform/ui/zavView.h"

namespace platform {

enum class TouchPhase { Began, Moved, Ended, Cancelled };

class Touch {
public:
    TouchPhase phase = TouchPhase::Began;
    Point rootLocation;           // in the root view's coordinates
    Point previousRootLocation;
    View* root = nullptr;
    View* view = nullptr;  // the view the touch was delivered to

    // The location in the view's bounds coordinates (null: the root's).
    Point locationInView(const View* in) const;
    Point previousLocationInView(const View* in) const;
};

class TouchDispatcher {
public:
    explicit TouchDispatcher(std::shared_ptr<View> root) : m_root(std::move(root)) {}

    // One event with every touch of the sequence at these root points (their
    // count is fixed from began to ended). Returns false when began hit nothing
    // or a later phase comes without a began.
    bool dispatch(TouchPhase phase, const std::vector<Point>& rootPoints);
    View* target() const { return m_target.get(); }

private:
    std::shared_ptr<View> m_root;
    std::shared_ptr<View> m_target;
    std::vector<Touch> m_touches;
};

}  // namespace platform
