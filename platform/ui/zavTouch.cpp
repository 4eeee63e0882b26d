// Touches and the dispatcher that stands in for the window: a touch sequence that begins is hit-tested from
// the root view; its later phases go to the same view.

#include "platform/ui/zavTouch.h"

namespace platform {

// The root (or null) takes the stored point as is; any other view converts it down through each of
// its ancestors.
Point Touch::locationInView(const View* in) const {
    if (!in || in == root) return rootLocation;
    return in->convertPointFromView(rootLocation, nullptr);
}

Point Touch::previousLocationInView(const View* in) const {
    if (!in || in == root) return previousRootLocation;
    return in->convertPointFromView(previousRootLocation, nullptr);
}

// Only the first point is hit-tested; every touch of the sequence goes to that view. Began
// rebuilds the touches with previous equal to current, so a first move's delta is measured from
// the began points.
bool TouchDispatcher::dispatch(TouchPhase phase, const std::vector<Point>& rootPoints) {
    if (rootPoints.empty()) return false;
    if (phase == TouchPhase::Began) {
        View* hit = m_root->hitTest(rootPoints[0]);
        if (!hit) {
            m_target.reset();
            return false;
        }
        m_target = hit->shared_from_this();
        m_touches.assign(rootPoints.size(), Touch{});
        for (size_t i = 0; i < rootPoints.size(); ++i)
            m_touches[i].previousRootLocation = m_touches[i].rootLocation = rootPoints[i];
    } else if (!m_target || m_touches.size() != rootPoints.size()) {
        return false;
    }
    std::vector<Touch*> list;
    for (size_t i = 0; i < m_touches.size(); ++i) {
        Touch& t = m_touches[i];
        // The previous location advances only on later phases.
        if (phase != TouchPhase::Began) t.previousRootLocation = t.rootLocation;
        t.rootLocation = rootPoints[i];
        t.phase = phase;
        t.root = m_root.get();
        t.view = m_target.get();
        list.push_back(&t);
    }
    // The local copy keeps the target alive while its handler runs.
    std::shared_ptr<View> target = m_target;
    switch (phase) {
        case TouchPhase::Began: target->touchesBegan(list); break;
        case TouchPhase::Moved: target->touchesMoved(list); break;
        case TouchPhase::Ended: target->touchesEnded(list); break;
        case TouchPhase::Cancelled: target->touchesCancelled(list); break;
    }
    // Clearing the target makes any further phase without a new began return false.
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) m_target.reset();
    return true;
}

}  // namespace platform
