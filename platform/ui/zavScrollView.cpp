// A scroll view: the content offset is its bounds origin; a delegate names the view that zooms, whose
// transform becomes the zoom scale (its frame stays at the content origin, and the content size follows it).

#include "platform/ui/zavScrollView.h"

#include <algorithm>
#include <cmath>

namespace platform {

// The content offset is the bounds origin; setBounds rebuilds the frame around the unchanged
// centre, so the view stays put while its content shifts, and layout runs only when the size
// changes.
void ScrollView::setContentOffset(const Point& offset) {
    Rect b = bounds();
    b.x = offset.x;
    b.y = offset.y;
    setBounds(b);
}

View* ScrollView::zoomView() {
    auto d = delegate();
    return d ? d->viewForZoomingInScrollView(*this) : nullptr;
}

// The length of the transform's first column, so a rotation does not change it: makeScale(2, 2)
// gives a = 2, b = 0, so 2. With no zooming view the last scale set is returned.
double ScrollView::zoomScale() const {
    View* view = const_cast<ScrollView*>(this)->zoomView();
    if (!view) return m_zoomScale;
    const AffineTransform& t = view->transform();
    return std::sqrt(t.a * t.a + t.b * t.b);
}

// Keeps the offset within 0 to content minus bounds; when the content is smaller than the bounds,
// the max with 0 wins. Content 300 wide, bounds 200, offset 150 gives 100.
void ScrollView::clampOffset() {
    const Rect b = bounds();
    Point o = contentOffset();
    o.x = std::max(0.0, std::min(o.x, m_contentSize.width - b.width));
    o.y = std::max(0.0, std::min(o.y, m_contentSize.height - b.height));
    setContentOffset(o);
}

void ScrollView::setZoomScale(double scale) {
    View* view = zoomView();
    if (!view || !std::isfinite(scale) || !(scale > 0)) return;
    // std::clamp needs its low bound no higher than its high one, so an inverted range collapses
    // to the minimum.
    scale = std::clamp(scale, m_minimumZoomScale, std::max(m_minimumZoomScale, m_maximumZoomScale));
    const double current = zoomScale();
    // Guards the division below against a zero scale.
    const double old = current > 0 ? current : 1.0;
    const Rect b = bounds();
    const Point centre{b.x + b.width / 2, b.y + b.height / 2};
    const Rect vb = view->bounds();
    view->setTransform(AffineTransform::makeScale(scale, scale));
    // Centring on half the scaled size keeps the zooming view's frame at the content origin.
    view->setCenter(Point{vb.width * scale / 2, vb.height * scale / 2});
    m_zoomScale = scale;
    m_contentSize = Size{vb.width * scale, vb.height * scale};
    // Keeps the visible centre on the same content point: bounds 200 by 200 at offset 0 (centre
    // 100), old scale 1, new 2, gives centre 200 and offset 100.
    setContentOffset(Point{centre.x * scale / old - b.width / 2, centre.y * scale / old - b.height / 2});
    clampOffset();
}

static double distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

void ScrollView::touchesBegan(const std::vector<Touch*>& touches) { m_pinching = touches.size() == 2; }

void ScrollView::touchesMoved(const std::vector<Touch*>& touches) {
    if (touches.size() == 1) {
        // Content moves with the finger (in the superview's space, undoing this view's transform).
        const Point now = touches[0]->locationInView(superview()), before = touches[0]->previousLocationInView(superview());
        // Both points pass through the same bounds origin and transform, so their difference is
        // the finger's move in content units.
        const Point a = pointFromSuperview(now), b = pointFromSuperview(before);
        const Point o = contentOffset();
        setContentOffset(Point{o.x - (a.x - b.x), o.y - (a.y - b.y)});
    } else if (touches.size() == 2) {
        const double before = distance(touches[0]->previousLocationInView(this), touches[1]->previousLocationInView(this));
        const double now = distance(touches[0]->locationInView(this), touches[1]->locationInView(this));
        // Scales by the ratio of finger spreads: 100 to 120 at scale 1.5 asks for 1.8. A zero
        // spread is skipped.
        if (before > 0 && now > 0) setZoomScale(zoomScale() * now / before);
    }
}

void ScrollView::touchesEnded(const std::vector<Touch*>& touches) {
    (void)touches;
    // The delegate hears the scale after this clamp, and only for a sequence that began with two
    // touches.
    clampOffset();  // springs back inside the content
    if (m_pinching) {
        m_pinching = false;
        if (auto d = delegate()) d->scrollViewDidEndZooming(*this, zoomView(), zoomScale());
    }
}

void ScrollView::touchesCancelled(const std::vector<Touch*>& touches) { touchesEnded(touches); }

}  // namespace platform
