// The crop rectangle: a white border, four corner markers, a rule-of-thirds grid shown while dragging, and
// dragging of edges and corners within the superview with a minimum size of 60 points and an optional width-
// to-height ratio.

#include "editor/zavCropView.h"

#include <algorithm>
#include <cmath>

#include "editor/zavEditorColors.h"
#include "platform/gl/zavGLView.h"
#include "platform/ui/zavViewAnimation.h"

namespace ZAV {

using platform::Point;
using platform::Rect;

// Builds the border, a thirds grid of two horizontal and two vertical lines, and the four corner
// markers. Each marker's center is 11 points in from both edges, half of its 22-point box, so the
// box sits inside the crop's corner. The autoresizing masks keep each marker pinned to its own
// edges when the frame is resized later.
std::shared_ptr<CropView> CropView::initWithFrame(const Rect& frame) {
    auto view = std::make_shared<CropView>();
    view->setFrame(frame);
    view->borderColor = cropLineColor();
    view->borderWidth = 1.0;
    for (int i = 0; i < 2; ++i) {
        auto line = std::make_shared<platform::View>();
        line->backgroundColor = cropLineColor();
        view->horizontalCropLines.push_back(line);
        view->addSubview(line);
    }
    for (int i = 0; i < 2; ++i) {
        auto line = std::make_shared<platform::View>();
        line->backgroundColor = cropLineColor();
        view->verticalCropLines.push_back(line);
        view->addSubview(line);
    }
    // Corners are placed from this first size only; later resizes move them through the masks set
    // below.
    const double W = frame.width, H = frame.height;
    view->upperLeft = CropCornerView::initWithCornerType(CropCornerView::kUpperLeft);
    view->upperLeft->setCenter({11, 11});
    view->upperLeft->autoresizingMask = platform::kAutoresizingNone;
    view->addSubview(view->upperLeft);
    view->upperRight = CropCornerView::initWithCornerType(CropCornerView::kUpperRight);
    view->upperRight->setCenter({W - 11, 11});
    view->upperRight->autoresizingMask = platform::kFlexibleLeftMargin;
    view->addSubview(view->upperRight);
    view->lowerRight = CropCornerView::initWithCornerType(CropCornerView::kLowerRight);
    view->lowerRight->setCenter({W - 11, H - 11});
    view->lowerRight->autoresizingMask = platform::kFlexibleLeftMargin | platform::kFlexibleTopMargin;
    view->addSubview(view->lowerRight);
    view->lowerLeft = CropCornerView::initWithCornerType(CropCornerView::kLowerLeft);
    view->lowerLeft->setCenter({11, H - 11});
    view->lowerLeft->autoresizingMask = platform::kFlexibleTopMargin;
    view->addSubview(view->lowerLeft);
    view->cropCorners = {view->upperLeft, view->upperRight, view->lowerLeft, view->lowerRight};
    view->cropCornerEnabled = true;
    return view;
}

// Without a superview this gives a zero size, which clampTouch turns into the margin point on both
// axes.
platform::Size CropView::superviewSize() const {
    if (!superview()) return platform::Size{};
    const Rect b = superview()->bounds();
    return platform::Size{b.width, b.height};
}

Point CropView::clampTouch(const Point& p, const platform::Size& size) {
    auto clampAxis = [](double v, double extent) {
        // max after min: an empty range (extent under 60) gives the lower bound.
        return std::max(kEdgeMargin, std::min(v, extent - kEdgeMargin));
    };
    return Point{clampAxis(p.x, size.width), clampAxis(p.y, size.height)};
}

// The new frame is always computed from the frame and touch at the start of the drag, not from the
// last move. Example with no ratio: prev {100,100,200,150}, touch (300,250), p (320,240), right
// and bottom grabbed. Then dx=20 and dy=-10, so h=140 and w=220 when both stay at or above
// kMinimumSize, and the result is {100,100,220,140}.
Rect CropView::dragFrame(const Rect& prev, const Point& touch, const Point& p, int selected, float ratio) {
    const double dx = p.x - touch.x, dy = p.y - touch.y;
    double h, w;
    // touchesBegan sets at most one of top and bottom, so only one branch applies. A grabbed edge
    // that would shrink the crop below the minimum holds it at kMinimumSize.
    if ((selected & kTop) && prev.height - dy >= kMinimumSize) h = prev.height - dy;
    else if ((selected & kBottom) && prev.height + dy >= kMinimumSize) h = prev.height + dy;
    else if (selected & (kTop | kBottom)) h = kMinimumSize;
    else h = prev.height;
    if ((selected & kLeft) && prev.width - dx >= kMinimumSize) w = prev.width - dx;
    else if ((selected & kRight) && prev.width + dx >= kMinimumSize) w = prev.width + dx;
    else if (selected & (kLeft | kRight)) w = kMinimumSize;
    else w = prev.width;
    // The ratio only shrinks the size. Width is capped at height times ratio, then height at width
    // over ratio. With ratio 2, w=220 and h=140: w stays 220 and h becomes 110.
    if (ratio > 0) {
        w = std::min(w, h * ratio);
        if (w / ratio < h) h = w / ratio;
    }
    // The edge opposite the grabbed one stays fixed. For a left grab with prev.x=100, width 200 to
    // 220, x becomes 80 and the right edge stays at 300. With no horizontal edge grabbed, the
    // width change is split evenly around the center.
    double x, y;
    if (selected & kLeft) x = prev.x - (w - prev.width);
    else if (selected & kRight) x = prev.x;
    else x = prev.x - (w - prev.width) / 2;
    if (selected & kTop) y = prev.y - (h - prev.height);
    else if (selected & kBottom) y = prev.y;
    else y = prev.y - (h - prev.height) / 2;
    return Rect{x, y, w, h};
}

// Records the clamped start point and the starting frame for dragFrame. Left is tested before
// right and top before bottom, so a very narrow crop grabs the left or top edge. Bits are OR-ed
// into selected, which relies on dragEnded clearing it. A touch away from every edge leaves
// selected at zero: the crop keeps its place and size unless the ratio reshapes it.
void CropView::touchesBegan(const std::vector<platform::Touch*>& touches) {
    if (!cropCornerEnabled || touches.size() != 1) return;
    // Brings the grid back while dragging.
    updateCropLines(false);
    const Rect f = frame();
    const Point p = clampTouch(touches[0]->locationInView(superview()), superviewSize());
    touch = p;
    prev = f;
    if (std::fabs(p.x - f.x) < kGrabDistance) selected |= kLeft;
    else if (std::fabs(p.x - (f.x + f.width)) < kGrabDistance) selected |= kRight;
    if (std::fabs(p.y - f.y) < kGrabDistance) selected |= kTop;
    else if (std::fabs(p.y - (f.y + f.height)) < kGrabDistance) selected |= kBottom;
}

void CropView::touchesMoved(const std::vector<platform::Touch*>& touches) {
    if (!cropCornerEnabled || touches.size() != 1) return;
    const Point p = clampTouch(touches[0]->locationInView(superview()), superviewSize());
    // The grid is relaid after the frame changes, since line positions depend on the new size.
    setFrame(dragFrame(prev, touch, p, selected, ratio));
    updateCropLines(false);
    if (auto d = delegate.lock()) d->cropMoved(*this);
}

// selected is cleared even when corners are disabled, so the next drag starts with no edges
// grabbed.
void CropView::dragEnded() {
    selected = 0;
    if (!cropCornerEnabled) return;
    if (auto d = delegate.lock()) d->cropEnded(*this);
}

void CropView::touchesEnded(const std::vector<platform::Touch*>&) { dragEnded(); }

// A cancelled drag ends like a lifted finger: the grabbed edges are let go and
// the crop settles.
void CropView::touchesCancelled(const std::vector<platform::Touch*>&) { dragEnded(); }

// Shows the lines only once a fade-out has completed and set the dismissed flag.
void CropView::updateCropLines(bool animate) {
    if (cropLinesDismissed) showCropLines();
    auto layout = [this] {
        updateLines(horizontalCropLines, true);
        updateLines(verticalCropLines, false);
    };
    if (animate) platform::animateViews(0.25, layout);
    else layout();
}

// n lines split the extent into n+1 equal parts: two lines over H=300 land at 100 and 200. A
// thickness of 1/s is one device pixel, for example 0.5 points at scale 2.
void CropView::updateLines(const std::vector<std::shared_ptr<platform::View>>& lines, bool horizontal) {
    const Rect f = frame();
    const double W = f.width, H = f.height;
    const double s = platform::mainScreenScale();
    const double n = double(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (horizontal) lines[i]->setFrame(Rect{0, H / (n + 1) * double(i + 1), W, 1 / s});
        else lines[i]->setFrame(Rect{W / (n + 1) * double(i + 1), 0, 1 / s, H});
    }
}

void CropView::dismissLines(const std::vector<std::shared_ptr<platform::View>>& lines) {
    for (const auto& l : lines) l->alpha = 0.0;
}

void CropView::showLines(const std::vector<std::shared_ptr<platform::View>>& lines) {
    for (const auto& l : lines) l->alpha = 1.0;
}

// The generation stamp lets only the latest fade mark the lines dismissed. A later show or dismiss
// makes this completion do nothing. The weak pointer lets the view be freed while the animation
// runs.
void CropView::dismissCropLines() {
    const unsigned generation = ++m_fadeGeneration;
    std::weak_ptr<CropView> weak = std::static_pointer_cast<CropView>(shared_from_this());
    platform::animateViews(
        0.2, [this] { dismissLines(horizontalCropLines), dismissLines(verticalCropLines); },
        [weak, generation](bool) {
            auto self = weak.lock();
            if (self && self->m_fadeGeneration == generation) self->cropLinesDismissed = true;
        });
}

void CropView::showCropLines() {
    // Bumping the generation stops a pending dismiss completion from setting the flag after the
    // lines are shown.
    ++m_fadeGeneration;
    cropLinesDismissed = false;
    platform::animateViews(0.2, [this] { showLines(horizontalCropLines), showLines(verticalCropLines); });
}

void CropView::disableCorners() {
    // The flag drops at once, so touches are ignored while the corners fade out.
    cropCornerEnabled = false;
    platform::animateViews(0.2, [this] {
        for (const auto& c : cropCorners) c->alpha = 0.0;
    });
}

void CropView::enableCorners() {
    cropCornerEnabled = true;
    platform::animateViews(0.2, [this] {
        for (const auto& c : cropCorners) c->alpha = 1.0;
    });
}

}  // namespace ZAV
