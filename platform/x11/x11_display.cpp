// The x11 display backend: one Qt widget per window, forced onto the xcb platform plugin.
// Qt does the windows, painting, fonts, menus and the edit line; a few things Qt does not
// offer are done on its xcb connection directly: WM_CLASS per window, skip-taskbar state,
// hot keys on the root window, client messages to other programs' windows, asking the
// server whether a window exists, and painting windows without the toolkit's backing store
// (with an alpha channel outside their shape on XWayland).
#include "platform/x11/x11_display.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/display_scale.h"
#include "platform/run_loop_state.h"
#include "platform/x11/x11_keys.h"
#include "platform/x11/x11_text.h"

namespace platform {
namespace x11 {
namespace {

class X11Display;

// Passes the toolkit's messages on, and takes the one it gives before it ends the process
// over a broken connection as the moment the server is gone (see X11Display::CheckServer).
void OnToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text);

// Win32 mouse-message key state bits in wParam.
enum : uintptr_t { MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8 };

uintptr_t MouseKeyState(const QMouseEvent* e) {
    uintptr_t state = 0;
    if (e->buttons() & Qt::LeftButton) state |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton) state |= MK_RBUTTON;
    if (e->modifiers() & Qt::ShiftModifier) state |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier) state |= MK_CONTROL;
    return state;
}

// True when the rectangles are y-x banded as QRegion::setRects takes them: bands sorted
// top to bottom, one top and bottom per band, rectangles sorted and apart within a band.
bool IsBanded(const std::vector<QRect>& rects) {
    for (size_t i = 1; i < rects.size(); ++i) {
        const QRect& a = rects[i - 1];
        const QRect& b = rects[i];
        bool sameBand = a.top() == b.top() && a.bottom() == b.bottom() && b.left() > a.right();
        bool nextBand = b.top() > a.bottom();
        if (!sameBand && !nextBand) return false;
    }
    return true;
}

// A coordinate in device pixels as units: rounded down, so that the units of a place never
// lie right of or below it.
int ToUnits(int device, int scale) { return device >= 0 ? device / scale : -((scale - 1 - device) / scale); }

// A rectangle in units as device pixels.
QRect ToDevice(const Rect& r, int scale) {
    return QRect(r.left * scale, r.top * scale, r.Width() * scale, r.Height() * scale);
}

// The mask of a window, from rectangles in units. An empty list must not become an empty
// QRegion, which Qt reads as "no mask" (the whole window): a rectangle outside the window
// hides everything instead.
QRegion RegionOf(const std::vector<Rect>& rects, int scale) {
    std::vector<QRect> parts;
    parts.reserve(rects.size());
    for (const Rect& r : rects)
        if (r.Width() > 0 && r.Height() > 0) parts.push_back(ToDevice(r, scale));
    if (parts.empty()) return QRegion(-2, -2, 1, 1);
    QRegion region;
    if (IsBanded(parts)) {
        region.setRects(parts.data(), static_cast<int>(parts.size()));
    } else {
        for (const QRect& r : parts) region += r;
    }
    return region;
}

// The console's edit line: every key press goes to the window procedure first, which may
// swallow it (result 0). Taken in event() so that Tab never reaches the focus chain.
class EditLine : public QLineEdit {
public:
    EditLine(QWidget* parent, std::function<intptr_t(uint32_t, uintptr_t, intptr_t)> deliver)
        : QLineEdit(parent), deliver_(std::move(deliver)) {}

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(e);
            if (deliver_(kWmKeyDown, VirtualKeyOf(key->key()), KeyModifiersOf(key->modifiers())) == 0) {
                key->accept();
                return true;
            }
        }
        return QLineEdit::event(e);
    }

private:
    std::function<intptr_t(uint32_t, uintptr_t, intptr_t)> deliver_;
};

// A fingerprint of one row of pixels, to find the rows a Present changed.
uint64_t RowHash(const uint32_t* row, int width) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(width);
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        uint64_t v;
        std::memcpy(&v, row + x, sizeof v);
        h = (h ^ v) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    if (x < width) h = ((h ^ row[x]) * 0xC4CEB9FE1A85EC53ull) ^ (h >> 29);
    return h;
}

