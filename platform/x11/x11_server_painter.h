// Painting windows straight onto the server, for the windows that keep no backing store of
// the toolkit's.
#pragma once

#include <xcb/xcb.h>

#include <QRect>
#include <QRegion>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::x11 {

// Puts pixels on windows with PutImage requests, for the windows that keep no backing
// store of the toolkit's: the picture a window shows is then the only copy in this
// process. Usable when windows of the root's depth take 32-bit 0x00RRGGBB pixels as they
// are (the usual TrueColor layout); otherwise the toolkit paints.
class ServerPainter {
public:
    // translucent: shaped windows get an alpha channel (see Translucent).
    ServerPainter(xcb_connection_t* conn, const xcb_screen_t* screen, bool translucent);
    ~ServerPainter();
    ServerPainter(const ServerPainter&) = delete;
    ServerPainter& operator=(const ServerPainter&) = delete;

    bool Usable() const { return gc_ != 0; }
    // Windows are made with a 32-bit ARGB visual and painted opaque inside their shape and
    // clear outside it: for a compositor that shows windows without their X shape (that of
    // XWayland), which would show the parts outside black.
    bool Translucent() const { return gc32_ != 0; }

    // Puts rect of the pixels (rows of stride pixels) at the same place on the window. On a
    // translucent window (opaque given) only the pixels inside opaque are opaque.
    void Put(xcb_window_t window, const uint32_t* pixels, int stride, const QRect& rect,
             const QRegion* opaque = nullptr);
    void FillBlack(xcb_window_t window, const QRect& rect) { Fill(window, gc_, rect); }
    // On a translucent window: opaque black inside opaque, clear outside.
    void FillBlack(xcb_window_t window, const QRect& rect, const QRegion& opaque);
    void Flush() { xcb_flush(conn_); }

private:
    // A TrueColor visual of depth 32 whose pixels are 0xAARRGGBB, 32 bits each.
    static bool HasArgbVisual(const xcb_setup_t* setup, const xcb_screen_t* screen);
    void Fill(xcb_window_t window, xcb_gcontext_t gc, const QRect& rect);
    static constexpr size_t kGatherBytes = 16 * 1024;

    xcb_connection_t* conn_;
    xcb_gcontext_t gc_ = 0;
    xcb_gcontext_t gc32_ = 0;  // for translucent windows
    size_t maxBytes_ = 0;
    std::vector<uint32_t> scratch_;
};

}  // namespace platform::x11
