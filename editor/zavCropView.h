#pragma once
// The crop rectangle: a white border, four corner markers, a rule-of-thirds grid
// shown while dragging, and dragging of edges and corners within the superview
// with a minimum size of 60 points and an optional width-to-height ratio. Every
// move and the end of each drag go to the delegate.

#include <memory>
#include <vector>

#include "editor/zavCropCornerView.h"
#include "platform/ui/zavTouch.h"
#include "platform/ui/zavView.h"

namespace ZAV {

class CropView;

class CropViewDelegate {
public:
    virtual ~CropViewDelegate() = default;
    virtual void cropMoved(CropView& cropView) = 0;
    virtual void cropEnded(CropView& cropView) = 0;
};

class CropView : public platform::View {
public:
    // Grabbed edges.
    enum Edge { kTop = 1, kRight = 2, kBottom = 4, kLeft = 8 };
    static constexpr double kMinimumSize = 60.0;
    static constexpr double kEdgeMargin = 30.0;
    static constexpr double kGrabDistance = 16.0;

    static std::shared_ptr<CropView> initWithFrame(const platform::Rect& frame);

    void touchesBegan(const std::vector<platform::Touch*>& touches) override;
    void touchesMoved(const std::vector<platform::Touch*>& touches) override;
    void touchesEnded(const std::vector<platform::Touch*>& touches) override;
    void touchesCancelled(const std::vector<platform::Touch*>& touches) override;

    void updateCropLines(bool animate);
    void updateLines(const std::vector<std::shared_ptr<platform::View>>& lines, bool horizontal);
    void dismissCropLines();
    void showCropLines();
    static void dismissLines(const std::vector<std::shared_ptr<platform::View>>& lines);
    static void showLines(const std::vector<std::shared_ptr<platform::View>>& lines);
    void disableCorners();
    void enableCorners();

    // The touch location clamped 30 points inside the superview's size (an axis
    // narrower than 60 points gives 30).
    static platform::Point clampTouch(const platform::Point& p, const platform::Size& superviewSize);
    // The frame for a drag from prev, started at touch and now at p, with the grabbed edges and ratio.
    static platform::Rect dragFrame(const platform::Rect& prev, const platform::Point& touch, const platform::Point& p,
                                    int selected, float ratio);

    std::shared_ptr<CropCornerView> upperLeft, upperRight, lowerRight, lowerLeft;
    std::vector<std::shared_ptr<platform::View>> horizontalCropLines, verticalCropLines;
    std::vector<std::shared_ptr<CropCornerView>> cropCorners;
    platform::Point touch;
    platform::Rect prev;
    int selected = 0;
    float ratio = 0.0f;
    std::weak_ptr<CropViewDelegate> delegate;
    bool cropLinesDismissed = false;
    bool cropCornerEnabled = false;

private:
    platform::Size superviewSize() const;
    void dragEnded();
    unsigned m_fadeGeneration = 0;  // a fade completes only if nothing came after it
};

}  // namespace ZAV
