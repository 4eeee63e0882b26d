#pragma once
// Tells whether a view shows what it was last given to show. Two things change
// what a view should show: its source (a picture, a movie, a camera) and its look.
// Each change carries a number, counted up by the view as changes come. Where the
// frames are drawn, the view marks a change as in place together with how many
// frames its GL view had presented by then: the next frame presented shows it. A
// source that cannot be shown is marked failed, with the reason.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/ui/zavView.h"

namespace ZAV {

class ZAVDrawTracker {
public:
    enum Part { kSource = 0, kLook = 1 };

    // Change `number` of the part (and every earlier one) is in place; frames presented
    // after the first `presentCount` show it. An older number than one in place already
    // changes nothing.
    void installed(Part part, uint64_t number, size_t presentCount);
    // The source of change `number` cannot be shown.
    void failed(uint64_t sourceNumber, const std::string& why);
    // Whether any source was ever in place: a view without one has nothing to show.
    bool anySourceInstalled() const;
    // Drawn when the latest source and look changes are in place and a frame was
    // presented since; Failed when the latest source cannot be shown; else Drawing.
    platform::HostView::DrawState state(uint64_t sourceNumber, uint64_t lookNumber, size_t presentCount,
                                        std::string* why) const;

private:
    struct Slot {
        uint64_t installed = 0;
        size_t presentedBefore = 0;
    };
    mutable std::mutex m_mutex;
    Slot m_slots[2];
    uint64_t m_failedSource = 0;
    std::string m_failure;
};

}  // namespace ZAV
