// The editor's straighten-and-flip view: the fitted layout, the zoomed rotation preview, mirroring, and the
// final render of the turned pixels.

#include "editor/zavRotateImageView.h"

#include <cmath>

#include "platform/ui/zavImageContext.h"

namespace ZAV {

namespace {

constexpr double kPi = 3.141592653589793;

// The picture with its orientation applied, at its scale.
std::shared_ptr<platform::PlatformImage> upright(const std::shared_ptr<platform::PlatformImage>& image) {
    if (!image) return nullptr;
    if (image->orientation() == platform::ImageOrientation::Up) return image;
    return platform::PlatformImage::create(image->uprightRaster(), image->scale());
}

}  // namespace

void UIRotateImageView::setImage(std::shared_ptr<platform::PlatformImage> image) {
    ImageView::setImage(std::move(image));
    setFrameToFitImage();
}

void UIRotateImageView::setFrameToFitImage() {
    // Fits use bounds and centre, so a preview rotation does not change the fit.
    platform::Size area;
    if (superview()) area = platform::Size{superview()->bounds().width, superview()->bounds().height};
    const platform::Size size = image() ? image()->size() : platform::Size{};
    if (!(size.width > 0) || !(size.height > 0) || !(area.width > 0) || !(area.height > 0)) {
        m_imageWidth = m_imageHeight = 0.0;
    } else {
        const float s = std::min(float(area.width) / float(size.width), float(area.height) / float(size.height));
        m_imageWidth = size.width * s;
        m_imageHeight = size.height * s;
    }
    setBounds(platform::Rect{0, 0, m_imageWidth, m_imageHeight});
    setCenter(platform::Point{area.width / 2, area.height / 2});
    calculateDiagonal();
}

void UIRotateImageView::calculateDiagonal() {
    const platform::Rect b = bounds();
    m_diagonal = double(std::sqrt(float(b.width * b.width + b.height * b.height)));
}

double UIRotateImageView::calculateScaleForAngle(double degrees) const {
    const double m = std::min(m_imageWidth, m_imageHeight);
    if (!(m > 0) || !std::isfinite(degrees)) return 1.0;  // nothing fitted: no zoom
    const double a = std::fabs(degrees);
    return (a <= 22.5 ? a : 45 - a) / 150 + ((m_diagonal - m) / 45 * a + m) / m;
}

bool UIRotateImageView::rotateWithAngle(double degrees) {
    const double k = calculateScaleForAngle(degrees);
    const platform::AffineTransform t = platform::AffineTransform::makeScale(k, k).rotated(degrees / 180 * kPi);
    // An angle whose preview cannot be computed (not a number, or so large that the
    // zoom or the transform overflows) leaves the view as it was.
    if (!std::isfinite(degrees) || !std::isfinite(k) || !std::isfinite(t.a) || !std::isfinite(t.b) ||
        !std::isfinite(t.c) || !std::isfinite(t.d))
        return false;
    m_rotationAngle = degrees;
    setTransform(t);
    return true;
}

void UIRotateImageView::rotateAtPosition(double radians) {
    auto picture = upright(image());
    if (!picture || !std::isfinite(radians)) return;
    const auto& raster = picture->raster();
    const double w = raster->width(), h = raster->height();
    const double c = std::fabs(std::cos(radians)), s = std::fabs(std::sin(radians));
    // The turned picture's whole extent (whole pixels; rounding noise of exact turns ignored).
    const double W = std::ceil(c * w + s * h - 1e-6), H = std::ceil(s * w + c * h - 1e-6);
    if (!(W >= 1) || !(H >= 1) || W > 1e9 || H > 1e9) return;
    auto bitmap = platform::BitmapContext::create(int(W), int(H));
    if (!bitmap) return;  // keeps the picture
    // Bitmap space is y up: a positive angle turns the picture anticlockwise.
    bitmap->concatCTM(platform::AffineTransform::makeTranslation(-w / 2, -h / 2)
                          .concat(platform::AffineTransform::makeRotation(radians))
                          .concat(platform::AffineTransform::makeTranslation(W / 2, H / 2)));
    bitmap->drawImage(platform::Rect{0, 0, w, h}, *raster);
    auto turned = platform::PlatformImage::create(bitmap->makeImage(), picture->scale());
    if (turned) setImage(turned);
}

void UIRotateImageView::flipHorizontally() {
    auto picture = upright(image());
    if (!picture) return;
    auto mirrored = platform::PlatformImage::create(picture->raster(), picture->scale(),
                                                    platform::ImageOrientation::UpMirrored);
    if (!mirrored) return;
    auto flipped = platform::PlatformImage::create(mirrored->uprightRaster(), picture->scale());
    if (flipped) setImage(flipped);
}

void UIRotateImageView::flipVertically() {
    auto picture = upright(image());
    if (!picture) return;
    auto ctx = platform::ImageContext::create(picture->size(), picture->scale());
    if (!ctx) return;
    ctx->bitmap().setInterpolationQuality(platform::InterpolationQuality::None);
    // Raw pixels drawn the bitmap's way land upside down in the view's space.
    const platform::Size size = picture->size();
    ctx->drawRaster(*picture->raster(), platform::Rect{0, 0, size.width, size.height});
    auto flipped = ctx->makeImage();
    if (flipped) setImage(flipped);
}

std::shared_ptr<platform::PlatformImage> UIRotateImageView::finalImage() const {
    auto picture = image();
    return picture ? finalImage(*picture) : nullptr;
}

std::shared_ptr<platform::PlatformImage> UIRotateImageView::finalImage(const platform::PlatformImage& picture) const {
    const platform::Size size = picture.size();
    const double w = size.width, h = size.height;
    auto ctx = platform::ImageContext::create(size, picture.scale());
    if (!ctx) return nullptr;
    const double k = calculateScaleForAngle(m_rotationAngle);
    ctx->translate(w / 2, h / 2);
    ctx->rotate(m_rotationAngle / 180 * kPi);
    ctx->scale(k, k);
    ctx->translate(-w / 2, -h / 2);
    ctx->drawImage(picture, platform::Rect{0, 0, w, h});
    return ctx->makeImage();
}

}  // namespace ZAV
