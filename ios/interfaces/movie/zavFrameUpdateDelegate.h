#pragma once
// Told after each processed frame, on the renderer's queue with its context
// current (the delegate may draw there).

namespace ZAV {

class ZAVFrameUpdateDelegate {
public:
    virtual ~ZAVFrameUpdateDelegate() = default;
    virtual void frameUpdated() = 0;
};

}  // namespace ZAV
