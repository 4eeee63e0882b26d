#pragma once
// A view in a tree without a window system: frame, bounds, subviews.

#include <memory>
#include <string>
#include <vector>

#include "platform/image/zavBitmapContext.h"
#include "platform/image/zavPlatformImage.h"

namespace platform {

inline bool operator==(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

class View;
class Touch;

struct Color {
    double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
    static Color white(double level, double alpha) { return {level, level, level, alpha}; }
    bool operator==(const Color&) const = default;
};

// Autoresizing: which margins and sizes follow a change of the superview's size.
enum AutoresizingMask : int {
    kAutoresizingNone = 0,
    kFlexibleLeftMargin = 1,
    kFlexibleWidth = 2,
    kFlexibleRightMargin = 4,
    kFlexibleTopMargin = 8,
    kFlexibleHeight = 16,
    kFlexibleBottomMargin = 32,
};

// A view in a tree without a window system. Its geometry is a centre (in the
// superview's coordinates), bounds (its own coordinate system: the origin is what
// its top-left corner shows) and a transform applied about the centre; the frame
// is the box around the transformed bounds. y points down.
class View : public std::enable_shared_from_this<View> {
public:
    virtual ~View() = default;

    Rect frame() const;
    // Centre and bounds size from the rectangle (with a scaling transform, the
    // bounds size is divided by the scale so that the frame is the rectangle).
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return m_bounds; }
    void setBounds(const Rect& bounds);
    Point center() const { return m_center; }
    void setCenter(const Point& center);
    const AffineTransform& transform() const { return m_transform; }
    void setTransform(const AffineTransform& transform);

    void addSubview(const std::shared_ptr<View>& view);
    const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
    View* superview() const { return m_superview; }
    // Leaves the superview's list of subviews.
    virtual void removeFromSuperview();

    // Points and rectangles between this view's bounds coordinates and another
    // view's (null: the root of this view's tree).
    Point convertPointToView(const Point& p, const View* to) const;
    Point convertPointFromView(const Point& p, const View* from) const;
    Rect convertRectToView(const Rect& r, const View* to) const;
    // This view's bounds point in its superview, and back.
    Point pointToSuperview(const Point& p) const;
    Point pointFromSuperview(const Point& p) const;

    // The deepest visible, interactive view under the point (bounds coordinates), or null.
    virtual View* hitTest(const Point& p);
    virtual bool pointInside(const Point& p) const;

    // Called after the bounds size changes.
    virtual void layoutSubviews() {}

    // Touches delivered by the dispatcher; a view that does not handle them passes
    // them on to its superview.
    virtual void touchesBegan(const std::vector<Touch*>& touches);
    virtual void touchesMoved(const std::vector<Touch*>& touches);
    virtual void touchesEnded(const std::vector<Touch*>& touches);
    virtual void touchesCancelled(const std::vector<Touch*>& touches);

    // Draws this view's own content (the renderer has drawn background and
    // border); the context is a cairo_t set up in bounds coordinates.
    virtual void drawContent(void* cairoContext) const { (void)cairoContext; }

    bool clipsToBounds = false;
    double alpha = 1.0;
    bool hidden = false;
    bool userInteractionEnabled = true;
    Color backgroundColor;  // clear by default
    Color borderColor{0, 0, 0, 1};
    double borderWidth = 0.0;
    int autoresizingMask = kAutoresizingNone;

private:
    void boundsSizeChanged(double oldWidth, double oldHeight);
    void resizeWithSuperview(double dw, double dh);
    Rect computeFrame() const;

    Rect m_frame;  // kept exactly as set while the transform is the identity
    Point m_center;
    Rect m_bounds;
    AffineTransform m_transform;
    std::vector<std::shared_ptr<View>> m_subviews;
    View* m_superview = nullptr;
};

// A view that the host places: it gets its tag and the host's lifecycle hooks.
class HostView : public View {
public:
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    // After each batch of property setters, with the names of the changed properties.
    virtual void didSetProps(const std::vector<std::string>& changed) { (void)changed; }
    // On every layout: the base stores the frame.
    virtual void hostSetFrame(const Rect& frame) { setFrame(frame); }

    // Whether what the view shows is up to date: Drawing until it has drawn a frame
    // since what it was last given to show (a source, a look); Failed, with why, when
    // it cannot show that. A view that draws nothing of its own is always Drawn.
    enum class DrawState { Drawing, Drawn, Failed };
    virtual DrawState drawState(std::string* why) const {
        (void)why;
        return DrawState::Drawn;
    }

    // Returns once the work that the view's commands started and that answers only by
    // events (a camera's photo being made, a recording being finished) has sent its answer:
    // the host asks before it goes, while the answers can still reach it. None by default.
    virtual void awaitEventAnswers() {}

private:
    int m_tag = 0;
};

}  // namespace platform