// Puts pixels on windows with PutImage requests, for the windows that keep no backing
// store of the toolkit's: the picture a window shows is then the only copy in this
// process. Usable when windows of the root's depth take 32-bit 0x00RRGGBB pixels as they
// are (the usual TrueColor layout); otherwise the toolkit paints.
class ServerPainter {
public:
    // translucent: shaped windows get an alpha channel (see Translucent).
    ServerPainter(xcb_connection_t* conn, const xcb_screen_t* screen, bool translucent) : conn_(conn) {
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
    ~ServerPainter() {
        if (gc_) xcb_free_gc(conn_, gc_);
        if (gc32_) xcb_free_gc(conn_, gc32_);
    }
    bool Usable() const { return gc_ != 0; }
    // Windows are made with a 32-bit ARGB visual and painted opaque inside their shape and
    // clear outside it: for a compositor that shows windows without their X shape (that of
    // XWayland), which would show the parts outside black.
    bool Translucent() const { return gc32_ != 0; }

    // Puts rect of the pixels (rows of stride pixels) at the same place on the window. On a
    // translucent window (opaque given) only the pixels inside opaque are opaque.
    void Put(xcb_window_t window, const uint32_t* pixels, int stride, const QRect& rect,
             const QRegion* opaque = nullptr) {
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
    void FillBlack(xcb_window_t window, const QRect& rect) { Fill(window, gc_, rect); }
    // On a translucent window: opaque black inside opaque, clear outside.
    void FillBlack(xcb_window_t window, const QRect& rect, const QRegion& opaque) {
        const uint32_t black = 0xFF000000u, clear = 0;
        xcb_change_gc(conn_, gc32_, XCB_GC_FOREGROUND, &black);
        for (const QRect& r : opaque.intersected(rect)) Fill(window, gc32_, r);
        xcb_change_gc(conn_, gc32_, XCB_GC_FOREGROUND, &clear);
        for (const QRect& r : QRegion(rect).subtracted(opaque)) Fill(window, gc32_, r);
    }
    void Flush() { xcb_flush(conn_); }

private:
    // A TrueColor visual of depth 32 whose pixels are 0xAARRGGBB, 32 bits each.
    static bool HasArgbVisual(const xcb_setup_t* setup, const xcb_screen_t* screen) {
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
    void Fill(xcb_window_t window, xcb_gcontext_t gc, const QRect& rect) {
        xcb_rectangle_t r{static_cast<int16_t>(rect.x()), static_cast<int16_t>(rect.y()),
                          static_cast<uint16_t>(rect.width()), static_cast<uint16_t>(rect.height())};
        xcb_poly_fill_rectangle(conn_, window, gc, 1, &r);
    }
    static constexpr size_t kGatherBytes = 16 * 1024;

    xcb_connection_t* conn_;
    xcb_gcontext_t gc_ = 0;
    xcb_gcontext_t gc32_ = 0;  // for translucent windows
    size_t maxBytes_ = 0;
    std::vector<uint32_t> scratch_;
};

// One window. It paints from the picture of the last Present itself (the form's surface,
// not a copy of it), with whatever PresentAt painted over it since. Windows without an
// edit line paint straight onto the server (no backing store) when server_ is given.
// Shown or exposed, the window first asks its procedure to paint (kWmPaint), so that it
// shows what the form holds now.
// Everything of the widget is in device pixels: its window description, pictures and
// places; the mouse positions it gives its procedure are in units.
class FormWidget : public QWidget {
public:
    FormWidget(const WindowSpec& desc, WindowProc proc, ServerPainter* server, int scale)
        : mayBypass(!desc.takesFocus), name_(desc.name), proc_(std::move(proc)),
          server_(desc.editLine ? nullptr : server), scale_(scale) {
        if (server_) setAttribute(Qt::WA_PaintOnScreen);
        if (server_ && server_->Translucent()) setAttribute(Qt::WA_TranslucentBackground);  // before winId()
        Qt::WindowFlags flags = Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint;
        if (!desc.takesFocus) flags |= Qt::WindowDoesNotAcceptFocus;
        setWindowFlags(flags);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setMouseTracking(true);
        setFixedSize(std::max(1, desc.width), std::max(1, desc.height));
        move(desc.x, desc.y);
        place_ = QPoint(desc.x, desc.y);
        if (desc.editLine) {
            // A new edit line lays out its empty text in the application's font before it
            // takes the window's: with its face standing in as the application's for that
            // moment, the toolkit's default face is never loaded (a font file and its caches).
            // QGuiApplication's setFont: QApplication's would also drop the per-class fonts.
            const QFont face = MakeFont(FontFace::ProportionalGothic, 12 * scale);
            setFont(face);
            const QFont applicationFont = QGuiApplication::font();
            QGuiApplication::setFont(face);
            edit = new EditLine(this, [this](uint32_t m, uintptr_t w, intptr_t l) { return Call(m, w, l); });
            QGuiApplication::setFont(applicationFont);
            edit->setGeometry(10 * scale, 10 * scale, 380 * scale, 16 * scale);
            edit->setFrame(false);
            edit->setAutoFillBackground(true);
        }
    }

    intptr_t Call(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
        if (!proc_) return 0;
        WindowProc proc = proc_;  // the procedure may forget this window while it runs
        return proc(msg, wParam, lParam);
    }
    void Forget() {
        proc_ = nullptr;
        picture_ = nullptr;
        overlay_ = QImage();
    }
    const std::string& Name() const { return name_; }

    // Where the window was last placed: by a move we asked for, or from outside.
    QPoint Place() const { return place_; }
    // A move we ask for; the server's report of it later is no move from outside.
    void Placed(QPoint target) {
        place_ = target;
        asked_.push_back(target);
        if (asked_.size() > kMaxAsked) asked_.erase(asked_.begin());
    }
    // The server reports the window at `at` (see X11Display::Configured); returns true when
    // that is a move we asked for.
    bool Reached(QPoint at) {
        auto mine = std::find(asked_.begin(), asked_.end(), at);
        if (mine == asked_.end()) return false;
        asked_.erase(asked_.begin(), mine + 1);
        corrected_ = QPoint(INT_MIN, INT_MIN);
        return true;
    }
    // The window was found at `at` without our asking; returns false when the move must be
    // taken as it is: the window manager has just refused to move the window away from there.
    bool MovedFromOutside(QPoint at) {
        asked_.clear();
        place_ = at;
        const bool refused = at == corrected_;
        corrected_ = at;
        return !refused;
    }
    // Moves of ours that the server has not reported yet: whether there are any, forgetting
    // them, whether one of them ends at `at`.
    bool MovesOnTheirWay() const { return !asked_.empty(); }
    void ForgetMoves() { asked_.clear(); }
    bool AskedFor(QPoint at) const { return std::find(asked_.begin(), asked_.end(), at) != asked_.end(); }
    // Inside a window manager's frame, whose events give positions relative to the frame.
    bool framed = false;
    // Whether the window goes around the window manager (override-redirect): a window that
    // takes no keyboard focus may, once its manager leaves it elsewhere than where it was put.
    enum class Bypass { kNo, kWithdrawing, kLeavingFrame, kYes };
    const bool mayBypass;
    Bypass bypass = Bypass::kNo;
    // Shown, and not mapped yet: the window manager is taking it in.
    bool mapPending = false;
    // Counts the window's maps and withdrawals; a check armed for an earlier one lapses.
    unsigned checks = 0;
    // Raised while hidden: raised again once shown, when the window manager has it.
    bool raiseWhenShown = false;
    // Went around the manager in the middle of a drag: the pointer is grabbed again.
    bool regrab = false;
    // Shown while its manager still had it from the hide before (see DeferShow): it counts
    // as shown and is mapped once the manager has let it go; with activation then if asked.
    bool showDeferred = false;
    bool activateDeferred = false;
    bool waitedForManager = false;  // the next Show maps it without asking again
    unsigned deferrals = 0;         // a bound armed for an earlier deferral lapses

    // Shows the picture from now on and repaints the rows that changed since the last one.
    void Present(const Image& picture) {
        if (picture.pixels.size() < static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height)) return;
        const int h = std::min(picture.height, height());
        const bool known = picture_ == &picture && rowHashes_.size() == static_cast<size_t>(h) &&
                           shownWidth_ == std::min(picture.width, width());
        picture_ = &picture;
        shownWidth_ = std::min(picture.width, width());
        rowHashes_.resize(static_cast<size_t>(h));
        QRegion dirty;
        int bandTop = -1;
        for (int y = 0; y <= h; ++y) {
            bool changed = false;
            if (y < h) {
                const uint64_t hash = RowHash(picture.Row(y), shownWidth_);
                changed = !known || rowHashes_[static_cast<size_t>(y)] != hash;
                rowHashes_[static_cast<size_t>(y)] = hash;
            }
            if (changed && bandTop < 0) bandTop = y;
            if (!changed && bandTop >= 0) {
                dirty += QRect(0, bandTop, width(), y - bandTop);
                bandTop = -1;
            }
        }
        if (!overlayRegion_.isEmpty()) {  // the next Present paints over what PresentAt left
            dirty += overlayRegion_;
            overlayRegion_ = QRegion();
            overlay_ = QImage();
        }
        if (!dirty.isEmpty()) update(dirty);
    }

    void PresentAt(const Image& picture, int px, int py, const std::vector<Rect>& clip) {
        if (picture.pixels.size() < static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height)) return;
        QRect bounds = QRect(px, py, picture.width, picture.height).intersected(rect());
        QRegion dirty;
        for (const Rect& r : clip) {
            QRect part = QRect(r.left, r.top, r.Width(), r.Height()).intersected(bounds);
            if (part.isEmpty()) continue;
            if (overlay_.isNull()) overlay_ = QImage(width(), height(), QImage::Format_RGB32);
            for (int y = part.top(); y <= part.bottom(); ++y) {
                const uint32_t* src = picture.Row(y - py);
                auto* dst = reinterpret_cast<uint32_t*>(overlay_.scanLine(y));
                for (int x = part.left(); x <= part.right(); ++x) dst[x] = src[x - px] | 0xFF000000u;
            }
            dirty += part;
        }
        if (dirty.isEmpty()) return;
        overlayRegion_ += dirty;
        update(dirty);
    }

    EditLine* edit = nullptr;

    // A translucent window repaints where its pixels go from clear to opaque or back.
    void SetShape(const QRegion& shape) {
        const QRegion before = mask().isEmpty() ? QRegion(rect()) : mask();
        setMask(shape);
        if (server_ && server_->Translucent()) update(before.xored(shape.intersected(rect())));
    }

    QPaintEngine* paintEngine() const override { return server_ ? nullptr : QWidget::paintEngine(); }

protected:
    void showEvent(QShowEvent*) override { Call(kWmPaint, 0, 0); }
    // Installed on the native window, which receives the expose events.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Expose && watched == windowHandle() && isVisible() && windowHandle()->isExposed())
            Call(kWmPaint, 0, 0);
        return false;
    }
    void paintEvent(QPaintEvent* e) override {
        if (server_) {
            PaintOnServer(e->region());
            return;
        }
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);  // the pad byte is no alpha
        QImage picture;
        if (picture_)
            picture = QImage(reinterpret_cast<const uchar*>(picture_->pixels.data()), picture_->width,
                             picture_->height, picture_->width * 4, QImage::Format_RGB32);
        for (const QRect& r : e->region()) {
            QRect inside = r.intersected(picture.rect());
            if (!inside.isEmpty()) painter.drawImage(inside.topLeft(), picture, inside);
            for (const QRect& rest : QRegion(r).subtracted(inside)) painter.fillRect(rest, Qt::black);
        }
        if (overlayRegion_.isEmpty()) return;
        painter.setClipRegion(overlayRegion_);
        for (const QRect& r : e->region()) painter.drawImage(r.topLeft(), overlay_, r);
    }
    void mousePressEvent(QMouseEvent* e) override { Mouse(e, true); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, true); }  // a second press
    void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, false); }
    void mouseMoveEvent(QMouseEvent* e) override {
        QPoint p = e->position().toPoint();
        Call(kWmMouseMove, MouseKeyState(e), MakePointParam(ToUnits(p.x(), scale_), ToUnits(p.y(), scale_)));
    }
    void closeEvent(QCloseEvent* e) override { e->ignore(); }  // forms cannot be closed

private:
    void PaintOnServer(const QRegion& region) {
        const auto window = static_cast<xcb_window_t>(winId());
        const QRegion opaque = mask().isEmpty() ? QRegion(rect()) : mask();
        const QRegion* alpha = server_->Translucent() ? &opaque : nullptr;
        QRect shown;
        if (picture_) shown = QRect(0, 0, std::min(picture_->width, width()), std::min(picture_->height, height()));
        for (const QRect& r : region) {
            QRect inside = r.intersected(shown);
            if (!inside.isEmpty()) server_->Put(window, picture_->pixels.data(), picture_->width, inside, alpha);
            for (const QRect& rest : QRegion(r).subtracted(inside)) {
                if (alpha) server_->FillBlack(window, rest, opaque);
                else server_->FillBlack(window, rest);
            }
        }
        for (const QRect& r : region.intersected(overlayRegion_))
            server_->Put(window, reinterpret_cast<const uint32_t*>(overlay_.constBits()),
                         static_cast<int>(overlay_.bytesPerLine() / 4), r, alpha);
        server_->Flush();
    }

    void Mouse(QMouseEvent* e, bool press) {
        uint32_t msg;
        if (e->button() == Qt::LeftButton) msg = press ? kWmLButtonDown : kWmLButtonUp;
        else if (e->button() == Qt::RightButton) msg = press ? kWmRButtonDown : kWmRButtonUp;
        else return;
        QPoint p = e->position().toPoint();
        Call(msg, MouseKeyState(e), MakePointParam(ToUnits(p.x(), scale_), ToUnits(p.y(), scale_)));
    }

    static constexpr size_t kMaxAsked = 32;

    std::string name_;
    WindowProc proc_;
    ServerPainter* server_ = nullptr;
    int scale_ = 1;
    const Image* picture_ = nullptr;  // the last Present's; it stays alive until the next one
    std::vector<uint64_t> rowHashes_;  // of its rows as last presented
    int shownWidth_ = 0;
    QImage overlay_;  // PresentAt's pixels inside overlayRegion_, until the next Present
    QRegion overlayRegion_;
    QPoint place_;
    std::vector<QPoint> asked_;  // moves asked for that the server has not reported yet
    QPoint corrected_{INT_MIN, INT_MIN};  // the last place from outside that was corrected
};

