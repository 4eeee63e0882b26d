// A view in a tree without a window system: frame, bounds, subviews.

#include "platform/ui/zavView.h"

#include <algorithm>
#include <cmath>

namespace platform {

// The bounding box of the bounds rectangle transformed about the centre: a 100 by 50 view rotated
// 90 degrees gets a 50 by 100 frame around the same centre.
Rect View::computeFrame() const {
    const double hw = m_bounds.width / 2, hh = m_bounds.height / 2;
    const Point corners[4] = {{-hw, -hh}, {hw, -hh}, {-hw, hh}, {hw, hh}};
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        const Point q = m_transform.apply(corners[i]);
        if (i == 0 || q.x < minX) minX = q.x;
        if (i == 0 || q.x > maxX) maxX = q.x;
        if (i == 0 || q.y < minY) minY = q.y;
        if (i == 0 || q.y > maxY) maxY = q.y;
    }
    // The transform's translation moves the box as well.
    return Rect{m_center.x + minX, m_center.y + minY, maxX - minX, maxY - minY};
}

Rect View::frame() const { return m_transform.isIdentity() ? m_frame : computeFrame(); }

// The centre comes from the frame. Under a pure scale, the bounds size is the frame size divided
// by the scale (frame 200 wide at a = 2 gives bounds 100); any other transform keeps the size and
// only moves the view. The bounds origin is left as it was.
void View::setFrame(const Rect& frame) {
    const double oldW = m_bounds.width, oldH = m_bounds.height;
    m_center = Point{frame.x + frame.width / 2, frame.y + frame.height / 2};
    double w = frame.width, h = frame.height;
    if (!m_transform.isIdentity() && m_transform.b == 0 && m_transform.c == 0 && m_transform.a != 0 &&
        m_transform.d != 0) {
        w /= std::fabs(m_transform.a);
        h /= std::fabs(m_transform.d);
    } else if (!m_transform.isIdentity()) {
        w = m_bounds.width, h = m_bounds.height;  // a rotated view keeps its size and moves
    }
    m_bounds.width = w;
    m_bounds.height = h;
    m_frame = m_transform.isIdentity() ? frame : computeFrame();
    boundsSizeChanged(oldW, oldH);
}

// The frame is rebuilt around the unchanged centre, so changing only the origin, as a scroll does,
// never moves the view.
void View::setBounds(const Rect& bounds) {
    const double oldW = m_bounds.width, oldH = m_bounds.height;
    m_bounds = bounds;
    m_frame = Rect{m_center.x - bounds.width / 2, m_center.y - bounds.height / 2, bounds.width, bounds.height};
    boundsSizeChanged(oldW, oldH);
}

void View::setCenter(const Point& center) {
    m_center = center;
    m_frame = Rect{center.x - m_bounds.width / 2, center.y - m_bounds.height / 2, m_bounds.width, m_bounds.height};
}

// The centre and bounds are kept; frame() computes the transformed box whenever the transform is
// not the identity.
void View::setTransform(const AffineTransform& transform) {
    m_transform = transform;
    m_frame = Rect{m_center.x - m_bounds.width / 2, m_center.y - m_bounds.height / 2, m_bounds.width,
                   m_bounds.height};
}

// Runs only on a real size change: each subview is resized first, then layoutSubviews runs.
void View::boundsSizeChanged(double oldWidth, double oldHeight) {
    const double dw = m_bounds.width - oldWidth, dh = m_bounds.height - oldHeight;
    if (dw == 0 && dh == 0) return;
    for (const auto& sub : m_subviews) sub->resizeWithSuperview(dw, dh);
    layoutSubviews();
}

// The size change is split evenly among the flexible parts; a flexible right or bottom margin
// takes its share by being left out. dw = 30 with flexible left margin and width moves x by 15 and
// widens by 15.
void View::resizeWithSuperview(double dw, double dh) {
    if (autoresizingMask == kAutoresizingNone) return;
    Rect f = frame();
    auto share = [](double delta, bool m0, bool size, bool m1, double& origin, double& length) {
        const int parts = int(m0) + int(size) + int(m1);
        if (parts == 0) return;
        const double each = delta / parts;
        if (m0) origin += each;
        if (size) length += each;
    };
    share(dw, autoresizingMask & kFlexibleLeftMargin, autoresizingMask & kFlexibleWidth,
          autoresizingMask & kFlexibleRightMargin, f.x, f.width);
    share(dh, autoresizingMask & kFlexibleTopMargin, autoresizingMask & kFlexibleHeight,
          autoresizingMask & kFlexibleBottomMargin, f.y, f.height);
    setFrame(f);
}

