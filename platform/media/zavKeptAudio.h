#pragma once
// What a re-encode keeps of a source's sound: its channel layout (mono stays
// mono, stereo stays stereo, more channels are mixed down to stereo) and its
// sample rate when the AAC encoder takes that rate (otherwise the nearest rate
// above it that the encoder takes, or its highest).

#include <memory>

#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavFormatDescription.h"

namespace platform {

// 1 or 2: the channels a re-encode writes for a source of this many (1 when unknown).
int keptChannelCount(int sourceChannels);

// The rate the AAC encoder writes for a source of this rate (44100 when unknown).
int keptAACSampleRate(double sourceRate);

// AAC settings that keep the described sound (mono 44100 Hz without a description);
// the bit rate is the writer's default.
AudioSettings keptAACSettings(const std::shared_ptr<const FormatDescription>& source);

}  // namespace platform