// Receives xcb events before Qt: hot-key presses on the root window, and where our windows
// are (the events go on to Qt).
class RootKeyFilter : public QAbstractNativeEventFilter {
public:
    explicit RootKeyFilter(X11Display* display) : display_(display) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override;

private:
    X11Display* display_;
};

struct HotKey {
    WindowHandle window;
    int id;
    xcb_keycode_t keycode;
    uint16_t modifiers;
};

class X11Display final : public Display {
public:
    X11Display(std::unique_ptr<QApplication> app, xcb_connection_t* connection, int scale, std::string warning)
        : app_(std::move(app)), conn_(connection), scale_(scale), warning_(std::move(warning)), filter_(this),
          mainThread_(std::this_thread::get_id()) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        root_ = screen->root;
        server_ = std::make_unique<ServerPainter>(conn_, screen, OnXWayland());
        if (!server_->Usable()) server_.reset();
        atomMessage_ = Intern("_TAVIK_MESSAGE");
        atomState_ = Intern("_NET_WM_STATE");
        atomSkipTaskbar_ = Intern("_NET_WM_STATE_SKIP_TASKBAR");
        atomSkipPager_ = Intern("_NET_WM_STATE_SKIP_PAGER");
        atomActive_ = Intern("_NET_ACTIVE_WINDOW");
        atomWmState_ = Intern("WM_STATE");
        atomWorkArea_ = Intern("_NET_WORKAREA");
        atomCurrentDesktop_ = Intern("_NET_CURRENT_DESKTOP");
        atomStrut_ = Intern("_NET_WM_STRUT");
        atomStrutPartial_ = Intern("_NET_WM_STRUT_PARTIAL");
        lockMasks_ = LockModifierMasks(conn_);
        dispatcher_ = new QObject();
        FollowScreens();
        app_->installNativeEventFilter(&filter_);
        watched_.store(this);
        toolkitHandler_ = qInstallMessageHandler(OnToolkitMessage);
    }

    ~X11Display() override {
        qInstallMessageHandler(toolkitHandler_);
        watched_.store(nullptr);
        app_->removeNativeEventFilter(&filter_);
        for (const HotKey& k : hotKeys_) Ungrab(k);
        hotKeys_.clear();
        xcb_flush(conn_);
        for (auto& [handle, widget] : windows_) delete widget;
        windows_.clear();
        for (FormWidget* widget : retired_) delete widget;
        if (holder_) xcb_destroy_window(conn_, holder_);  // after the windows it may hold
        xcb_flush(conn_);
        server_.reset();
        delete dispatcher_;
        app_.reset();
    }

    const char* Name() const override { return "x11"; }
    // Qt itself draws unscaled (see CreateX11Display): this backend scales at its edge.
    int Scale() const override { return scale_; }
    std::string StartupWarning() const override { return warning_; }

    // ---- message loop ----
    int Run() override {
        if (!loop_.Open()) return loop_.QuitCode();
        int code = app_->exec();
        loop_.Close();
        return code;
    }

    void Quit(int code) override {
        if (!loop_.RequestQuit(code)) return;
        if (OnMainThread()) QCoreApplication::exit(code);
        else QMetaObject::invokeMethod(dispatcher_, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    }

    bool Post(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        if (window == 0) return false;
        if (IsOurs(window)) {
            QMetaObject::invokeMethod(
                dispatcher_, [this, window, msg, wParam, lParam] { Deliver(window, msg, wParam, lParam); },
                Qt::QueuedConnection);
            return true;
        }
        return SendClientMessage(window, msg, wParam, lParam);
    }

    intptr_t Send(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        if (OnMainThread()) return Deliver(window, msg, wParam, lParam);
        return loop_.SendAndWait([&](std::shared_ptr<RunLoopState::Call> call) {
            return QMetaObject::invokeMethod(
                dispatcher_,
                [this, call, window, msg, wParam, lParam] {
                    loop_.Answer(*call, [&] { return Deliver(window, msg, wParam, lParam); });
                },
                Qt::QueuedConnection);
        });
    }

    void PostTask(std::function<void()> task) override {
        if (!task) return;
        QMetaObject::invokeMethod(dispatcher_, std::move(task), Qt::QueuedConnection);
    }

    void SetLostHandler(std::function<void()> onLost) override { onLost_ = std::move(onLost); }

    // The toolkit ends the process with exit() as soon as its loop finds the connection
    // broken, after a warning; static destructors would then meet the program's running
    // threads. At that warning, on the main thread, the program shuts down instead (see
    // Display::SetLostHandler) and the process ends without going back to the toolkit.
    void CheckServer() {
        if (lost_ || !OnMainThread() || !xcb_connection_has_error(conn_)) return;
        lost_ = true;
        loop_.Close();  // senders on other threads stop waiting
        std::fprintf(stderr, "tavik: the X server has gone away; tavik shuts down\n");
        if (onLost_) onLost_();
        std::fflush(nullptr);
        std::_Exit(1);
    }

    static X11Display* Watched() { return watched_.load(); }
    static QtMessageHandler ToolkitHandler() { return toolkitHandler_; }

    // ---- windows ----
    WindowHandle OpenWindow(const WindowSpec& desc, WindowProc proc) override {
        WindowSpec device = desc;
        device.x *= scale_;
        device.y *= scale_;
        device.width = std::max(1, desc.width) * scale_;
        device.height = std::max(1, desc.height) * scale_;
        auto* widget = new FormWidget(device, std::move(proc), server_.get(), scale_);
        widget->winId();  // the native window, with the flags above, before anything is shown
        QWindow* native = widget->windowHandle();
        if (!native || native->winId() == 0) {
            std::fprintf(stderr, "tavik: cannot create the window \"%s\"\n", desc.name.c_str());
            delete widget;
            return 0;
        }
        auto handle = static_cast<WindowHandle>(native->winId());
        PrepareNativeWindow(static_cast<xcb_window_t>(handle), desc.name);
        native->installEventFilter(widget);
        windows_[handle] = widget;
        {
            std::lock_guard<std::mutex> guard(registryLock_);
            ours_.insert(handle);
        }
        return handle;
    }

    void DestroyWindow(WindowHandle window) override {
        FormWidget* widget = Find(window);
        if (!widget) return;
        for (auto it = hotKeys_.begin(); it != hotKeys_.end();) {
            if (it->window == window) {
                Ungrab(*it);
                it = hotKeys_.erase(it);
            } else {
                ++it;
            }
        }
        if (QWidget::mouseGrabber() == widget) widget->releaseMouse();
        widget->Forget();
        widget->hide();
        windows_.erase(window);
        checking_.erase(widget);
        {
            std::lock_guard<std::mutex> guard(registryLock_);
            ours_.erase(window);
        }
        retired_.push_back(widget);  // it may be running its own procedure right now
    }

    void Move(WindowHandle window, int x, int y) override {
        FormWidget* widget = Find(window);
        if (!widget) return;
        WindowPos pos{x, y};
        widget->Call(kWmWindowPosChanging, 0, reinterpret_cast<intptr_t>(&pos));
        if (Find(window) != widget) return;
        MoveTo(widget, QPoint(pos.x, pos.y) * scale_);
    }

    // The server's word on where a window of ours is, from its structure events. The
    // toolkit's own position is no guide: it takes the frame-relative place of a reparenting
    // for a move, and asking the server then may catch the frame before the window manager
    // has placed it. Only root coordinates count: those of an event the window manager sends
    // (it sends one for every move of its frame) and those of the server's own events while
    // the window has no frame. A move from outside (the user through the window manager, or
    // the window manager itself) goes through the procedure's kWmWindowPosChanging as our
    // own moves do, in units: the window is moved only when the procedure changed them.
    void Configured(const xcb_generic_event_t* event) {
        const int type = event->response_type & 0x7F;
        if (type == XCB_REPARENT_NOTIFY) {
            auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            if (reparent->event != reparent->window) return;
            FormWidget* widget = Find(reparent->window);
            if (!widget) return;
            widget->framed = reparent->parent != root_;
            if (widget->bypass == FormWidget::Bypass::kLeavingFrame && reparent->parent != holder_)
                FinishBypass(widget);
            return;
        }
        auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (configure->event != configure->window) return;
        FormWidget* widget = Find(configure->window);
        if (!widget) return;
        const bool sent = (event->response_type & 0x80) != 0;
        if (widget->bypass == FormWidget::Bypass::kYes) {
            // Only a manager's late answer to a request from before moves it: back it goes.
            if (!sent && !widget->Reached(QPoint(configure->x, configure->y)) &&
                QPoint(configure->x, configure->y) != widget->Place())
                MoveTo(widget, widget->Place());
            return;
        }
        if (widget->framed && !sent) return;
        const QPoint at(configure->x, configure->y);
        if (widget->Reached(at) || !widget->isVisible()) return;
        if (widget->mayBypass) {
            // On its way around the manager, the window's place stays ours.
            if (widget->bypass != FormWidget::Bypass::kNo) return;
            // A manager that moves a window it is taking in is placing it as it likes, not
            // moving it for the user: Mapped judges that place.
            if (widget->mapPending || checking_.count(widget)) return;
            // A manager that answers a move of ours with a place of its own (one inside the
            // screen or the work area, say) keeps windows where it likes: around it.
            if (widget->MovesOnTheirWay() && at != widget->Place()) {
                // A drag's pointer grab ends as the window is withdrawn: taken up again
                // once it is back (see Mapped).
                widget->regrab = QWidget::mouseGrabber() == widget;
                StartBypass(widget);
                return;
            }
        }
        if (at == widget->Place() || !widget->MovedFromOutside(at)) return;
        const WindowHandle window = configure->window;
        const QPoint units(ToUnits(at.x(), scale_), ToUnits(at.y(), scale_));
        WindowPos pos{units.x(), units.y()};
        widget->Call(kWmWindowPosChanging, 0, reinterpret_cast<intptr_t>(&pos));
        if (Find(window) == widget && QPoint(pos.x, pos.y) != units) MoveTo(widget, QPoint(pos.x, pos.y) * scale_);
    }

    // Puts the window at target on the server (Move after its procedure had its say).
    void MoveTo(FormWidget* widget, QPoint target) {
        if (!widget->isVisible()) BypassAtOnce(widget);  // so that the manager is not asked
        if (widget->bypass == FormWidget::Bypass::kYes) {
            // Straight to the server: the toolkit may still count the frame the window had.
            widget->Placed(target);
            const uint32_t values[2] = {static_cast<uint32_t>(target.x()), static_cast<uint32_t>(target.y())};
            xcb_configure_window(conn_, XWindow(widget), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
            xcb_flush(conn_);
            return;
        }
        widget->Placed(target);
        auto window = static_cast<WindowHandle>(widget->windowHandle()->winId());
        if (widget->pos() != target) {
            widget->move(target);
        } else if (ServerPosition(window, target) != target) {
            // Qt may keep a stale position after the window manager reparented the window,
            // and then takes a move to it for no change: ask the server directly.
            uint32_t values[2] = {static_cast<uint32_t>(target.x()), static_cast<uint32_t>(target.y())};
            xcb_configure_window(conn_, static_cast<xcb_window_t>(window), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                                 values);
            xcb_flush(conn_);
        }
    }

    Rect WindowRect(WindowHandle window) override {
        FormWidget* widget = Known(window);
        if (!widget) return Rect{};
        const QPoint p(ToUnits(widget->Place().x(), scale_), ToUnits(widget->Place().y(), scale_));
        return Rect{p.x(), p.y(), p.x() + widget->width() / scale_, p.y() + widget->height() / scale_};
    }

    void Show(WindowHandle window, bool activate) override {
        FormWidget* widget = Find(window);
        if (!widget) return;
        if (DeferShow(widget, activate)) return;
        if (!widget->isVisible()) {
            // A place kept from another screen (a larger one, or the headless display's)
            // that shows nothing on any monitor now: the window comes into view.
            if (Lost(widget)) {
                const QPoint place = ViewPlace(widget);
                Move(window, ToUnits(place.x(), scale_), ToUnits(place.y(), scale_));
                if (Find(window) != widget) return;
            }
            widget->mapPending = true;
            BypassAtOnce(widget);
            // The toolkit puts a window where it thinks it is as it shows it: it may still
            // think so of the place its manager had given it.
            if (widget->bypass != FormWidget::Bypass::kNo && widget->pos() != widget->Place())
                widget->move(widget->Place());
            // Managers drop a window's states when it is withdrawn: no taskbar or pager entry
            // again, before the map (the toolkit keeps the states it finds).
            KeepOffTaskbar(XWindow(widget));
        }
        widget->show();
        if (widget->raiseWhenShown) {
            widget->raiseWhenShown = false;
            widget->raise();
        }
        if (activate) {
            widget->raise();
            widget->activateWindow();
        }
    }

    void Hide(WindowHandle window) override {
        FormWidget* widget = Find(window);
        if (!widget) return;
        widget->showDeferred = false;
        widget->hide();
    }

    bool IsVisible(WindowHandle window) override {
        FormWidget* widget = Known(window);
        return widget && (widget->isVisible() || widget->showDeferred);
    }

    void Raise(WindowHandle window) override {
        FormWidget* widget = Find(window);
        if (!widget) return;
        // The window manager stacks a window only while it is mapped.
        if (widget->isVisible()) widget->raise();
        else widget->raiseWhenShown = true;
    }

    bool IsWindow(WindowHandle window) override {
        if (window == 0 || window > 0xFFFFFFFFu) return false;
        if (IsOurs(window)) return true;
        for (FormWidget* gone : retired_)  // forgotten windows of ours do not count
            if (static_cast<WindowHandle>(gone->windowHandle()->winId()) == window) return false;
        xcb_generic_error_t* error = nullptr;
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
            conn_, xcb_get_window_attributes(conn_, static_cast<xcb_window_t>(window)), &error);
        bool exists = reply != nullptr && error == nullptr;
        std::free(reply);
        std::free(error);
        return exists;
    }

    void SetShape(WindowHandle window, const std::vector<Rect>& rects) override {
        FormWidget* widget = Find(window);
        if (!widget) return;
        widget->SetShape(RegionOf(rects, scale_));
    }

    void SetOpacity(WindowHandle window, uint8_t alpha) override {
        if (FormWidget* widget = Find(window)) widget->setWindowOpacity(alpha / 255.0);
    }

    void Present(WindowHandle window, const Image& picture) override {
        if (FormWidget* widget = Find(window)) widget->Present(picture);
    }

    void PresentAt(WindowHandle window, const Image& picture, int x, int y, const std::vector<Rect>& clip) override {
        FormWidget* widget = Find(window);
        if (!widget) return;
        if (scale_ == 1) {
            widget->PresentAt(picture, x, y, clip);
            return;
        }
        std::vector<Rect> device;
        device.reserve(clip.size());
        for (const Rect& r : clip)
            device.push_back(Rect{r.left * scale_, r.top * scale_, r.right * scale_, r.bottom * scale_});
        widget->PresentAt(picture, x * scale_, y * scale_, device);
    }

    int RenderText(Image& target, int x, int y, std::string_view cp932, const TextStyle& style) override {
        return DrawCp932Text(target, x, y, cp932, style);
    }

    // ---- desktop and input ----
    Rect WorkArea() override { return InUnits(Monitors().front().area); }

    Rect WorkAreaAt(Point p) override { return InUnits(MonitorAt(QPoint(p.x, p.y) * scale_).area); }

    Point CursorPos() override {
        if (lost_) return Point{};
        QPoint p = QCursor::pos();
        return Point{ToUnits(p.x(), scale_), ToUnits(p.y(), scale_)};
    }

    void SetCapture(WindowHandle window) override {
        if (FormWidget* widget = Find(window)) widget->grabMouse();
    }

    void ReleaseCapture() override {
        if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    }

    void TrackPopupMenu(WindowHandle owner, const std::vector<MenuItem>& items, int x, int y) override {
        if (!Find(owner)) return;
        QMenu menu;
        // Qt does not open a menu without actions: an empty menu is one blank, disabled row.
        if (items.empty()) menu.addAction(QString())->setEnabled(false);
        for (const MenuItem& item : items) {
            if (item.separator) {
                menu.addSeparator();
            } else {
                QAction* action = menu.addAction(FromCp932(item.caption));
                action->setData(static_cast<uint>(item.id));
                action->setCheckable(item.checkable);
                action->setChecked(item.checked);
            }
        }
        // Centred across the point, its top at it (the toolkit keeps it on the screen).
        QAction* chosen = menu.exec(QPoint(x, y) * scale_ - QPoint(menu.sizeHint().width() / 2, 0));
        // The choice arrives after the menu has closed, as a queued message.
        if (chosen) Post(owner, kWmCommand, chosen->data().toUInt(), 0);
    }

    WindowHandle ForegroundWindow() override {
        // A hidden window is never the foreground one, although Qt may still name it as
        // the focus window until the server's FocusOut arrives.
        if (QWindow* focus = QGuiApplication::focusWindow(); focus && focus->isVisible()) {
            auto handle = static_cast<WindowHandle>(focus->winId());
            if (IsOurs(handle)) return handle;
        }
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, root_, atomActive_, XCB_ATOM_WINDOW, 0, 1), nullptr);
        WindowHandle active = 0;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            active = *static_cast<uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
        if (FormWidget* widget = Find(active); widget && !widget->isVisible()) return 0;
        return active;
    }

    void SetForeground(WindowHandle window) override {
        FormWidget* widget = Find(window);
        if (!widget) return;
        widget->raise();
        widget->activateWindow();
    }

    bool RegisterHotKey(WindowHandle window, int id, uint32_t modifiers, uint32_t virtualKey) override {
        if (!Find(window)) return false;
        xcb_keycode_t keycode = KeycodeOf(conn_, KeysymOfVirtualKey(virtualKey));
        if (keycode == 0) return false;
        UnregisterHotKey(window, id);
        uint16_t mods = 0;
        if (modifiers & kModAlt) mods |= XCB_MOD_MASK_1;
        if (modifiers & kModControl) mods |= XCB_MOD_MASK_CONTROL;
        if (modifiers & kModShift) mods |= XCB_MOD_MASK_SHIFT;
        HotKey key{window, id, keycode, mods};
        // All grabs go out at once and are checked after: one round trip, not one per grab.
        const std::vector<uint16_t> combinations = LockCombinations();
        std::vector<xcb_void_cookie_t> cookies;
        for (uint16_t locks : combinations)
            cookies.push_back(xcb_grab_key_checked(conn_, 1, root_, static_cast<uint16_t>(mods | locks), keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::vector<bool> held(cookies.size(), true);
        bool refused = false;  // BadAccess: another program holds this key
        for (size_t i = 0; i < cookies.size(); ++i) {
            if (xcb_generic_error_t* error = xcb_request_check(conn_, cookies[i])) {
                std::free(error);
                refused = true;
                held[i] = false;
            }
        }
        if (refused) {
            for (size_t i = 0; i < cookies.size(); ++i)
                if (held[i])
                    xcb_ungrab_key(conn_, keycode, root_, static_cast<uint16_t>(mods | combinations[i]));
            xcb_flush(conn_);
            return false;
        }
        hotKeys_.push_back(key);
        return true;
    }

    void UnregisterHotKey(WindowHandle window, int id) override {
        for (auto it = hotKeys_.begin(); it != hotKeys_.end(); ++it) {
            if (it->window == window && it->id == id) {
                Ungrab(*it);
                hotKeys_.erase(it);
                xcb_flush(conn_);
                return;
            }
        }
    }

    // ---- edit line ----
    std::string EditText(WindowHandle window) override {
        FormWidget* widget = Find(window);
        return widget && widget->edit ? ToCp932(widget->edit->text()) : std::string();
    }

    void SetEditText(WindowHandle window, const std::string& cp932) override {
        FormWidget* widget = Find(window);
        if (!widget || !widget->edit) return;
        widget->edit->setText(FromCp932(cp932));
        widget->edit->end(false);
    }

    void FocusEdit(WindowHandle window) override {
        FormWidget* widget = Find(window);
        if (!widget || !widget->edit) return;
        if (!widget->isActiveWindow()) widget->activateWindow();
        widget->edit->setFocus(Qt::OtherFocusReason);
    }

    void SetEditColors(WindowHandle window, uint32_t backColor, uint32_t textColor) override {
        FormWidget* widget = Find(window);
        if (!widget || !widget->edit) return;
        QPalette palette = widget->edit->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Base, FromColorRef(backColor));
            palette.setColor(group, QPalette::Window, FromColorRef(backColor));
            palette.setColor(group, QPalette::Text, FromColorRef(textColor));
        }
        widget->edit->setPalette(palette);
    }

    void LogLineShown(const std::string&) override {}

    // A key press on the root window: one of our hot keys, delivered as kWmHotKey.
    bool HandleRootKey(xcb_keycode_t keycode, uint16_t state) {
        uint16_t relevant = static_cast<uint16_t>(
            state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_3 |
                     XCB_MOD_MASK_4 | XCB_MOD_MASK_5 | XCB_MOD_MASK_2) & ~lockMasks_);
        for (const HotKey& key : hotKeys_) {
            if (key.keycode == keycode && key.modifiers == relevant) {
                Post(key.window, kWmHotKey, static_cast<uintptr_t>(key.id), 0);
                return true;
            }
        }
        return false;
    }

    xcb_window_t Root() const { return root_; }

    // ---- windows that go around the window manager ----
    // Some window managers (that of a Wayland compositor's X server among them) put every
    // window where they like and say nothing about it, leaving the characters in a heap at
    // one corner. A window that takes no focus and finds itself, once its manager has taken
    // it in, elsewhere than where it was put and than any move of ours is withdrawn, made
    // override-redirect and mapped again at its place, over the other windows: its shape
    // and its no-focus state go with it. So does a window that its manager puts elsewhere and
    // tells so (a synthetic ConfigureNotify): one pulled inside the screen's edges, say.
    void Mapped(const xcb_map_notify_event_t* map) {
        if (map->event != map->window) return;
        FormWidget* widget = Find(map->window);
        if (!widget) return;
        if (map->override_redirect) {
            if (widget->regrab) Regrab(widget);
            return;
        }
        widget->mapPending = false;
        if (!widget->mayBypass || widget->bypass != FormWidget::Bypass::kNo) return;
        const unsigned check = ++widget->checks;
        checking_.insert(widget);
        // Moves asked for before the map are the manager's to honour with its placement.
        widget->ForgetMoves();
        // With WM_STATE set, the manager has placed the window; without it (a manager that
        // sets none, or sets it later), the place is judged once it has had time to settle.
        if (WmState(map->window) == kNormalState) CheckPlace(widget, false);
        const WindowHandle window = map->window;
        QTimer::singleShot(kSettleMs, dispatcher_, [this, window, check] {
            FormWidget* w = Find(window);
            if (w && w->checks == check) CheckPlace(w, true);
        });
    }

    // A drag goes on with the button still held; a button let go meanwhile ends it.
    void Regrab(FormWidget* widget) {
        widget->regrab = false;
        if (QWidget::mouseGrabber() != widget) return;
        xcb_query_pointer_reply_t* pointer =
            xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, XWindow(widget)), nullptr);
        const bool held = pointer && (pointer->mask & XCB_BUTTON_MASK_1);
        const QPoint at = pointer ? QPoint(pointer->win_x, pointer->win_y) : QPoint();
        std::free(pointer);
        widget->releaseMouse();
        if (held) widget->grabMouse();
        else widget->Call(kWmLButtonUp, 0, MakePointParam(ToUnits(at.x(), scale_), ToUnits(at.y(), scale_)));
    }

    // Windows that go around the manager stay over other programs' windows: when one of
    // those is mapped or restacked (root events, watched once a window goes around), ours
    // are raised again, at most once every kRestackMs.
    void OtherWindowChanged(xcb_window_t window) {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        if (!misplacing_ || restackPending_ || (window & ~setup->resource_id_mask) == setup->resource_id_base) return;
        restackPending_ = true;
        QTimer::singleShot(kRestackMs, dispatcher_, [this] {
            restackPending_ = false;
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
            if (!tree) return;
            const xcb_window_t* children = xcb_query_tree_children(tree);
            const uint32_t above = XCB_STACK_MODE_ABOVE;
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {  // bottom to top: their order stays
                FormWidget* widget = Find(children[i]);
                if (widget && widget->bypass == FormWidget::Bypass::kYes && widget->isVisible())
                    xcb_configure_window(conn_, children[i], XCB_CONFIG_WINDOW_STACK_MODE, &above);
            }
            std::free(tree);
            xcb_flush(conn_);
        });
    }

    void PropertyChanged(const xcb_property_notify_event_t* change) {
        if (change->window == root_ && (change->atom == atomWorkArea_ || change->atom == atomCurrentDesktop_))
            ScreensChanged();
        if (change->atom != atomWmState_) return;
        FormWidget* widget = Find(change->window);
        if (!widget) return;
        const int state = change->state == XCB_PROPERTY_DELETE ? kNoState : WmState(change->window);
        if (widget->showDeferred && state != kNormalState && state != kIconicState) {
            ShowDeferred(widget);
            return;
        }
        if (widget->bypass == FormWidget::Bypass::kWithdrawing && state != kNormalState) LeaveFrame(widget);
        else if (state == kNormalState) CheckPlace(widget, false);
    }

    // ---- monitors and their work areas ----
    // The screens and their work areas change (RandR, a panel come or gone): once they have
    // settled, every window that no longer shows whole on a monitor is brought into the
    // nearest work area, and every window is put in its place again through its procedure,
    // so that texture form 0 rests on the work area's new bottom.
    void ScreensChanged() {
        monitors_.clear();
        if (replacePending_) return;
        replacePending_ = true;
        QTimer::singleShot(kReplaceMs, dispatcher_, [this] {
            replacePending_ = false;
            monitors_.clear();
            BringIntoView();
        });
    }

