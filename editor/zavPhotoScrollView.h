#pragma once
// The editor's photo: a content view holding an image view, inside a scroll
// view that zooms it.

#include <memory>

#include "platform/ui/zavImageView.h"
#include "platform/ui/zavScrollView.h"

namespace ZAV {

class PhotoContentView : public platform::View {
public:
    static std::shared_ptr<PhotoContentView> initWithImage(const std::shared_ptr<platform::PlatformImage>& image);
    void layoutSubviews() override;

    std::shared_ptr<platform::ImageView> imageView;
    std::shared_ptr<platform::PlatformImage> image;
};

class PhotoScrollView : public platform::ScrollView {
public:
    void setContentOffsetX(double x) { setContentOffset(platform::Point{x, contentOffset().y}); }
    void setContentOffsetY(double y) { setContentOffset(platform::Point{contentOffset().x, y}); }
    // The zoom at which the photo covers the scroll view.
    double zoomScaleToBound() const;

    std::shared_ptr<PhotoContentView> photoContentView;
};

}  // namespace ZAV
