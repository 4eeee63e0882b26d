#pragma once
// Draws a view tree with cairo into straight-alpha RGBA (row 0 at the top): each
// view's background, its content, its subviews, then its border inside its
// bounds, with alpha, hidden views skipped and clipping where asked. With
// antialiasing off, edges and images are sampled exactly (nearest).

#include <cstdint>
#include <vector>

#include "platform/image/zavImageIO.h"
#include "platform/ui/zavView.h"

namespace platform {

struct RenderOptions {
    double scale = 1.0;  // device pixels per point
    bool antialias = true;
    Color background;  // clear by default
};

// The root's bounds at the scale; false for an empty or too large size.
bool renderViewTree(const View& root, const RenderOptions& options, RGBAImage& out, std::string* error = nullptr);

}  // namespace platform
