// The crop and rotate editor: the photo in a zoomable, pannable scroll view, a crop rectangle over it with
// darkened masks around, rotation by any angle with the crop kept covered, an optional aspect ratio, and the
// final cropped and rotated picture at the photo's full width.

#include "editor/zavImageTweakView.h"

#include <algorithm>
#include <cmath>

#include "editor/zavEditorColors.h"
#include "platform/image/zavImageIO.h"
#include "platform/ui/zavViewAnimation.h"

namespace ZAV {

using platform::AffineTransform;
using platform::Point;
using platform::Rect;
using platform::Size;

// Both sides must exceed the 60-point margin and be finite. The test is written as !(x > margin),
// so a NaN side is refused too. A null picture gives 0 x 0 and is refused.
bool ImageTweakView::usable(const Rect& frame, const std::shared_ptr<platform::PlatformImage>& image) {
    if (!(frame.width > kCanvasMargin) || !(frame.height > kCanvasMargin) || !std::isfinite(frame.width) ||
        !std::isfinite(frame.height))
        return false;
    const Size size = image ? image->size() : Size{};
    return size.width > 0 && size.height > 0;
}

// Fits the photo inside the frame less 60 points each way, scaling it down or up. Example: a 400 x
// 700 frame gives a 340 x 640 canvas; a 3000 x 2000 photo then has s = max(8.82, 3.13) = 8.82, so
// originalSize is 340 x 226.7.
void ImageTweakView::computeCanvas(const Rect& frame) {
    maximumCanvasSize = Size{frame.width - kCanvasMargin, frame.height - kCanvasMargin};
    const Size is = image->size();
    const double s = std::max(is.width / maximumCanvasSize.width, is.height / maximumCanvasSize.height);
    originalSize = Size{is.width / s, is.height / s};
    centerY = frame.height / 2;
}

// Gives the axis-aligned box around size turned by angle; the scroll view's bounds take this size
// so the turned photo still fills the crop. Example: 100 x 50 at 90° gives 50 x 100, and at 45°
// about 106 x 106.
Size ImageTweakView::rotatedCover(Size size) const {
    const double c = std::fabs(std::cos(angle)), s = std::fabs(std::sin(angle));
    return Size{c * size.width + s * size.height, s * size.width + c * size.height};
}

std::shared_ptr<ImageTweakView> ImageTweakView::initWithFrame(const Rect& frame,
                                                              const std::shared_ptr<platform::PlatformImage>& image,
                                                              double maxRotationAngle) {
    if (!usable(frame, image)) return nullptr;
    auto view = std::make_shared<ImageTweakView>();
    view->setFrame(frame);
    view->image = image;
    view->maxRotationAngle = maxRotationAngle;
    view->computeCanvas(frame);

    auto scroll = std::make_shared<PhotoScrollView>();
    // The scroll view starts at exactly the fitted photo's size, centred across the frame at
    // centerY.
    scroll->setFrame(Rect{0, 0, view->originalSize.width, view->originalSize.height});
    scroll->setCenter(Point{frame.width / 2, view->centerY});
    scroll->bounces = true;
    scroll->alwaysBounceHorizontal = scroll->alwaysBounceVertical = true;
    scroll->setDelegate(std::static_pointer_cast<platform::ScrollViewDelegate>(view));
    scroll->setMinimumZoomScale(1);
    scroll->setMaximumZoomScale(10);
    scroll->showsIndicators = false;
    // With clipping off, the photo shows beyond the scroll view's bounds, where the masks darken
    // it.
    scroll->clipsToBounds = false;
    scroll->setContentSize(Size{scroll->bounds().width, scroll->bounds().height});
    view->scrollView = scroll;
    view->addSubview(scroll);

    auto content = PhotoContentView::initWithImage(image);
    content->setFrame(scroll->bounds());
    content->userInteractionEnabled = true;
    scroll->photoContentView = content;
    scroll->addSubview(content);

    // The masks are added after the scroll view and before the crop view, so they lie over the
    // photo and under the crop border.
    for (auto* mask : {&view->topMask, &view->leftMask, &view->bottomMask, &view->rightMask}) {
        *mask = std::make_shared<platform::View>();
        (*mask)->backgroundColor = maskColor();
        view->addSubview(*mask);
    }

    // The crop starts over the whole fitted photo. originalPoint keeps this centre, and cropEnded
    // and reset bring crop and photo back to it.
    view->cropView = CropView::initWithFrame(scroll->frame());
    view->cropView->setCenter(scroll->center());
    view->cropView->delegate = std::static_pointer_cast<CropViewDelegate>(view);
    view->addSubview(view->cropView);

    view->originalPoint = scroll->center();
    view->cropView->updateCropLines(false);
    view->updateMasks(false);
    return view;
}

// Lays out the existing views for a new frame the way init does, keeping the picture; angle and
// the scroll view's transform are not changed here.
bool ImageTweakView::updateFrame(const Rect& frame) {
    if (!usable(frame, image)) return false;
    setFrame(frame);
    computeCanvas(frame);
    scrollView->setBounds(Rect{0, 0, originalSize.width, originalSize.height});
    scrollView->setCenter(Point{frame.width / 2, centerY});
    scrollView->setContentSize(originalSize);
    photoContentView()->setFrame(scrollView->bounds());
    cropView->setFrame(scrollView->frame());
    cropView->setCenter(scrollView->center());
    originalPoint = scrollView->center();
    cropView->updateCropLines(false);
    updateMasks(false);
    return true;
}

// Touches within 16 points either side of the crop's edge go to the crop view for dragging; every
// other point goes to the scroll view. Example: for a crop from x = 30 to 370, a touch at x = 40
// lies in the grown band (14 to 386) and outside the shrunk one (46 to 354), so it grabs the crop.
platform::View* ImageTweakView::hitTest(const Point& p) {
    const Rect c = cropView->frame();
    const bool inGrown = p.x >= c.x - kCropBand && p.x <= c.x + c.width + kCropBand && p.y >= c.y - kCropBand &&
                         p.y <= c.y + c.height + kCropBand;
    const bool inShrunk = p.x >= c.x + kCropBand && p.x <= c.x + c.width - kCropBand && p.y >= c.y + kCropBand &&
                          p.y <= c.y + c.height - kCropBand;
    if (inGrown && !inShrunk) return cropView.get();
    return scrollView.get();
}

platform::View* ImageTweakView::viewForZoomingInScrollView(platform::ScrollView&) { return photoContentView().get(); }

// Set after any pinch, so setRotation keeps the user's zoom instead of re-fitting it while the
// photo still overflows.
void ImageTweakView::scrollViewDidEndZooming(platform::ScrollView&, platform::View*, double) { manualZoomed = true; }

// The masks tile everything outside the crop as a pinwheel with no overlap: top reaches the crop's
// right edge, right reaches down to its bottom, bottom starts at its left edge, and left starts at
// its top. Example: in 400 x 700 with crop 30, 100, 340 x 500, top is 0, 0, 370 x 100 and right is
// 370, 0, 30 x 600.
void ImageTweakView::updateMasks(bool animate) {
    auto apply = [this] {
        const Rect c = cropView->frame();
        const double W = bounds().width, H = bounds().height;
        const double x = c.x, y = c.y, w = c.width, h = c.height;
        topMask->setFrame(Rect{0, 0, x + w, y});
        leftMask->setFrame(Rect{0, y, x, H - y});
        bottomMask->setFrame(Rect{x, y + h, W - x, H - (y + h)});
        rightMask->setFrame(Rect{x + w, 0, W - (x + w), y + h});
    };
    if (animate) platform::animateViews(0.25, apply);
    else apply();
}

// Clamps the offset into [0, content - bounds] on each axis. The lower clamp comes first, so where
// content is smaller than bounds the upper bound wins and the offset goes negative. Example:
// content 500 high, bounds 300 and offset 250 gives 200.
void ImageTweakView::checkScrollViewContentOffset() {
    const Size content = scrollView->contentSize();
    const Rect b = scrollView->bounds();
    Point o = scrollView->contentOffset();
    o.x = std::max(o.x, 0.0);
    o.y = std::max(o.y, 0.0);
    if (content.height - o.y <= b.height) o.y = content.height - b.height;
    if (content.width - o.x <= b.width) o.x = content.width - b.width;
    scrollView->setContentOffset(o);
}

// Keeps the scroll view under the crop while it is dragged. The scroll view is recentred on the
// crop and its bounds take the crop's rotated cover; the photo zooms up if it no longer fills that
// cover.
void ImageTweakView::cropMoved(CropView& crop) {
    updateMasks(false);
    const Point cc = crop.center(), sc = scrollView->center();
    const double dx = cc.x - sc.x, dy = cc.y - sc.y;
    // The crop's shift from the scroll view's centre, turned by minus angle into the rotated
    // scroll view's own axes.
    const double rx = std::cos(angle) * dx + std::sin(angle) * dy;
    const double ry = std::cos(angle) * dy - std::sin(angle) * dx;
    const Rect cf = crop.frame();
    const Size cover = rotatedCover(Size{cf.width, cf.height});
    const Point offset = scrollView->contentOffset();
    const Rect oldBounds = scrollView->bounds();
    // The content point at the visible centre, moved by that shift, becomes the centre of the new
    // bounds, so the photo under the crop stays put while the scroll view follows it.
    const Point v{offset.x + oldBounds.width / 2 + rx, offset.y + oldBounds.height / 2 + ry};
    scrollView->setBounds(Rect{v.x - cover.width / 2, v.y - cover.height / 2, cover.width, cover.height});
    scrollView->setCenter(cc);
    const Rect content = photoContentView()->frame();
    // A z above 1 means the cover outgrows the zoomed photo on some axis. Example: a cover 400
    // wide over content 340 wide zooms by 1.18.
    const double z = std::max(cover.width / content.width, cover.height / content.height);
    if (z > 1) scrollView->setZoomScale(scrollView->zoomScale() * z);
    checkScrollViewContentOffset();
}

// After a drag, the crop is scaled by s to fill the canvas in its own shape and moved back to
// originalPoint. The photo is zoomed by the same s, so the same part of it stays under the crop. A
// crop of zero size returns first, since s would divide by it.
void ImageTweakView::cropEnded(CropView& crop) {
    const Size F{bounds().width, bounds().height};
    const Rect cb = crop.bounds();
    if (!(cb.width > 0) || !(cb.height > 0)) return;
    // Example: a 400 x 700 view and a 200 x 100 crop give s = min(340 / 200, 640 / 100) = 1.7, so
    // the crop becomes 340 x 170.
    const double s = std::min((F.width - kCanvasMargin) / cb.width, (F.height - kCanvasMargin) / cb.height);
    const Rect cf = crop.frame();
    const double cw = cf.width * s, ch = cf.height * s;
    const Size cover = rotatedCover(Size{cw, ch});
    platform::animateViews(0.25, [&] {
        crop.setCenter(originalPoint);
        crop.setBounds(Rect{0, 0, cw, ch});
        const Point offset = scrollView->contentOffset();
        const Rect b = scrollView->bounds();
        const Point v{offset.x + b.width / 2, offset.y + b.height / 2};
        scrollView->setBounds(Rect{v.x - cover.width / 2, v.y - cover.height / 2, cover.width, cover.height});
        scrollView->setZoomScale(scrollView->zoomScale() * s);
        // The minimum zoom follows the new bounds, so a pinch cannot shrink the photo below
        // covering the crop.
        scrollView->setMinimumZoomScale(scrollView->zoomScaleToBound());
        scrollView->setCenter(originalPoint);
        crop.updateCropLines(false);
        updateMasks(false);
        checkScrollViewContentOffset();
    });
}

// A zero or negative ratio is stored and the crop is left as it is. A positive one fits the
// largest crop of that width-to-height shape in the fitted photo, around the same centre, and then
// cropMoved refits the photo.
void ImageTweakView::setRatio(float ratio) {
    if (!std::isfinite(ratio)) ratio = 0.0f;  // free aspect
    cropView->ratio = ratio;
    if (ratio <= 0) return;
    // Marked as zoomed, so a later setRotation keeps the zoom cropMoved may give unless the photo
    // stops overflowing.
    manualZoomed = true;
    cropView->updateCropLines(false);
    platform::animateViews(0.25, [&] {
        // Example: with originalSize 340 x 226.7, a ratio of 16/9 gives w = min(340, 403) = 340
        // and h = min(191.25, 226.7) = 191.25; a ratio of 1 gives 226.7 x 226.7.
        const double w = std::min(originalSize.width, originalSize.height * ratio);
        const double h = std::min(w / ratio, originalSize.height);
        cropView->setBounds(Rect{0, 0, w, h});
        cropMoved(*cropView);
        cropView->updateCropLines(false);
    });
}

// A non-finite angle is ignored. Otherwise the scroll view turns and its bounds become the crop's
// rotated cover around the same content point and centre. The zoom then re-fits to cover unless
// the user zoomed and the photo still overflows on both axes.
void ImageTweakView::setRotation(double radians) {
    if (!std::isfinite(radians)) return;
    updateMasks(false);
    angle = radians;
    scrollView->setTransform(AffineTransform::makeRotation(radians));
    const Rect cf = cropView->frame();
    // Example: a 340 x 226.7 crop at 0.1 radians has a cover of about 360.9 x 259.5.
    const Size cover = rotatedCover(Size{cf.width, cf.height});
    const Point centre = scrollView->center();
    const Point offset = scrollView->contentOffset();
    const Rect b = scrollView->bounds();
    const Point v{offset.x + b.width / 2, offset.y + b.height / 2};
    scrollView->setBounds(Rect{v.x - cover.width / 2, v.y - cover.height / 2, cover.width, cover.height});
    scrollView->setCenter(centre);
    const Size content = scrollView->contentSize();
    const Rect nb = scrollView->bounds();
    // A content-to-bounds ratio of 1 or less on an axis means the photo no longer reaches past the
    // turned box there, so the manual zoom is given up.
    if (!manualZoomed || content.width / nb.width <= 1 || content.height / nb.height <= 1) {
        scrollView->setZoomScale(scrollView->zoomScaleToBound());
        manualZoomed = false;
    }
    scrollView->setMinimumZoomScale(scrollView->zoomScaleToBound());
    checkScrollViewContentOffset();
}

// Animates back to the layout init gives: no turn, zoom 1, the crop over the whole photo, and free
// aspect. The transform is cleared first so the scroll view's frame read for the crop is the
// upright rectangle. The minimum zoom drops to 1 before the zoom is set, so the zoom is not held
// at the old minimum.
void ImageTweakView::reset() {
    platform::animateViews(0.25, [&] {
        angle = 0;
        manualZoomed = false;
        scrollView->setTransform(AffineTransform::identity());
        scrollView->setCenter(Point{bounds().width / 2, centerY});
        scrollView->setBounds(Rect{0, 0, originalSize.width, originalSize.height});
        scrollView->setMinimumZoomScale(1);
        scrollView->setZoomScale(1);
        cropView->setCenter(scrollView->center());
        cropView->setFrame(scrollView->frame());
        cropView->ratio = 0;
        cropView->updateCropLines(false);
        updateMasks(false);
    });
}

// Gives the photo's centre, with zoom, pan and turn, relative to the canvas centre at (width / 2,
// centerY). The converted rectangle may be the box around a turned photo, but that box shares the
// photo's centre.
Point ImageTweakView::photoTranslation() const {
    auto content = photoContentView();
    const Rect r = content->convertRectToView(content->bounds(), this);
    return Point{r.x + r.width / 2 - bounds().width / 2, r.y + r.height / 2 - centerY};
}

std::shared_ptr<const platform::Raster> ImageTweakView::newScaledImage(const platform::Raster& image,
                                                                      platform::ImageOrientation orientation, Size size,
                                                                      platform::InterpolationQuality quality) {
    // Every orientation, mirrored ones included, comes out upright.
    std::shared_ptr<const platform::Raster> shared(&image, [](const platform::Raster*) {});
    // The empty deleter leaves the raster owned by the caller.
    auto oriented = platform::PlatformImage::create(shared, 1.0, orientation);
    auto upright = oriented ? oriented->uprightRaster() : nullptr;
    if (!upright) return nullptr;
    // The size is truncated to whole pixels. Below 1, above 1e9 or NaN gives null, and an upright
    // raster already of that size is returned without redrawing.
    const double w = std::trunc(size.width), h = std::trunc(size.height);
    if (!(w >= 1) || !(h >= 1) || w > 1e9 || h > 1e9) return nullptr;
    if (int(w) == upright->width() && int(h) == upright->height()) return upright;
    auto ctx = platform::BitmapContext::create(int(w), int(h));
    if (!ctx) return nullptr;
    ctx->setInterpolationQuality(quality);
    ctx->drawImage(Rect{0, 0, w, h}, *upright);
    return ctx->makeImage();
}

namespace {

// The whole pixels of a result outputWidth wide in the crop's shape; 0 x 0 when
// there are none (or too many to count).
Size outputPixelSize(double outputWidth, Size cropSize) {
    if (!(cropSize.width > 0) || !(cropSize.height > 0)) return {};
    // Example: an output 3000 wide for a 340 x 191.25 crop gives 3000 x 1687.5, truncated to 3000
    // x 1687.
    const double ow = std::trunc(outputWidth), oh = std::trunc(cropSize.height / cropSize.width * outputWidth);
    if (!(ow >= 1) || !(oh >= 1) || ow > 1e9 || oh > 1e9) return {};
    return {ow, oh};
}

}  // namespace

std::shared_ptr<const platform::Raster> ImageTweakView::newTransformedImage(
    const AffineTransform& transform, const platform::Raster& sourceImage, Size sourceSize,
    platform::ImageOrientation sourceOrientation, double outputWidth, Size cropSize, Size imageViewSize) {
    const Size output = outputPixelSize(outputWidth, cropSize);
    if (!(output.width >= 1)) return nullptr;
    // The unrounded height feeds the scale, so the crop maps onto the truncated bitmap in its
    // exact proportion.
    const double outputHeight = cropSize.height / cropSize.width * outputWidth;
    const double ow = output.width, oh = output.height;
    auto source = newScaledImage(sourceImage, sourceOrientation, sourceSize, platform::InterpolationQuality::None);
    if (!source) return nullptr;
    auto ctx = platform::BitmapContext::create(int(ow), int(oh));
    if (!ctx) return nullptr;
    // The image is drawn centred on the origin, so the view transform turns and scales it about
    // its centre. The two y flips wrap that transform, the translation puts the result at the
    // crop's centre, and the first scale maps crop points to output pixels.
    ctx->concatCTM(AffineTransform::makeScale(outputWidth / cropSize.width, outputHeight / cropSize.height));
    ctx->concatCTM(AffineTransform::makeTranslation(cropSize.width / 2, cropSize.height / 2));
    ctx->concatCTM(AffineTransform::makeScale(1, -1));
    ctx->concatCTM(transform);
    ctx->concatCTM(AffineTransform::makeScale(1, -1));
    ctx->drawImage(Rect{-imageViewSize.width / 2, -imageViewSize.height / 2, imageViewSize.width, imageViewSize.height},
                   *source);
    return ctx->makeImage();
}

Size ImageTweakView::resultPixelSize() const {
    if (!image || !cropView) return {};
    const Rect cf = cropView->frame();
    // The width is the photo's own, so the result keeps the photo's full width whatever the crop's
    // size on screen.
    return outputPixelSize(image->size().width, Size{cf.width, cf.height});
}

std::shared_ptr<platform::PlatformImage> ImageTweakView::resultImage() const {
    return image ? resultImage(*image) : nullptr;
}

std::shared_ptr<platform::PlatformImage> ImageTweakView::resultImage(const platform::PlatformImage& picture) const {
    auto content = photoContentView();
    if (!image || !content) return nullptr;
    const Size size = resultPixelSize();
    // The size is checked against the budget before any bitmap is made.
    if (!platform::pictureSizeWithinBudget("the result", size_t(size.width), size_t(size.height), nullptr))
        return nullptr;
    const AffineTransform& ct = content->transform();
    const Point t = photoTranslation();
    // Builds the view geometry as one transform: the photo's shift from the canvas centre, the
    // turn, and the content view's scale on each axis. Example: a zoom of 1.5 gives a = d = 1.5
    // and b = c = 0, so 1.5 on both axes.
    const AffineTransform transform = AffineTransform::identity()
                                          .translated(t.x, t.y)
                                          .rotated(angle)
                                          .scaled(std::sqrt(ct.a * ct.a + ct.c * ct.c), std::sqrt(ct.b * ct.b + ct.d * ct.d));
    const Rect cf = cropView->frame();
    const Rect vb = content->bounds();
    auto raster = newTransformedImage(transform, *picture.raster(), picture.size(), picture.orientation(),
                                      image->size().width, Size{cf.width, cf.height}, Size{vb.width, vb.height});
    return raster ? platform::PlatformImage::create(raster) : nullptr;
}

// Records the geometry that copyTo puts back; the zoom scale, manualZoomed and the crop's ratio
// are not recorded.
ImageTweak ImageTweak::initWith(const ImageTweakView& view) {
    ImageTweak t;
    t.angle = view.angle;
    auto content = view.photoContentView();
    t.contentViewFrame = content->frame();
    t.contentViewBounds = content->bounds();
    t.contentViewTransform = content->transform();
    t.cropViewFrame = view.cropView->frame();
    t.scrollViewFrame = view.scrollView->frame();
    t.scrollViewBounds = view.scrollView->bounds();
    t.scrollViewContentOffset = view.scrollView->contentOffset();
    t.scrollViewContentSize = view.scrollView->contentSize();
    t.scrollViewTransform = view.scrollView->transform();
    return t;
}

void ImageTweak::copyTo(ImageTweakView& view) const {
    auto content = view.photoContentView();
    content->setFrame(contentViewFrame);
    content->setBounds(contentViewBounds);
    content->setTransform(contentViewTransform);
    view.cropView->setFrame(cropViewFrame);
    view.scrollView->setFrame(scrollViewFrame);
    view.scrollView->setBounds(scrollViewBounds);
    view.scrollView->setContentSize(scrollViewContentSize);
    view.scrollView->setContentOffset(scrollViewContentOffset);
    view.scrollView->setTransform(scrollViewTransform);
    // The minimum zoom still holds what the geometry being left needed (a turned
    // photo needs a larger zoom to cover the crop): it follows the restored bounds
    // first, or the re-fit below would be held at the old minimum and keep that zoom.
    view.scrollView->setMinimumZoomScale(view.scrollView->zoomScaleToBound());
    // Marked as zoomed, so setRotation keeps the restored zoom unless the photo stops overflowing.
    // setRotation then sets angle and refits the bounds to the crop's cover at that angle.
    view.manualZoomed = true;
    view.cropView->updateCropLines(false);
    view.setRotation(angle);
}

}  // namespace ZAV
