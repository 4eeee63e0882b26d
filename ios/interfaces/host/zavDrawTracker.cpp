// Tells whether a view shows what it was last given to show: its latest source and look,
// each in place where the frames are drawn and followed by a presented frame.

#include "ios/interfaces/host/zavDrawTracker.h"

namespace ZAV {

void ZAVDrawTracker::installed(Part part, uint64_t number, size_t presentCount) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot& slot = m_slots[part];
    if (number < slot.installed) return;
    slot.installed = number;
    slot.presentedBefore = presentCount;
}

void ZAVDrawTracker::failed(uint64_t sourceNumber, const std::string& why) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (sourceNumber < m_failedSource) return;
    m_failedSource = sourceNumber;
    m_failure = why;
}

bool ZAVDrawTracker::anySourceInstalled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots[kSource].installed != 0;
}

platform::HostView::DrawState ZAVDrawTracker::state(uint64_t sourceNumber, uint64_t lookNumber, size_t presentCount,
                                                    std::string* why) const {
    using State = platform::HostView::DrawState;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (sourceNumber != 0 && m_failedSource == sourceNumber) {
        if (why) *why = m_failure;
        return State::Failed;
    }
    const uint64_t wanted[2] = {sourceNumber, lookNumber};
    for (int part = kSource; part <= kLook; ++part) {
        if (wanted[part] == 0) continue;  // never asked for
        const Slot& slot = m_slots[part];
        if (slot.installed < wanted[part] || presentCount <= slot.presentedBefore) return State::Drawing;
    }
    return State::Drawn;
}

}  // namespace ZAV
