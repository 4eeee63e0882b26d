#pragma once
// A view showing a platform image (drawn upright, scaled to fill its bounds).

#include <memory>

#include "platform/ui/zavView.h"

namespace platform {

class ImageView : public View {
public:
    ImageView() { userInteractionEnabled = false; }
    explicit ImageView(std::shared_ptr<PlatformImage> image) : ImageView() { m_image = std::move(image); }

    const std::shared_ptr<PlatformImage>& image() const { return m_image; }
    virtual void setImage(std::shared_ptr<PlatformImage> image) { m_image = std::move(image); }

    void drawContent(void* cairoContext) const override;

private:
    std::shared_ptr<PlatformImage> m_image;
};

}  // namespace platform
