// The audio session's current route: its output ports.

#include "platform/capture/zavAudioRoute.h"

#include <mutex>

namespace platform {

const char* const kAudioPortBuiltInSpeaker = "Speaker";
const char* const kAudioPortHeadphones = "Headphones";
const char* const kAudioPortBluetoothA2DP = "BluetoothA2DPOutput";

namespace {
// Guards the shared port list for both the reader and the writer.
std::mutex g_routeMutex;
std::vector<AudioPort>& outputs() {
    // Made on first use with a single port whose name is "Speaker" and whose type is
    // kAudioPortBuiltInSpeaker.
    static std::vector<AudioPort> ports{{"Speaker", kAudioPortBuiltInSpeaker}};
    return ports;
}
}  // namespace

// Returns a copy taken under the lock, so a caller never sees a list that is being replaced.
std::vector<AudioPort> AudioRoute::currentOutputs() {
    std::lock_guard<std::mutex> lock(g_routeMutex);
    return outputs();
}

// Replaces the whole list. An empty list is stored as it is, which leaves the route with no
// outputs.
void AudioRoute::setCurrentOutputs(std::vector<AudioPort> ports) {
    std::lock_guard<std::mutex> lock(g_routeMutex);
    outputs() = std::move(ports);
}

}  // namespace platform
