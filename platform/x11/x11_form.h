// The widget of one window of the x11 backend, and the console's edit line inside it.
#pragma once

#include <QImage>
#include <QLineEdit>
#include <QPoint>
#include <QRegion>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/display.h"

namespace platform::x11 {

class ServerPainter;

// The console's edit line: every key press goes to the window procedure first, which may
// swallow it (result 0). Taken in event() so that Tab never reaches the focus chain.
class EditLine : public QLineEdit {
public:
    EditLine(QWidget* parent, std::function<intptr_t(uint32_t, uintptr_t, intptr_t)> deliver)
        : QLineEdit(parent), deliver_(std::move(deliver)) {}

protected:
    bool event(QEvent* e) override;

private:
    std::function<intptr_t(uint32_t, uintptr_t, intptr_t)> deliver_;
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
    FormWidget(const WindowSpec& desc, WindowProc proc, ServerPainter* server, int scale);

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
    void Present(const Image& picture);
    void PresentAt(const Image& picture, int px, int py, const std::vector<Rect>& clip);

    EditLine* edit = nullptr;

    // A translucent window repaints where its pixels go from clear to opaque or back.
    void SetShape(const QRegion& shape);

    QPaintEngine* paintEngine() const override;

protected:
    void showEvent(QShowEvent*) override { Call(kWmPaint, 0, 0); }
    // Installed on the native window, which receives the expose events.
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override { Mouse(e, true); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, true); }  // a second press
    void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, false); }
    void mouseMoveEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;  // forms cannot be closed

private:
    void PaintOnServer(const QRegion& region);
    void Mouse(QMouseEvent* e, bool press);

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


}  // namespace platform::x11
