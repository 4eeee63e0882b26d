#pragma once
// A view in a tree without a window system: frame, bounds, subviews.

#include <memory>
#include <string>
#include <vector>

#include "zavBitmapContext.h"

namespace platform {

inline bool operator==(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

class View : public std::enable_shared_from_this<View> {
public:
    virtual ~View() = default;

    const Rect& frame() const { return m_frame; }
    virtual void setFrame(const Rect& frame) { m_frame = frame; }
    Rect bounds() const { return Rect{0, 0, m_frame.width, m_frame.height}; }

    void addSubview(const std::shared_ptr<View>& view);
    const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
    View* superview() const { return m_superview; }
    // Leaves the superview's list of subviews.
    virtual void removeFromSuperview();

    bool clipsToBounds = false;

private:
    Rect m_frame;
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

private:
    int m_tag = 0;
};

}  // namespace platform
