#pragma once
// The editor's straighten-and-flip view. It sizes itself to the picture within
// its parent; while the user turns it, the preview zooms in just enough that no
// empty corner shows. It can mirror the picture and, when done, renders the
// turned pixels as a new image.

#include <memory>

#include "platform/ui/zavImageView.h"

namespace ZAV {

class UIRotateImageView : public platform::ImageView {
public:
    // Fits the view to the picture (drawn upright) within the superview.
    void setImage(std::shared_ptr<platform::PlatformImage> image) override;
    void setFrameToFitImage();
    void calculateDiagonal();
    double calculateScaleForAngle(double degrees) const;
    // Previews the rotation; false (and nothing changes) for an angle whose preview
    // cannot be computed: not a number, or so large that its zoom overflows.
    bool rotateWithAngle(double degrees);
    // Turns the picture's pixels by radians (anticlockwise as seen); the picture
    // is kept when the turned bitmap cannot be made.
    void rotateAtPosition(double radians);
    void flipHorizontally();
    void flipVertically();
    std::shared_ptr<platform::PlatformImage> finalImage() const;
    // The same drawn from another picture of the same size (its colours made opaque, say).
    std::shared_ptr<platform::PlatformImage> finalImage(const platform::PlatformImage& picture) const;

    double diagonal() const { return m_diagonal; }
    double imageWidth() const { return m_imageWidth; }
    double imageHeight() const { return m_imageHeight; }
    double rotationAngle() const { return m_rotationAngle; }
    void setDiagonal(double v) { m_diagonal = v; }
    void setImageWidth(double v) { m_imageWidth = v; }
    void setImageHeight(double v) { m_imageHeight = v; }
    void setRotationAngle(double v) { m_rotationAngle = v; }

private:
    double m_diagonal = 0.0;
    double m_imageWidth = 0.0;
    double m_imageHeight = 0.0;
    double m_rotationAngle = 0.0;
};

}  // namespace ZAV