private:
    bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

    // A monitor (the toolkit's screen) and its work area, in device pixels.
    struct Monitor {
        QRect screen;
        QRect area;
        bool operator==(const Monitor&) const = default;
    };

    // Follows the toolkit's screens, and where the manager publishes no work area, the
    // panels' struts (which change without an event to the root).
    void FollowScreens() {
        auto follow = [this](QScreen* screen) {
            QObject::connect(screen, &QScreen::geometryChanged, dispatcher_, [this] { ScreensChanged(); });
            QObject::connect(screen, &QScreen::availableGeometryChanged, dispatcher_, [this] { ScreensChanged(); });
        };
        for (QScreen* screen : QGuiApplication::screens()) follow(screen);
        QObject::connect(qApp, &QGuiApplication::screenAdded, dispatcher_, [this, follow](QScreen* screen) {
            follow(screen);
            ScreensChanged();
        });
        QObject::connect(qApp, &QGuiApplication::screenRemoved, dispatcher_, [this] { ScreensChanged(); });
        QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, dispatcher_, [this] { ScreensChanged(); });
        auto* poll = new QTimer(dispatcher_);
        QObject::connect(poll, &QTimer::timeout, dispatcher_, [this] {
            if (!areasFromStruts_ || monitors_.empty() || replacePending_) return;
            if (ReadMonitors() != monitors_) ScreensChanged();
        });
        poll->start(kStrutPollMs);
    }

    // The monitors, the primary one first; never empty.
    const std::vector<Monitor>& Monitors() {
        if (monitors_.empty()) monitors_ = ReadMonitors();
        return monitors_;
    }

    // The monitor that holds the point (device pixels), or the nearest one.
    const Monitor& MonitorAt(QPoint p) {
        const std::vector<Monitor>& monitors = Monitors();
        const Monitor* best = &monitors.front();
        long bestDistance = LONG_MAX;
        for (const Monitor& m : monitors) {
            const long dx = p.x() < m.screen.left() ? m.screen.left() - p.x() : std::max(0, p.x() - m.screen.right());
            const long dy = p.y() < m.screen.top() ? m.screen.top() - p.y() : std::max(0, p.y() - m.screen.bottom());
            if (dx * dx + dy * dy < bestDistance) {
                bestDistance = dx * dx + dy * dy;
                best = &m;
            }
        }
        return *best;
    }

    // A work area in units, inside its device pixels: a far edge between units rounds inwards.
    Rect InUnits(const QRect& a) const {
        return Rect{-ToUnits(-a.x(), scale_), -ToUnits(-a.y(), scale_), ToUnits(a.x() + a.width(), scale_),
                    ToUnits(a.y() + a.height(), scale_)};
    }

    // Each monitor's work area: the monitor within the manager's work area of the current
    // desktop (_NET_WORKAREA); where it publishes none, the monitor less the struts of the
    // panels shown (_NET_WM_STRUT_PARTIAL, or _NET_WM_STRUT), which count from the edges of
    // the whole screen.
    std::vector<Monitor> ReadMonitors() {
        std::vector<Monitor> monitors;
        const QScreen* primary = QGuiApplication::primaryScreen();
        for (const QScreen* screen : QGuiApplication::screens()) {
            const Monitor m{screen->geometry(), screen->geometry()};
            if (screen == primary) monitors.insert(monitors.begin(), m);
            else monitors.push_back(m);
        }
        const QSize size = RootSize();
        if (monitors.empty()) monitors.push_back(Monitor{QRect(QPoint(0, 0), size), QRect(QPoint(0, 0), size)});
        const QRect published = PublishedWorkArea();
        areasFromStruts_ = published.isEmpty();
        if (!areasFromStruts_) {
            // One published area spans all monitors: a panel on one of them also cuts the
            // others. Where the struts alone give that area, each monitor takes its own.
            if (monitors.size() > 1) {
                std::vector<Monitor> whole{Monitor{QRect(QPoint(0, 0), size), QRect(QPoint(0, 0), size)}};
                const std::vector<std::array<uint32_t, 12>> struts = Struts();
                LessStruts(whole, struts, size);
                if (whole.front().area == published) {
                    LessStruts(monitors, struts, size);
                    return monitors;
                }
            }
            for (Monitor& m : monitors)
                if (const QRect area = m.screen.intersected(published); !area.isEmpty()) m.area = area;
            return monitors;
        }
        LessStruts(monitors, Struts(), size);
        return monitors;
    }

    // Takes the struts, which count from the edges of the whole screen of this size, off
    // each monitor's area where they reach across it.
    static void LessStruts(std::vector<Monitor>& monitors, const std::vector<std::array<uint32_t, 12>>& struts,
                           QSize size) {
        for (const std::array<uint32_t, 12>& s : struts) {
            for (Monitor& m : monitors) {
                QRect& a = m.area;
                const auto across = [](uint32_t from, uint32_t to, int low, int high) {
                    return static_cast<long>(from) <= high && static_cast<long>(to) >= low;
                };
                if (s[0] && across(s[4], s[5], a.top(), a.bottom())) a.setLeft(std::max(a.left(), static_cast<int>(s[0])));
                if (s[1] && across(s[6], s[7], a.top(), a.bottom()))
                    a.setRight(std::min(a.right(), size.width() - 1 - static_cast<int>(s[1])));
                if (s[2] && across(s[8], s[9], a.left(), a.right())) a.setTop(std::max(a.top(), static_cast<int>(s[2])));
                if (s[3] && across(s[10], s[11], a.left(), a.right()))
                    a.setBottom(std::min(a.bottom(), size.height() - 1 - static_cast<int>(s[3])));
                if (a.isEmpty()) a = m.screen;  // a strut that would leave nothing
            }
        }
    }

    QSize RootSize() {
        xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, root_), nullptr);
        const QSize size = reply ? QSize(reply->width, reply->height) : QSize(1, 1);
        std::free(reply);
        return size;
    }

    // The manager's work area of the current desktop; empty when it publishes none.
    QRect PublishedWorkArea() {
        auto desktopCookie = xcb_get_property(conn_, 0, root_, atomCurrentDesktop_, XCB_ATOM_CARDINAL, 0, 1);
        auto areaCookie = xcb_get_property(conn_, 0, root_, atomWorkArea_, XCB_ATOM_CARDINAL, 0, 4 * 64);
        xcb_get_property_reply_t* desktop = xcb_get_property_reply(conn_, desktopCookie, nullptr);
        xcb_get_property_reply_t* area = xcb_get_property_reply(conn_, areaCookie, nullptr);
        uint32_t index = 0;
        if (desktop && desktop->format == 32 && xcb_get_property_value_length(desktop) >= 4)
            index = *static_cast<const uint32_t*>(xcb_get_property_value(desktop));
        QRect result;
        if (area && area->format == 32) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(area));
            const uint32_t count = static_cast<uint32_t>(xcb_get_property_value_length(area) / 4);
            if (4 * index + 4 > count) index = 0;
            if (count >= 4)
                result = QRect(static_cast<int>(v[4 * index]), static_cast<int>(v[4 * index + 1]),
                               static_cast<int>(v[4 * index + 2]), static_cast<int>(v[4 * index + 3]));
        }
        std::free(desktop);
        std::free(area);
        return result;
    }

    // The struts of the windows shown, as 12 values of _NET_WM_STRUT_PARTIAL (a plain
    // _NET_WM_STRUT spans its whole edges): of the root's children and of their children,
    // for managers that put panels into frames of their own.
    std::vector<std::array<uint32_t, 12>> Struts() {
        std::vector<std::array<uint32_t, 12>> struts;
        std::vector<xcb_window_t> level = Children(root_);
        for (int depth = 0; depth < 2 && !level.empty(); ++depth) {
            struct Asked {
                xcb_window_t window;
                xcb_get_window_attributes_cookie_t attributes;
                xcb_get_property_cookie_t partial, plain;
                xcb_query_tree_cookie_t tree;
            };
            std::vector<Asked> asked;
            for (xcb_window_t w : level)
                asked.push_back(Asked{w, xcb_get_window_attributes(conn_, w),
                                      xcb_get_property(conn_, 0, w, atomStrutPartial_, XCB_ATOM_CARDINAL, 0, 12),
                                      xcb_get_property(conn_, 0, w, atomStrut_, XCB_ATOM_CARDINAL, 0, 4),
                                      xcb_query_tree(conn_, w)});
            std::vector<xcb_window_t> next;
            for (const Asked& a : asked) {
                xcb_get_window_attributes_reply_t* attributes =
                    xcb_get_window_attributes_reply(conn_, a.attributes, nullptr);
                xcb_get_property_reply_t* partial = xcb_get_property_reply(conn_, a.partial, nullptr);
                xcb_get_property_reply_t* plain = xcb_get_property_reply(conn_, a.plain, nullptr);
                xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, a.tree, nullptr);
                const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                std::array<uint32_t, 12> s{};
                bool found = false;
                if (partial && partial->format == 32 && xcb_get_property_value_length(partial) >= 48) {
                    std::memcpy(s.data(), xcb_get_property_value(partial), 48);
                    found = true;
                } else if (plain && plain->format == 32 && xcb_get_property_value_length(plain) >= 16) {
                    std::memcpy(s.data(), xcb_get_property_value(plain), 16);
                    for (int i = 4; i < 12; i += 2) s[static_cast<size_t>(i + 1)] = UINT32_MAX;
                    found = true;
                }
                if (shown && found) struts.push_back(s);
                if (shown && tree && depth == 0) {
                    const xcb_window_t* children = xcb_query_tree_children(tree);
                    next.insert(next.end(), children, children + xcb_query_tree_children_length(tree));
                }
                std::free(attributes);
                std::free(partial);
                std::free(plain);
                std::free(tree);
            }
            level = std::move(next);
        }
        return struts;
    }

    std::vector<xcb_window_t> Children(xcb_window_t window) {
        std::vector<xcb_window_t> children;
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr)) {
            const xcb_window_t* list = xcb_query_tree_children(tree);
            children.assign(list, list + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        return children;
    }

    // See ScreensChanged.
    void BringIntoView() {
        std::vector<WindowHandle> handles;
        for (const auto& [handle, widget] : windows_) handles.push_back(handle);
        for (WindowHandle handle : handles) {
            FormWidget* widget = Find(handle);
            if (!widget) continue;
            const QRect shown = Shown(widget);
            const std::vector<Monitor>& monitors = Monitors();
            const bool whole = std::any_of(monitors.begin(), monitors.end(),
                                           [&](const Monitor& m) { return m.screen.contains(shown); });
            const QPoint target = whole ? widget->Place() : ViewPlace(widget);
            Move(handle, ToUnits(target.x(), scale_), ToUnits(target.y(), scale_));
        }
    }

    // What the window shows at its place (its shape's bounds), in device pixels.
    static QRect Shown(const FormWidget* widget) {
        return (widget->mask().isEmpty() ? QRect(QPoint(0, 0), widget->size()) : widget->mask().boundingRect())
            .translated(widget->Place());
    }

    // Whether the window would show nothing on any monitor.
    bool Lost(const FormWidget* widget) {
        const QRect shown = Shown(widget);
        const std::vector<Monitor>& monitors = Monitors();
        return std::none_of(monitors.begin(), monitors.end(),
                            [&](const Monitor& m) { return m.screen.intersects(shown); });
    }

    // The nearest place at which the window shows whole in the work area of the monitor
    // nearest to it.
    QPoint ViewPlace(const FormWidget* widget) {
        const QRect shown = Shown(widget);
        const QRect area = MonitorAt(shown.center()).area;
        const int dx = shown.right() > area.right() ? area.right() - shown.right() : 0;
        const int dy = shown.bottom() > area.bottom() ? area.bottom() - shown.bottom() : 0;
        QPoint target = widget->Place() + QPoint(dx, dy);
        target.rx() += std::max(0, area.left() - (shown.left() + dx));
        target.ry() += std::max(0, area.top() - (shown.top() + dy));
        return target;
    }

    static constexpr int kSettleMs = 2000;   // for a manager that sets no WM_STATE
    static constexpr int kWithdrawMs = 500;  // for a manager that does not confirm a withdrawal
    static constexpr int kLeaveMs = 200;     // for a manager that leaves a window in our hands
    static constexpr int kRestackMs = 50;
    static constexpr int kReplaceMs = 100;     // for the screens to settle after a change
    static constexpr int kStrutPollMs = 1000;  // for the panels' struts, where there is no work area
    enum { kNoState = -1, kWithdrawnState = 0, kNormalState = 1, kIconicState = 3 };

    // A window hidden a moment ago may still be in its manager's hands. Mapped again before
    // the manager has let it go (WM_STATE withdrawn or gone), it is withdrawn by some
    // managers right after (icewm), and stays unmapped while it counts as shown. As ICCCM
    // asks, the map waits for the manager's word (PropertyChanged) or a bound.
    bool DeferShow(FormWidget* widget, bool activate) {
        if (widget->isVisible() || widget->bypass != FormWidget::Bypass::kNo) return false;
        if (std::exchange(widget->waitedForManager, false)) return false;
        if (widget->showDeferred) {
            widget->activateDeferred = widget->activateDeferred || activate;
            return true;
        }
        const int state = WmState(XWindow(widget));
        if (state != kNormalState && state != kIconicState) return false;
        widget->showDeferred = true;
        widget->activateDeferred = activate;
        const unsigned deferral = ++widget->deferrals;
        QTimer::singleShot(kWithdrawMs, dispatcher_,
                           [this, handle = static_cast<WindowHandle>(XWindow(widget)), deferral] {
                               FormWidget* w = Find(handle);
                               if (w && w->showDeferred && w->deferrals == deferral) ShowDeferred(w);
                           });
        return true;
    }

    void ShowDeferred(FormWidget* widget) {
        widget->showDeferred = false;
        widget->waitedForManager = true;
        Show(XWindow(widget), widget->activateDeferred);
    }

    static xcb_window_t XWindow(const FormWidget* widget) {
        return static_cast<xcb_window_t>(widget->windowHandle()->winId());
    }

    // The first field of the window's WM_STATE, or kNoState.
    int WmState(xcb_window_t window) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, window, atomWmState_, atomWmState_, 0, 1), nullptr);
        int state = kNoState;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            state = static_cast<int>(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
        std::free(reply);
        return state;
    }

    // Judges a window being checked (see Mapped): kept where its manager has it, or sent
    // around the manager. While moves of ours are on their way, only the last check judges.
    void CheckPlace(FormWidget* widget, bool last) {
        if (!checking_.count(widget)) return;
        if (!widget->isVisible()) {
            checking_.erase(widget);
            return;
        }
        const QPoint at = ServerPosition(XWindow(widget), widget->Place());
        if (at == widget->Place() || widget->AskedFor(at)) {
            checking_.erase(widget);
            return;
        }
        if (!last && widget->MovesOnTheirWay()) return;
        checking_.erase(widget);
        StartBypass(widget);
    }

    // Withdraws the window from its manager and makes it override-redirect; LeaveFrame
    // follows once the manager has let it go (WM_STATE withdrawn or gone), or after a bound.
    void StartBypass(FormWidget* widget) {
        if (!misplacing_) {
            misplacing_ = true;
            WatchRoot();
            std::fprintf(stderr,
                         "tavik: the window manager does not keep windows where they are put; the characters' "
                         "windows go around it\n");
        }
        const xcb_window_t window = XWindow(widget);
        xcb_unmap_window(conn_, window);
        SetOverrideRedirect(window);
        Await(widget, FormWidget::Bypass::kWithdrawing, kWithdrawMs, &X11Display::LeaveFrame);
    }

    // A window still in its manager's frame goes to a window of ours first: the manager
    // then forgets it (and may take it to a window of its own), so that it comes to the
    // root afterwards as a new window. FinishBypass follows that reparenting, or a bound.
    void LeaveFrame(FormWidget* widget) {
        const xcb_window_t window = XWindow(widget);
        if (Parent(window) == root_) {
            FinishBypass(widget);
            return;
        }
        if (!holder_) {
            holder_ = xcb_generate_id(conn_);
            const uint32_t on = 1;
            xcb_create_window(conn_, XCB_COPY_FROM_PARENT, holder_, root_, -1, -1, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &on);
        }
        xcb_reparent_window(conn_, window, holder_, 0, 0);
        Await(widget, FormWidget::Bypass::kLeavingFrame, kLeaveMs, &X11Display::FinishBypass);
    }

    // Puts the window at its place as a child of the root, on top, mapped unless it is
    // hidden.
    void FinishBypass(FormWidget* widget) {
        widget->bypass = FormWidget::Bypass::kYes;
        ++widget->checks;
        const xcb_window_t window = XWindow(widget);
        const QPoint p = widget->Place();
        // A pixel off first, so that the move to the place is a change: its ConfigureNotify
        // tells the toolkit where the window is and that it has no frame now.
        const uint32_t off[2] = {static_cast<uint32_t>(p.x()), static_cast<uint32_t>(p.y() + 1)};
        widget->Placed(QPoint(p.x(), p.y() + 1));
        widget->Placed(p);
        if (Parent(window) != root_)
            xcb_reparent_window(conn_, window, root_, static_cast<int16_t>(off[0]), static_cast<int16_t>(off[1]));
        else
            xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, off);
        const uint32_t values[3] = {static_cast<uint32_t>(p.x()), static_cast<uint32_t>(p.y()), XCB_STACK_MODE_ABOVE};
        xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_STACK_MODE,
                             values);
        KeepOffTaskbar(window);  // the manager dropped the states as it let the window go
        if (widget->isVisible()) xcb_map_window(conn_, window);
        xcb_flush(conn_);
    }

    // Enters the stage and moves on to next after ms unless something moved it on before.
    void Await(FormWidget* widget, FormWidget::Bypass stage, int ms, void (X11Display::*next)(FormWidget*)) {
        widget->bypass = stage;
        const unsigned check = ++widget->checks;
        xcb_flush(conn_);
        QTimer::singleShot(ms, dispatcher_, [this, handle = static_cast<WindowHandle>(XWindow(widget)), check, next] {
            FormWidget* w = Find(handle);
            if (w && w->checks == check) (this->*next)(w);
        });
    }

    // Under a manager known to misplace windows, a window that has not been shown since goes
    // around it before it is shown or moved.
    void BypassAtOnce(FormWidget* widget) {
        if (!misplacing_ || !widget->mayBypass || widget->bypass != FormWidget::Bypass::kNo) return;
        SetOverrideRedirect(XWindow(widget));
        LeaveFrame(widget);
    }

    // Adds the root's structure events to those this connection already receives.
    void WatchRoot() {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, root_), nullptr);
        const uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        std::free(attributes);
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    }

    void SetOverrideRedirect(xcb_window_t window) {
        const uint32_t on = 1;
        xcb_change_window_attributes(conn_, window, XCB_CW_OVERRIDE_REDIRECT, &on);
    }

    xcb_window_t Parent(xcb_window_t window) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr);
        const xcb_window_t parent = tree ? tree->parent : root_;
        std::free(tree);
        return parent;
    }

    bool IsOurs(WindowHandle window) {
        std::lock_guard<std::mutex> guard(registryLock_);
        return ours_.count(window) != 0;
    }

    // Where the server has the window's top-left corner, in root coordinates.
    QPoint ServerPosition(WindowHandle window, QPoint fallback) {
        xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
            conn_, xcb_translate_coordinates(conn_, static_cast<xcb_window_t>(window), root_, 0, 0), nullptr);
        QPoint p = reply ? QPoint(reply->dst_x, reply->dst_y) : fallback;
        std::free(reply);
        return p;
    }

    // A window of ours, for calls that may reach the server: none once the server is gone.
    FormWidget* Find(WindowHandle window) { return lost_ ? nullptr : Known(window); }
    FormWidget* Known(WindowHandle window) {
        auto it = windows_.find(window);
        return it == windows_.end() ? nullptr : it->second;
    }

    intptr_t Deliver(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
        FormWidget* widget = Find(window);
        return widget ? widget->Call(msg, wParam, lParam) : 0;
    }

    // The X server of a Wayland compositor: it has the XWAYLAND extension (since Xwayland
    // 23.1); before that, its RandR outputs, the toolkit's screens, are named XWAYLAND0, ...
    bool OnXWayland() {
        static const char kName[] = "XWAYLAND";
        xcb_query_extension_reply_t* reply =
            xcb_query_extension_reply(conn_, xcb_query_extension(conn_, sizeof kName - 1, kName), nullptr);
        const bool present = reply && reply->present;
        std::free(reply);
        if (present) return true;
        const QList<QScreen*> screens = QGuiApplication::screens();
        return !screens.isEmpty() && std::all_of(screens.begin(), screens.end(), [](const QScreen* s) {
            return s->name().startsWith(QLatin1String(kName));
        });
    }

    xcb_atom_t Intern(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t atom = XCB_ATOM_NONE;
        if (reply) atom = reply->atom;
        std::free(reply);
        return atom;
    }

    // WM_CLASS instance = the window's name, and no taskbar or pager entry; before the map.
    void PrepareNativeWindow(xcb_window_t window, const std::string& name) {
        std::string wmClass = name;
        wmClass.push_back('\0');
        wmClass += "Tavik";
        wmClass.push_back('\0');
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(wmClass.size()), wmClass.data());
        xcb_atom_t states[2] = {atomSkipTaskbar_, atomSkipPager_};
        xcb_change_property(conn_, XCB_PROP_MODE_APPEND, window, atomState_, XCB_ATOM_ATOM, 32, 2, states);
        xcb_flush(conn_);
    }

    // Adds the skip-taskbar and skip-pager states that the window's _NET_WM_STATE lacks.
    void KeepOffTaskbar(xcb_window_t window) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, window, atomState_, XCB_ATOM_ATOM, 0, 64), nullptr);
        std::vector<xcb_atom_t> missing = {atomSkipTaskbar_, atomSkipPager_};
        if (reply && reply->format == 32) {
            const auto* have = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            missing.erase(std::remove_if(missing.begin(), missing.end(),
                                         [&](xcb_atom_t a) { return std::find(have, have + count, a) != have + count; }),
                          missing.end());
        }
        std::free(reply);
        if (missing.empty()) return;
        xcb_change_property(conn_, XCB_PROP_MODE_APPEND, window, atomState_, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(missing.size()), missing.data());
        xcb_flush(conn_);
    }

    bool SendClientMessage(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
        if (window > 0xFFFFFFFFu || lost_) return false;
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = static_cast<xcb_window_t>(window);
        event.type = atomMessage_;
        event.data.data32[0] = msg;
        event.data.data32[1] = static_cast<uint32_t>(wParam);
        event.data.data32[2] = static_cast<uint32_t>(lParam);
        xcb_generic_error_t* error = xcb_request_check(
            conn_, xcb_send_event_checked(conn_, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                          reinterpret_cast<const char*>(&event)));
        bool ok = error == nullptr;
        std::free(error);
        return ok;
    }

    std::vector<uint16_t> LockCombinations() const {
        uint16_t numLock = static_cast<uint16_t>(lockMasks_ & ~XCB_MOD_MASK_LOCK);
        return {0, XCB_MOD_MASK_LOCK, numLock, static_cast<uint16_t>(numLock | XCB_MOD_MASK_LOCK)};
    }

    void Ungrab(const HotKey& key) {
        for (uint16_t locks : LockCombinations())
            xcb_ungrab_key(conn_, key.keycode, root_, static_cast<uint16_t>(key.modifiers | locks));
    }

    std::unique_ptr<QApplication> app_;
    xcb_connection_t* conn_;
    int scale_ = 1;
    std::string warning_;  // from the scale's settings, for the log
    std::unique_ptr<ServerPainter> server_;  // null: the toolkit paints every window
    RootKeyFilter filter_;
    std::thread::id mainThread_;
    QObject* dispatcher_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t atomMessage_ = 0, atomState_ = 0, atomSkipTaskbar_ = 0, atomSkipPager_ = 0, atomActive_ = 0,
               atomWmState_ = 0;
    xcb_atom_t atomWorkArea_ = 0, atomCurrentDesktop_ = 0, atomStrut_ = 0, atomStrutPartial_ = 0;
    std::vector<Monitor> monitors_;  // as last read; empty: to be read again
    bool areasFromStruts_ = false;   // the manager publishes no work area
    bool replacePending_ = false;
    std::set<FormWidget*> checking_;  // windows whose place is being checked (see Mapped)
    bool misplacing_ = false;         // a window was found misplaced; the log has said so
    xcb_window_t holder_ = 0;         // holds a window on its way out of a manager's frame
    bool restackPending_ = false;
    uint16_t lockMasks_ = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;

    std::map<WindowHandle, FormWidget*> windows_;  // main thread
    std::vector<FormWidget*> retired_;
    std::mutex registryLock_;  // guards ours_, read by Post from any thread
    std::set<WindowHandle> ours_;
    std::vector<HotKey> hotKeys_;

    RunLoopState loop_;
    std::function<void()> onLost_;
    bool lost_ = false;  // the server is gone (see CheckServer)
    static inline std::atomic<X11Display*> watched_{nullptr};  // the one display the toolkit runs
    static inline QtMessageHandler toolkitHandler_ = nullptr;  // the handler before ours
};

void OnToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (QtMessageHandler previous = X11Display::ToolkitHandler()) previous(type, context, text);
    else std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    if (X11Display* display = X11Display::Watched()) display->CheckServer();
}

bool RootKeyFilter::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const int kind = event->response_type & 0x7F;
    if (kind == XCB_CONFIGURE_NOTIFY || kind == XCB_MAP_NOTIFY) {
        // Both events begin with the window the event went to and the window it is about.
        auto* about = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (about->event == display_->Root() && about->window != display_->Root()) {
            display_->OtherWindowChanged(about->window);
            return false;
        }
    }
    if (kind == XCB_CONFIGURE_NOTIFY || kind == XCB_REPARENT_NOTIFY) {
        display_->Configured(event);
        return false;
    }
    if (kind == XCB_MAP_NOTIFY) {
        display_->Mapped(reinterpret_cast<const xcb_map_notify_event_t*>(event));
        return false;
    }
    if (kind == XCB_PROPERTY_NOTIFY) {
        display_->PropertyChanged(reinterpret_cast<const xcb_property_notify_event_t*>(event));
        return false;
    }
    if (kind != XCB_KEY_PRESS) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->event != display_->Root()) return false;  // typing into our windows goes on to Qt
    return display_->HandleRootKey(key->detail, key->state);
}

