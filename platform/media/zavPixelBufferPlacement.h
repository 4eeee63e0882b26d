#pragma once
// Placing a '420f' picture in a frame of another shape or orientation: turned
// by quarter turns, then scaled to fit whole, centred, with black around it.
// Compositions of unlike clips use it so that every clip shows upright and in
// its own shape in the movie's frame.

#include <memory>

#include "platform/media/zavPixelBuffer.h"

namespace platform {

// The source ('420f') turned clockwise by quarterTurns (as shown, in the
// picture's top-down rows) and fitted whole into a width x height '420f'
// buffer; the source itself when no turn is asked and its shape is the frame's
// (the writer scales it). Null for another format, an empty or odd frame size,
// or when the memory cannot be had.
std::shared_ptr<PixelBuffer> placedPixelBuffer(const std::shared_ptr<PixelBuffer>& source, int quarterTurns,
                                               int width, int height);

}  // namespace platform
