// Draws a view tree with cairo into straight-alpha RGBA (row 0 at the top): each view's background, its
// content, its subviews, then its border inside its bounds, with alpha, hidden views skipped and clipping
// where asked.

#include "platform/ui/zavViewRenderer.h"

#include <cairo.h>

#include <cmath>
#include <cstring>

#include "platform/ui/zavImageView.h"

namespace platform {

namespace {

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Draws one view and its whole subtree while the cairo state is in the superview's bounds
// coordinates; the outer save and restore keep every change local, so each sibling starts from the
// same state.
void drawView(const View& view, cairo_t* cr) {
    // A hidden view, or one whose alpha is zero, negative or NaN (the negated test), is skipped
    // with all its subviews.
    if (view.hidden || !(view.alpha > 0.0)) return;
    cairo_save(cr);
    // Superview coordinates -> this view's bounds coordinates.
    const Point c = view.center();
    const AffineTransform& t = view.transform();
    const Rect b = view.bounds();
    // The order matters: move to the centre, apply the transform about it, then shift the bounds
    // centre onto the origin; for centre (50,40), identity and bounds (0,0,100,80), bounds point
    // (0,0) lands at superview point (0,0).
    cairo_translate(cr, c.x, c.y);
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr, &m);
    cairo_translate(cr, -(b.x + b.width / 2), -(b.y + b.height / 2));
    // Below full alpha, the view and its subviews are drawn into a group that is composited once,
    // so overlapping children do not show through each other.
    const bool group = view.alpha < 1.0;
    if (group) cairo_push_group(cr);
    if (view.backgroundColor.a > 0) {
        setColor(cr, view.backgroundColor);
        cairo_rectangle(cr, b.x, b.y, b.width, b.height);
        cairo_fill(cr);
    }
    // The clip is set after the background, which lies inside the bounds anyway, so it limits the
    // content and the subviews.
    if (view.clipsToBounds) {
        cairo_rectangle(cr, b.x, b.y, b.width, b.height);
        cairo_clip(cr);
    }
    // The extra save keeps any source, transform or clip that drawContent sets from reaching the
    // subviews.
    cairo_save(cr);
    view.drawContent(cr);
    cairo_restore(cr);
    for (const auto& sub : view.subviews()) drawView(*sub, cr);
    if (view.borderWidth > 0 && view.borderColor.a > 0) {
        // The border ignores every clip, including the clips of enclosing views, until the restore
        // below brings them back.
        cairo_reset_clip(cr);
        setColor(cr, view.borderColor);
        const double w = view.borderWidth;
        cairo_set_line_width(cr, w);
        // The stroke is centred on the path, so the path is inset by half the width to keep the
        // stroke inside the bounds: width 2 on (0,0,100,80) gives the path (1,1,98,78).
        cairo_rectangle(cr, b.x + w / 2, b.y + w / 2, b.width - w, b.height - w);
        cairo_stroke(cr);
    }
    if (group) {
        // The group becomes the source and is painted with the view's alpha.
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, view.alpha);
    }
    cairo_restore(cr);
}

}  // namespace

// Stretches the image's upright raster over the whole bounds rectangle.
void ImageView::drawContent(void* context) const {
    cairo_t* cr = static_cast<cairo_t*>(context);
    auto raster = m_image ? m_image->uprightRaster() : nullptr;
    const Rect b = bounds();
    // No raster or empty bounds: nothing is drawn.
    if (!raster || !(b.width > 0) || !(b.height > 0)) return;
    const int w = raster->width(), h = raster->height();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    // Flush before writing the surface's memory directly, and mark it dirty once the writing is
    // done.
    cairo_surface_flush(surface);
    uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Bytes 0 to 3 of each source pixel are packed into one native 32-bit word as alpha, red,
    // green, blue from the high byte down.
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = raster->pixels() + size_t(y) * raster->bytesPerRow();
        uint32_t* d = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < w; ++x, s += 4)
            d[x] = uint32_t(s[3]) << 24 | uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
    }
    cairo_surface_mark_dirty(surface);
    // Maps the raster onto the bounds: a 200 by 100 raster in 100 by 50 bounds is drawn at half
    // scale.
    cairo_translate(cr, b.x, b.y);
    cairo_scale(cr, b.width / w, b.height / h);
    cairo_set_source_surface(cr, surface, 0, 0);
    // Nearest sampling with antialiasing off, as the header promises.
    cairo_pattern_set_filter(cairo_get_source(cr), cairo_get_antialias(cr) == CAIRO_ANTIALIAS_NONE
                                                       ? CAIRO_FILTER_NEAREST
                                                       : CAIRO_FILTER_GOOD);
    // Pad repeats the edge pixels so filtering does not fade the image's rim towards transparent.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_surface_destroy(surface);
}

// The output has round(bounds size times scale) pixels: 100.4 by 50 at scale 2 gives 201 by 100.
bool renderViewTree(const View& root, const RenderOptions& options, RGBAImage& out, std::string* error) {
    const Rect b = root.bounds();
    const double fw = std::round(b.width * options.scale), fh = std::round(b.height * options.scale);
    size_t bytes = 0;
    // Fails on a non-positive or NaN scale, on a side below one pixel or above kMaxImageSide, and
    // when imageSizeAllowed refuses; that call also gives the byte count used for the output.
    if (!(options.scale > 0) || !(fw >= 1) || !(fh >= 1) || fw > double(kMaxImageSide) || fh > double(kMaxImageSide) ||
        !imageSizeAllowed(size_t(fw), size_t(fh), &bytes)) {
        if (error) *error = "nothing to render at that size";
        return false;
    }
    const int w = int(fw), h = int(fh);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        if (error) *error = "cannot make a drawing surface";
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, options.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    // Painted before any scaling, so the background covers the whole surface.
    if (options.background.a > 0) {
        setColor(cr, options.background);
        cairo_paint(cr);
    }
    cairo_scale(cr, options.scale, options.scale);
    // The root draws in its own bounds coordinates.
    cairo_translate(cr, -b.x, -b.y);
    // The root is drawn here rather than through drawView, so its centre, transform, alpha, hidden
    // flag, clipping and border are not applied; only its subviews go through drawView.
    if (root.backgroundColor.a > 0) {
        setColor(cr, root.backgroundColor);
        cairo_rectangle(cr, b.x, b.y, b.width, b.height);
        cairo_fill(cr);
    }
    root.drawContent(cr);
    for (const auto& sub : root.subviews()) drawView(*sub, cr);
    // The context is destroyed and the surface flushed before its pixels are read.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    out.width = w;
    out.height = h;
    out.pixels.assign(bytes, 0);
    // Output rows are packed at w times 4 bytes, whatever the cairo stride; each colour is
    // un-premultiplied with rounding and capped at 255, e.g. a 128 and r 64 give (16320 + 64) /
    // 128 = 128.
    for (int y = 0; y < h; ++y) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        uint8_t* d = out.pixels.data() + size_t(y) * size_t(w) * 4;
        for (int x = 0; x < w; ++x, d += 4) {
            const uint32_t p = s[x];
            const unsigned a = p >> 24;
            const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, bl = p & 0xFF;
            d[3] = uint8_t(a);
            // Fully transparent pixels keep the zero colour from the assign above.
            if (a == 0) continue;
            d[0] = uint8_t(std::min(255u, (r * 255 + a / 2) / a));
            d[1] = uint8_t(std::min(255u, (g * 255 + a / 2) / a));
            d[2] = uint8_t(std::min(255u, (bl * 255 + a / 2) / a));
        }
    }
    cairo_surface_destroy(surface);
    return true;
}

}  // namespace platform