// Xft.dpi of the X resources on the first screen's root window; 0 without one.
double XftDpi(xcb_connection_t* conn) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    if (!screen) return 0;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 64 * 1024),
        nullptr);
    double dpi = 0;
    if (reply && reply->format == 8)
        dpi = XftDpiOf(std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                                   static_cast<size_t>(xcb_get_property_value_length(reply))));
    std::free(reply);
    return dpi;
}

// Menus take the application's font, sized in points at the server's density (Xft.dpi,
// which Qt still reads unscaled): brought to the scale's size.
void ScaleMenuFont(int scale) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
    const double factor = scale * 96.0 / dpi;
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * factor);
    else if (font.pixelSize() > 0) font.setPixelSize(static_cast<int>(font.pixelSize() * factor + 0.5));
    QApplication::setFont(font);
}

}  // namespace
}  // namespace x11

std::unique_ptr<Display> CreateX11Display() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    // Ask the server first: Qt aborts the process when it cannot connect.
    xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
    bool reachable = probe && !xcb_connection_has_error(probe);
    const double xftDpi = reachable ? x11::XftDpi(probe) : 0;
    const int error = probe ? xcb_connection_has_error(probe) : XCB_CONN_ERROR;
    if (probe) xcb_disconnect(probe);
    if (!reachable) {
        const char* why = error == XCB_CONN_CLOSED_PARSE_ERR        ? "that is no display name"
                          : error == XCB_CONN_CLOSED_INVALID_SCREEN ? "the display has no such screen"
                                                                    : "no X server accepts the connection";
        std::fprintf(stderr, "tavik: cannot open the display \"%s\" (%s); running headless on the standard streams\n",
                     name, why);
        return nullptr;
    }

    // The scale the toolkit would take from the same settings, made whole. The backend
    // applies it itself at its edge; Qt draws in device pixels, so that shapes, positions
    // and the pictures' pixels are exactly where the server has them.
    ScaleSettings settings;
    settings.xftDpi = xftDpi;
    settings.enableHighDpiScaling = std::getenv("QT_ENABLE_HIGHDPI_SCALING");
    settings.screenScaleFactors = std::getenv("QT_SCREEN_SCALE_FACTORS");
    settings.scaleFactor = std::getenv("QT_SCALE_FACTOR");
    settings.roundingPolicy = std::getenv("QT_SCALE_FACTOR_ROUNDING_POLICY");
    std::string warning;
    const int scale = DisplayScaleOf(settings, warning);
    if (!warning.empty()) std::fprintf(stderr, "tavik: %s\n", warning.c_str());

    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    static int argc = 1;
    static char programName[] = "tavik";
    static char* argv[] = {programName, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    auto* native = app->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = native ? native->connection() : nullptr;
    if (!connection) {
        std::fprintf(stderr, "tavik: Qt gave no connection to the display \"%s\"; running headless on the standard streams\n",
                     name);
        return nullptr;
    }
    if (scale > 1) x11::ScaleMenuFont(scale);
    return std::make_unique<x11::X11Display>(std::move(app), connection, scale, warning);
}

}  // namespace platform
