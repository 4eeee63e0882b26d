#pragma once
// The audio session's current route: its output ports. The built-in speaker by
// default; tests and the app may plug others in.

#include <string>
#include <vector>

namespace platform {

extern const char* const kAudioPortBuiltInSpeaker;  // "Speaker"
extern const char* const kAudioPortHeadphones;      // "Headphones"
extern const char* const kAudioPortBluetoothA2DP;   // "BluetoothA2DPOutput"

struct AudioPort {
    std::string name;
    std::string type;
};

class AudioRoute {
public:
    static std::vector<AudioPort> currentOutputs();
    static void setCurrentOutputs(std::vector<AudioPort> outputs);
};

}  // namespace platform
