// The widget of one window: painting from the last picture, the mouse in units, the
// edit line's keys.
#include "platform/x11/x11_form.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <cstring>

#include "platform/x11/x11_internal.h"
#include "platform/x11/x11_keys.h"
#include "platform/x11/x11_server_painter.h"
#include "platform/x11/x11_text.h"

namespace platform::x11 {
namespace {

// Win32 mouse-message key state bits in wParam.
enum : uintptr_t { MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8 };

// Built from buttons(), the buttons held after the event: a left press with Shift gives 0x1 | 0x4
// = 5, and the release that follows gives 4.
uintptr_t MouseKeyState(const QMouseEvent* e) {
    uintptr_t state = 0;
    if (e->buttons() & Qt::LeftButton) state |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton) state |= MK_RBUTTON;
    if (e->modifiers() & Qt::ShiftModifier) state |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier) state |= MK_CONTROL;
    return state;
}

// A fingerprint of one row of pixels, to find the rows a Present changed.
uint64_t RowHash(const uint32_t* row, int width) {
    // The width seeds the hash. Pixels are then mixed in two at a time, and an odd last one by
    // itself: with a width of 5, the pairs at 0 and 2, then row[4].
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

}  // namespace

bool EditLine::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        // A result other than 0 lets the key go on to QLineEdit as typing. Once the window is
        // forgotten, Call returns 0, so key presses are swallowed here.
        if (deliver_(kWmKeyDown, VirtualKeyOf(key->key()), KeyModifiersOf(key->modifiers())) == 0) {
            key->accept();
            return true;
        }
    }
    return QLineEdit::event(e);
}

// A window with an edit line gets no server painter, even when one is passed in, and so paints
// through the toolkit's backing store, which its child widget shares.
FormWidget::FormWidget(const WindowSpec& desc, WindowProc proc, ServerPainter* server, int scale)
    : mayBypass(!desc.takesFocus), name_(desc.name), proc_(std::move(proc)),
      server_(desc.editLine ? nullptr : server), scale_(scale) {
    // Goes together with paintEngine() returning null: Qt needs both before it leaves the painting
    // of a widget to native calls.
    if (server_) setAttribute(Qt::WA_PaintOnScreen);
    if (server_ && server_->Translucent()) setAttribute(Qt::WA_TranslucentBackground);  // before winId()
    Qt::WindowFlags flags = Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint;
    if (!desc.takesFocus) flags |= Qt::WindowDoesNotAcceptFocus;
    setWindowFlags(flags);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Promises Qt that each paint covers its whole region. Both paint paths keep this by filling
    // with black whatever the picture does not reach.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFixedSize(std::max(1, desc.width), std::max(1, desc.height));
    move(desc.x, desc.y);
    // Set directly and not through Placed(), so no move is noted as asked for.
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
        // Fixed places in units, brought to device pixels: at scale 2 the line sits at 20, 20 and
        // measures 760 by 32.
        edit->setGeometry(10 * scale, 10 * scale, 380 * scale, 16 * scale);
        edit->setFrame(false);
        edit->setAutoFillBackground(true);
    }
}

// Shows the picture from now on and repaints the rows that changed since the last one.
void FormWidget::Present(const Image& picture) {
    // A picture with fewer pixels than its size claims is ignored, and the last one stays on show.
    if (picture.pixels.size() < static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height)) return;
    const int h = std::min(picture.height, height());
    // The stored hashes count only for the same Image object with the same visible rows and width;
    // otherwise all visible rows are repainted.
    const bool known = picture_ == &picture && rowHashes_.size() == static_cast<size_t>(h) &&
                       shownWidth_ == std::min(picture.width, width());
    picture_ = &picture;
    shownWidth_ = std::min(picture.width, width());
    rowHashes_.resize(static_cast<size_t>(h));
    QRegion dirty;
    int bandTop = -1;
    // One pass beyond the last row closes a band that reaches the bottom. With h = 5 and rows 1, 2
    // and 4 changed, the bands are rows 1 to 2 and row 4, the latter added at y = 5.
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

