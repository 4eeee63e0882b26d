#pragma once
// A scroll view: the content offset is its bounds origin; a delegate names the
// view that zooms, whose transform becomes the zoom scale (its frame stays at
// the content origin, and the content size follows it). One touch pans, two
// pinch; a pinch's end is reported to the delegate.

#include <memory>

#include "platform/ui/zavTouch.h"
#include "platform/ui/zavView.h"

namespace platform {

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual View* viewForZoomingInScrollView(ScrollView& scrollView) = 0;
    virtual void scrollViewDidEndZooming(ScrollView& scrollView, View* view, double scale) {
        (void)scrollView, (void)view, (void)scale;
    }
};

class ScrollView : public View {
public:
    Point contentOffset() const { return Point{bounds().x, bounds().y}; }
    void setContentOffset(const Point& offset);
    Size contentSize() const { return m_contentSize; }
    void setContentSize(const Size& size) { m_contentSize = size; }

    // The zooming view's scale (its transform), or the last one set.
    double zoomScale() const;
    // Clamped to the zoom range; zooms about the visible centre and keeps the
    // offset within the content.
    void setZoomScale(double scale);
    double minimumZoomScale() const { return m_minimumZoomScale; }
    double maximumZoomScale() const { return m_maximumZoomScale; }
    void setMinimumZoomScale(double s) { m_minimumZoomScale = s; }
    void setMaximumZoomScale(double s) { m_maximumZoomScale = s; }

    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<ScrollViewDelegate> delegate() const { return m_delegate.lock(); }

    bool bounces = true;
    bool alwaysBounceVertical = false;
    bool alwaysBounceHorizontal = false;
    bool showsIndicators = true;

    // The scroll view takes the touches over its content (its pan and pinch).
    View* hitTest(const Point& p) override { return View::hitTest(p) ? this : nullptr; }

    void touchesBegan(const std::vector<Touch*>& touches) override;
    void touchesMoved(const std::vector<Touch*>& touches) override;
    void touchesEnded(const std::vector<Touch*>& touches) override;
    void touchesCancelled(const std::vector<Touch*>& touches) override;

private:
    View* zoomView();
    void clampOffset();
    Size m_contentSize;
    double m_zoomScale = 1.0;
    double m_minimumZoomScale = 1.0;
    double m_maximumZoomScale = 1.0;
    std::weak_ptr<ScrollViewDelegate> m_delegate;
    bool m_pinching = false;
};

}  // namespace platform
