// The process's audio session: the hardware sample rate that recording defaults to.

#include "platform/media/zavAudioSession.h"

#include <cmath>

namespace platform {

AudioSession& AudioSession::sharedInstance() {
    static AudioSession session;
    return session;
}

bool AudioSession::setPreferredSampleRate(double rate) {
    if (!std::isfinite(rate) || rate <= 0) return false;
    m_sampleRate.store(rate);
    return true;
}

}  // namespace platform