// Null and self are ignored; a view with a parent is detached first. The newest subview is last,
// so hitTest tries it first.
void View::addSubview(const std::shared_ptr<View>& view) {
    if (!view || view.get() == this) return;
    if (view->m_superview) view->removeFromSuperview();
    view->m_superview = this;
    m_subviews.push_back(view);
}

void View::removeFromSuperview() {
    View* parent = m_superview;
    if (!parent) return;
    // Holds a reference so the view survives its erasure from the parent's list.
    std::shared_ptr<View> keep = weak_from_this().lock();  // the parent's list may hold the last reference
    m_superview = nullptr;
    auto& list = parent->m_subviews;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const std::shared_ptr<View>& v) { return v.get() == this; }),
               list.end());
}

// Points are measured from the bounds centre (so the bounds origin acts as an offset),
// transformed, then placed at the centre.
Point View::pointToSuperview(const Point& p) const {
    const Point local{p.x - (m_bounds.x + m_bounds.width / 2), p.y - (m_bounds.y + m_bounds.height / 2)};
    const Point q = m_transform.apply(local);
    return Point{m_center.x + q.x, m_center.y + q.y};
}

Point View::pointFromSuperview(const Point& p) const {
    AffineTransform inverse;
    // A transform that cannot be inverted maps every point to the origin.
    if (!m_transform.invert(inverse)) return Point{};
    const Point q = inverse.apply(Point{p.x - m_center.x, p.y - m_center.y});
    return Point{q.x + m_bounds.x + m_bounds.width / 2, q.y + m_bounds.y + m_bounds.height / 2};
}

Point View::convertPointToView(const Point& p, const View* to) const {
    // Up to the root, then down to the target.
    Point q = p;
    // Climbs to the topmost ancestor; with no target, that ancestor's coordinates are returned.
    for (const View* v = this; v->m_superview; v = v->m_superview) q = v->pointToSuperview(q);
    if (!to) return q;
    return to->convertPointFromView(q, nullptr);
}

// Converts from the source up to its top, then down the chain from the top to this view.
Point View::convertPointFromView(const Point& p, const View* from) const {
    Point q = from ? from->convertPointToView(p, nullptr) : p;
    std::vector<const View*> chain;
    for (const View* v = this; v->m_superview; v = v->m_superview) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) q = (*it)->pointFromSuperview(q);
    return q;
}

// The box around the four converted corners, which can be larger than the rectangle under a
// rotation.
Rect View::convertRectToView(const Rect& r, const View* to) const {
    const Point corners[4] = {convertPointToView({r.x, r.y}, to), convertPointToView({r.x + r.width, r.y}, to),
                              convertPointToView({r.x, r.y + r.height}, to),
                              convertPointToView({r.x + r.width, r.y + r.height}, to)};
    double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const Point& c : corners) {
        minX = std::min(minX, c.x), maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y), maxY = std::max(maxY, c.y);
    }
    return Rect{minX, minY, maxX - minX, maxY - minY};
}

// Half-open: the right and bottom edges are outside.
bool View::pointInside(const Point& p) const {
    return p.x >= m_bounds.x && p.y >= m_bounds.y && p.x < m_bounds.x + m_bounds.width &&
           p.y < m_bounds.y + m_bounds.height;
}

// Hidden, non-interactive or nearly transparent views are skipped with their subtrees. Subviews
// are tried newest first, each with the point in its own coordinates, and this view answers when
// none claims it.
View* View::hitTest(const Point& p) {
    if (hidden || !userInteractionEnabled || alpha < 0.01 || !pointInside(p)) return nullptr;
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it)
        if (View* hit = (*it)->hitTest((*it)->pointFromSuperview(p))) return hit;
    return this;
}

// Unhandled phases pass up the superview chain to the nearest ancestor that overrides them.
void View::touchesBegan(const std::vector<Touch*>& touches) {
    if (m_superview) m_superview->touchesBegan(touches);
}

void View::touchesMoved(const std::vector<Touch*>& touches) {
    if (m_superview) m_superview->touchesMoved(touches);
}

void View::touchesEnded(const std::vector<Touch*>& touches) {
    if (m_superview) m_superview->touchesEnded(touches);
}

void View::touchesCancelled(const std::vector<Touch*>& touches) {
    if (m_superview) m_superview->touchesCancelled(touches);
}

}  // namespace platform