// The clip rectangles are in window coordinates, and px, py is where the picture's corner lies in
// the window: with the picture at 100, 50, window pixel 103, 52 comes from its row 2, column 3.
// The pixels are copied, so the picture need not outlive the call.
void FormWidget::PresentAt(const Image& picture, int px, int py, const std::vector<Rect>& clip) {
    if (picture.pixels.size() < static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height)) return;
    QRect bounds = QRect(px, py, picture.width, picture.height).intersected(rect());
    QRegion dirty;
    for (const Rect& r : clip) {
        QRect part = QRect(r.left, r.top, r.Width(), r.Height()).intersected(bounds);
        if (part.isEmpty()) continue;
        // Made as large as the window on first use and not cleared: only pixels inside
        // overlayRegion_ have a meaning.
        if (overlay_.isNull()) overlay_ = QImage(width(), height(), QImage::Format_RGB32);
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const uint32_t* src = picture.Row(y - py);
            auto* dst = reinterpret_cast<uint32_t*>(overlay_.scanLine(y));
            // Format_RGB32 expects the top byte to be 0xFF, while the picture's pad byte may hold
            // anything.
            for (int x = part.left(); x <= part.right(); ++x) dst[x] = src[x - px] | 0xFF000000u;
        }
        dirty += part;
    }
    if (dirty.isEmpty()) return;
    overlayRegion_ += dirty;
    update(dirty);
}

// A translucent window repaints where its pixels go from clear to opaque or back.
void FormWidget::SetShape(const QRegion& shape) {
    // Read before setMask replaces it; an empty mask stands for the whole rectangle. Only the
    // difference is repainted: going from columns 0-99 to 20-99 repaints 0-19.
    const QRegion before = mask().isEmpty() ? QRegion(rect()) : mask();
    setMask(shape);
    if (server_ && server_->Translucent()) update(before.xored(shape.intersected(rect())));
}

QPaintEngine* FormWidget::paintEngine() const { return server_ ? nullptr : QWidget::paintEngine(); }

// Installed on the native window, which receives the expose events.
bool FormWidget::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Expose && watched == windowHandle() && isVisible() && windowHandle()->isExposed())
        Call(kWmPaint, 0, 0);
    // The expose goes on to Qt, which still has its own painting to do for it.
    return false;
}

void FormWidget::paintEvent(QPaintEvent* e) {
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
        // Without a picture its rectangle is empty, so the whole region turns black.
        QRect inside = r.intersected(picture.rect());
        if (!inside.isEmpty()) painter.drawImage(inside.topLeft(), picture, inside);
        for (const QRect& rest : QRegion(r).subtracted(inside)) painter.fillRect(rest, Qt::black);
    }
    if (overlayRegion_.isEmpty()) return;
    // The clip keeps the overlay's unset pixels off the window, as the loop draws whole rectangles
    // of the event's region.
    painter.setClipRegion(overlayRegion_);
    for (const QRect& r : e->region()) painter.drawImage(r.topLeft(), overlay_, r);
}

void FormWidget::mouseMoveEvent(QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    Call(kWmMouseMove, MouseKeyState(e), MakePointParam(ToUnits(p.x(), scale_), ToUnits(p.y(), scale_)));
}

void FormWidget::closeEvent(QCloseEvent* e) { e->ignore(); }  // forms cannot be closed

void FormWidget::PaintOnServer(const QRegion& region) {
    const auto window = static_cast<xcb_window_t>(winId());
    const QRegion opaque = mask().isEmpty() ? QRegion(rect()) : mask();
    // A null alpha tells the painter that the window has no transparent part to respect; otherwise
    // it gets the region that is to be opaque.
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
    // Put after the picture, so that PresentAt's pixels end up on top. The row length is passed in
    // pixels, hence the bytes divided by 4.
    for (const QRect& r : region.intersected(overlayRegion_))
        server_->Put(window, reinterpret_cast<const uint32_t*>(overlay_.constBits()),
                     static_cast<int>(overlay_.bytesPerLine() / 4), r, alpha);
    server_->Flush();
}

// Only the left and right buttons have messages; others are dropped. The position is turned from
// device pixels into units, as for moves.
void FormWidget::Mouse(QMouseEvent* e, bool press) {
    uint32_t msg;
    if (e->button() == Qt::LeftButton) msg = press ? kWmLButtonDown : kWmLButtonUp;
    else if (e->button() == Qt::RightButton) msg = press ? kWmRButtonDown : kWmRButtonUp;
    else return;
    QPoint p = e->position().toPoint();
    Call(msg, MouseKeyState(e), MakePointParam(ToUnits(p.x(), scale_), ToUnits(p.y(), scale_)));
}

}  // namespace platform::x11
