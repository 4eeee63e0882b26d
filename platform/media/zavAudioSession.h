#pragma once
// The process's audio session: the hardware sample rate that recording
// defaults to. Here it is a setting, 44100 Hz unless changed.

#include <atomic>

namespace platform {

class AudioSession {
public:
    static AudioSession& sharedInstance();

    double sampleRate() const { return m_sampleRate.load(); }
    // Rates that are not finite and positive are ignored (false).
    bool setPreferredSampleRate(double rate);

private:
    AudioSession() = default;
    std::atomic<double> m_sampleRate{44100.0};
};

}  // namespace platform
