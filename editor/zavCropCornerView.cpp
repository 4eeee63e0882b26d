// An L-shaped corner marker of the crop rectangle: a 22 x 22 box with a horizontal and a vertical bar that
// reach one point outside it, over the border.

#include "editor/zavCropCornerView.h"

#include "editor/zavEditorColors.h"

namespace ZAV {

std::shared_ptr<CropCornerView> CropCornerView::initWithCornerType(int type) {
    auto view = std::make_shared<CropCornerView>();
    view->m_type = type;
    view->setFrame(platform::Rect{0, 0, 22, 22});
    auto horizontal = std::make_shared<platform::View>();
    horizontal->setFrame(platform::Rect{0, 0, 22, 2});
    horizontal->backgroundColor = cropLineColor();
    auto vertical = std::make_shared<platform::View>();
    vertical->setFrame(platform::Rect{0, 0, 2, 22});
    vertical->backgroundColor = cropLineColor();
    switch (type) {
        case kUpperLeft: horizontal->setCenter({9, -1}), vertical->setCenter({-1, 9}); break;
        case kUpperRight: horizontal->setCenter({13, -1}), vertical->setCenter({23, 9}); break;
        case kLowerRight: horizontal->setCenter({13, 23}), vertical->setCenter({23, 13}); break;
        case kLowerLeft: horizontal->setCenter({9, 23}), vertical->setCenter({-1, 13}); break;
        default: break;
    }
    view->addSubview(horizontal);
    view->addSubview(vertical);
    return view;
}

}  // namespace ZAV
