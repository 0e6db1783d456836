// Painting windows straight onto the server with PutImage and PolyFillRectangle requests.
#include "platform/x11/x11_server_painter.h"

#include <algorithm>
#include <cstring>

namespace platform::x11 {

// translucent: shaped windows get an alpha channel (see Translucent).
ServerPainter::ServerPainter(xcb_connection_t* conn, const xcb_screen_t* screen, bool translucent) : conn_(conn) {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    bool layout = screen->root_depth == 24 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    bool bits32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == 24) bits32 = f.data->bits_per_pixel == 32;
    bool trueColor = false;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual)
                trueColor = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000 &&
                            v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF;
    const uint16_t one = 1;
    uint8_t hostLsbFirst = 0;
    std::memcpy(&hostLsbFirst, &one, 1);
    if (!layout || !bits32 || !trueColor || !hostLsbFirst) return;
    gc_ = xcb_generate_id(conn);
    uint32_t values[2] = {screen->black_pixel, 0};
    xcb_create_gc(conn, gc_, screen->root, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    if (translucent && HasArgbVisual(setup, screen)) {
        // A GC for windows of depth 32 is made on a drawable of that depth.
        const xcb_pixmap_t pixmap = xcb_generate_id(conn);
        xcb_create_pixmap(conn, 32, pixmap, screen->root, 1, 1);
        gc32_ = xcb_generate_id(conn);
        xcb_create_gc(conn, gc32_, pixmap, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
        xcb_free_pixmap(conn, pixmap);
    }
    // Requests stay well below the server's limit (in 4-byte units, less the header).
    maxBytes_ = std::min<size_t>(256 * 1024, static_cast<size_t>(xcb_get_maximum_request_length(conn)) * 4 - 64);
}

ServerPainter::~ServerPainter() {
    if (gc_) xcb_free_gc(conn_, gc_);
    if (gc32_) xcb_free_gc(conn_, gc32_);
}

// Puts rect of the pixels (rows of stride pixels) at the same place on the window. On a
// translucent window (opaque given) only the pixels inside opaque are opaque.
void ServerPainter::Put(xcb_window_t window, const uint32_t* pixels, int stride, const QRect& rect,
                        const QRegion* opaque) {
    const int width = rect.width();
    // Rows of part of the picture, and all rows of a translucent window, are gathered
    // first, into requests of a few rows.
    const size_t requestBytes =
        width == stride && !opaque ? maxBytes_ : std::min<size_t>(maxBytes_, kGatherBytes);
    const int rowsPerRequest = std::max(1, static_cast<int>(requestBytes / (static_cast<size_t>(width) * 4)));
    for (int top = rect.top(); top <= rect.bottom(); top += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, rect.bottom() + 1 - top);
        const uint32_t* first = pixels + static_cast<size_t>(top) * static_cast<size_t>(stride) + rect.left();
        const uint32_t* data = first;
        if (opaque) {  // premultiplied: 0 outside, 0xFFRRGGBB inside
            scratch_.assign(static_cast<size_t>(width) * static_cast<size_t>(rows), 0);
            const QRect band(rect.left(), top, width, rows);
            for (const QRect& r : opaque->intersected(band))
                for (int y = r.top(); y <= r.bottom(); ++y) {
                    const uint32_t* src = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride) + r.left();
                    uint32_t* dst = scratch_.data() + static_cast<size_t>(y - top) * static_cast<size_t>(width) +
                                    (r.left() - rect.left());
                    for (int x = 0; x < r.width(); ++x) dst[x] = src[x] | 0xFF000000u;
                }
            data = scratch_.data();
        } else if (width != stride) {  // rows of part of the picture: gather them
            scratch_.resize(static_cast<size_t>(width) * static_cast<size_t>(rows));
            for (int y = 0; y < rows; ++y)
                std::memcpy(scratch_.data() + static_cast<size_t>(y) * width,
                            first + static_cast<size_t>(y) * static_cast<size_t>(stride),
                            static_cast<size_t>(width) * 4);
            data = scratch_.data();
        }
        xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, opaque ? gc32_ : gc_,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(rows), static_cast<int16_t>(rect.left()),
                      static_cast<int16_t>(top), 0, opaque ? 32 : 24,
                      static_cast<uint32_t>(static_cast<size_t>(width) * rows * 4),
                      reinterpret_cast<const uint8_t*>(data));
    }
    if (scratch_.capacity() * 4 > kGatherBytes) std::vector<uint32_t>().swap(scratch_);  // a very wide row
}

// On a translucent window: opaque black inside opaque, clear outside.
void ServerPainter::FillBlack(xcb_window_t window, const QRect& rect, const QRegion& opaque) {
    const uint32_t black = 0xFF000000u, clear = 0;
    xcb_change_gc(conn_, gc32_, XCB_GC_FOREGROUND, &black);
    for (const QRect& r : opaque.intersected(rect)) Fill(window, gc32_, r);
    xcb_change_gc(conn_, gc32_, XCB_GC_FOREGROUND, &clear);
    for (const QRect& r : QRegion(rect).subtracted(opaque)) Fill(window, gc32_, r);
}

// A TrueColor visual of depth 32 whose pixels are 0xAARRGGBB, 32 bits each.
bool ServerPainter::HasArgbVisual(const xcb_setup_t* setup, const xcb_screen_t* screen) {
    bool bits32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == 32) bits32 = f.data->bits_per_pixel == 32;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        if (d.data->depth == 32)
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000 &&
                    v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF)
                    return bits32;
    return false;
}

void ServerPainter::Fill(xcb_window_t window, xcb_gcontext_t gc, const QRect& rect) {
    xcb_rectangle_t r{static_cast<int16_t>(rect.x()), static_cast<int16_t>(rect.y()),
                      static_cast<uint16_t>(rect.width()), static_cast<uint16_t>(rect.height())};
    xcb_poly_fill_rectangle(conn_, window, gc, 1, &r);
}

}  // namespace platform::x11
