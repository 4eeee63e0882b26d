#pragma once
// An L-shaped corner marker of the crop rectangle: a 22 x 22 box with a
// horizontal and a vertical bar that reach one point outside it, over the border.

#include <memory>

#include "platform/ui/zavView.h"

namespace ZAV {

class CropCornerView : public platform::View {
public:
    enum CornerType { kUpperLeft = 0, kUpperRight = 1, kLowerRight = 2, kLowerLeft = 3 };
    static std::shared_ptr<CropCornerView> initWithCornerType(int type);
    int cornerType() const { return m_type; }

private:
    int m_type = 0;
};

}  // namespace ZAV
