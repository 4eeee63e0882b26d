// The editor's photo: a content view holding an image view, inside a scroll view that zooms it.

#include "editor/zavPhotoScrollView.h"

#include <algorithm>

namespace ZAV {

std::shared_ptr<PhotoContentView> PhotoContentView::initWithImage(const std::shared_ptr<platform::PlatformImage>& image) {
    auto view = std::make_shared<PhotoContentView>();
    const platform::Size size = image ? image->size() : platform::Size{};
    // The view takes the picture's size, or 0 x 0 without one; the editor then sets it to the
    // scroll view's bounds.
    view->setFrame(platform::Rect{0, 0, size.width, size.height});
    view->image = image;
    view->imageView = std::make_shared<platform::ImageView>(image);
    view->imageView->setFrame(view->bounds());
    view->imageView->userInteractionEnabled = true;
    view->addSubview(view->imageView);
    return view;
}

void PhotoContentView::layoutSubviews() {
    // Keeps the image view filling the content view when layout runs after a resize.
    if (imageView) imageView->setFrame(bounds());
}

double PhotoScrollView::zoomScaleToBound() const {
    if (!photoContentView) return 1.0;
    const platform::Rect own = bounds(), content = photoContentView->bounds();
    if (!(content.width > 0) || !(content.height > 0)) return 1.0;
    // Takes the larger ratio of the two axes, so that both are covered. Example: bounds of 360.9 x
    // 259.5 over content of 340 x 226.7 give max(1.06, 1.14) = 1.14. No content, or empty content,
    // gives 1.
    return std::max(own.width / content.width, own.height / content.height);
}

}  // namespace ZAV
