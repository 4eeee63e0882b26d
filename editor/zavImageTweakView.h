#pragma once
// The crop and rotate editor: the photo in a zoomable, pannable scroll view, a
// crop rectangle over it with darkened masks around, rotation by any angle with
// the crop kept covered, an optional aspect ratio, and the final cropped and
// rotated picture at the photo's full width.

#include <memory>

#include "editor/zavCropView.h"
#include "editor/zavPhotoScrollView.h"

namespace ZAV {

class ImageTweakView : public platform::View, public platform::ScrollViewDelegate, public CropViewDelegate {
public:
    static constexpr double kCanvasMargin = 60.0;
    static constexpr double kCropBand = 16.0;

    // Null for a frame of 60 points or less on either side, or an empty picture.
    static std::shared_ptr<ImageTweakView> initWithFrame(const platform::Rect& frame,
                                                         const std::shared_ptr<platform::PlatformImage>& image,
                                                         double maxRotationAngle = 0.5);
    // Ignored (false) for a frame that init would refuse.
    bool updateFrame(const platform::Rect& frame);

    platform::View* hitTest(const platform::Point& p) override;

    platform::View* viewForZoomingInScrollView(platform::ScrollView& scrollView) override;
    void scrollViewDidEndZooming(platform::ScrollView& scrollView, platform::View* view, double scale) override;
    void cropMoved(CropView& cropView) override;
    void cropEnded(CropView& cropView) override;

    void updateMasks(bool animate);
    void checkScrollViewContentOffset();
    // A non-finite ratio means free aspect.
    void setRatio(float ratio);
    void setRotation(double radians);
    void reset();

    platform::Point photoTranslation() const;
    // The image's raster drawn upright (every orientation) at size, with the interpolation.
    static std::shared_ptr<const platform::Raster> newScaledImage(const platform::Raster& image,
                                                                 platform::ImageOrientation orientation,
                                                                 platform::Size size,
                                                                 platform::InterpolationQuality quality);
    static std::shared_ptr<const platform::Raster> newTransformedImage(
        const platform::AffineTransform& transform, const platform::Raster& sourceImage, platform::Size sourceSize,
        platform::ImageOrientation sourceOrientation, double outputWidth, platform::Size cropSize,
        platform::Size imageViewSize);
    // Null when the bitmap cannot be made, or when it would take more than the
    // decoding budget (platform::maxDecodedImageBytes).
    std::shared_ptr<platform::PlatformImage> resultImage() const;
    // The same drawn from another picture of the photo's size and orientation (its colours
    // made opaque, say), where the photo would be.
    std::shared_ptr<platform::PlatformImage> resultImage(const platform::PlatformImage& picture) const;
    // The size in pixels of what resultImage draws: the photo's width, and the
    // height that the crop's shape gives it (0 x 0 without a photo or a crop).
    platform::Size resultPixelSize() const;

    // The rotated cover of a size: the box around it turned by the current angle.
    platform::Size rotatedCover(platform::Size size) const;

    std::shared_ptr<PhotoScrollView> scrollView;
    std::shared_ptr<CropView> cropView;
    std::shared_ptr<PhotoContentView> photoContentView() const { return scrollView ? scrollView->photoContentView : nullptr; }
    std::shared_ptr<platform::PlatformImage> image;
    platform::Size originalSize;
    platform::Point centerPoint;
    double angle = 0.0;
    std::shared_ptr<platform::View> topMask, leftMask, bottomMask, rightMask;
    platform::Size maximumCanvasSize;
    double centerY = 0.0;
    platform::Point originalPoint;
    double maxRotationAngle = 0.5;
    bool manualZoomed = false;

private:
    static bool usable(const platform::Rect& frame, const std::shared_ptr<platform::PlatformImage>& image);
    void computeCanvas(const platform::Rect& frame);
};

// A snapshot of the editor's geometry.
class ImageTweak {
public:
    static ImageTweak initWith(const ImageTweakView& view);
    void copyTo(ImageTweakView& view) const;

    double angle = 0.0;
    platform::Rect scrollViewFrame, scrollViewBounds;
    platform::Point scrollViewContentOffset;
    platform::Size scrollViewContentSize;
    platform::AffineTransform scrollViewTransform;
    platform::Rect contentViewFrame, contentViewBounds;
    platform::AffineTransform contentViewTransform;
    platform::Rect cropViewFrame;
};

}  // namespace ZAV
