// The form window base: window, profile, drag state and hide timer (FormWindow), and the
// drawing state on top of it (Form).
#include "display/form.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/log.h"
#include "base/profile_file.h"
#include "display/texture.h"
#include "platform/system.h"
#include "platform/timer.h"

// Marks an unused slot of the line buffer. DrawLines compares the text itself, so an added line of
// exactly eight dashes is not drawn either.
const char* const kEmptyLine = "--------";

namespace {

// This and the sizes below are in display units; drawing multiplies them by scale_ to get surface
// pixels.
constexpr int kSurfaceSize = 400;
constexpr int kTextOrigin = 10;
constexpr int kCharAdvance = 6;   // per byte of a balloon character
// Tested after the pen has advanced: 50 one-byte characters of 6 units reach 300, and the next
// character starts a new line.
constexpr int kBalloonLineEnd = 300;
constexpr int kBalloonLineHeight = 13;
constexpr int kBufferLineHeight = 14;

std::atomic<platform::TimerService*> formTimers{nullptr};

platform::Display* CurrentDisplay() { return platform::CurrentDisplay(); }

// COLORREF (0x00BBGGRR) to a picture pixel (0x00RRGGBB).
uint32_t PixelOf(uint32_t colorRef) {
    // Swaps the red and blue bytes and leaves green: 0x0000FF becomes 0xFF0000, while the default
    // font colour 0x00FF00 stays the same.
    return (colorRef & 0x0000FF) << 16 | (colorRef & 0x00FF00) | (colorRef & 0xFF0000) >> 16;
}

}  // namespace

void SetFormTimerService(platform::TimerService* timers) { formTimers.store(timers); }
platform::TimerService* FormTimerService() { return formTimers.load(); }

// ---- FormWindow ----

FormWindow::FormWindow(const std::string& name, platform::WindowProc proc, int width, int height, int defaultX,
                       int defaultY, bool takesFocus, bool editLine)
    : name_(name),
      profile_(std::make_unique<ProfileFile>("profile/" + name + ".txt")),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
    platform::WindowSpec desc;
    desc.name = name;
    // A position saved in the profile wins over the default one.
    desc.x = profile_->GetInt("left", defaultX);
    desc.y = profile_->GetInt("top", defaultY);
    desc.width = width;
    desc.height = height;
    desc.takesFocus = takesFocus;
    desc.editLine = editLine;
    platform::Display* display = CurrentDisplay();
    if (display != nullptr) window_ = display->OpenWindow(desc, std::move(proc));
    // The object lives on with window_ 0, so the methods that use the window test it first.
    if (window_ == 0) LogLine(" -> The window \"" + name + "\" could not be created");
}

FormWindow::~FormWindow() {
    // Comes first, so that a hide already posted to the main thread finds the flag false and
    // returns before it touches a member.
    alive_->store(false);
    CancelHideTimer();
    platform::Display* display = CurrentDisplay();
    if (window_ != 0 && display != nullptr) display->DestroyWindow(window_);
}

void FormWindow::SaveSettings() {
    // Without a window there is no position to read, and the profile keeps the one it has.
    if (window_ != 0) {
        const platform::Rect rect = WindowRect();
        profile_->SetInt("left", rect.left);
        profile_->SetInt("top", rect.top);
    }
    profile_->Save();
}

void FormWindow::Move(int x, int y) {
    platform::Display* display = CurrentDisplay();
    if (window_ != 0 && display != nullptr) display->Move(window_, x, y);
}

platform::Rect FormWindow::WindowRect() const {
    platform::Display* display = CurrentDisplay();
    return window_ != 0 && display != nullptr ? display->WindowRect(window_) : platform::Rect{};
}

void FormWindow::Raise() {
    platform::Display* display = CurrentDisplay();
    if (window_ != 0 && display != nullptr) display->Raise(window_);
}

bool FormWindow::IsVisible() const {
    platform::Display* display = CurrentDisplay();
    return window_ != 0 && display != nullptr && display->IsVisible(window_);
}

void FormWindow::BeginDrag(intptr_t lParam) {
    platform::Display* display = CurrentDisplay();
    if (window_ == 0 || display == nullptr) return;
    display->SetCapture(window_);
    dragging_ = true;
    // The press position is packed as two signed 16-bit halves, x low and y high; the cast keeps
    // negative values, so 0xFFFE is -2.
    dragAnchorX_ = static_cast<int16_t>(lParam & 0xFFFF);
    dragAnchorY_ = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
}

void FormWindow::DragTo() {
    platform::Display* display = CurrentDisplay();
    if (!dragging_ || display == nullptr) return;
    const platform::Point cursor = display->CursorPos();
    // Keeps the grabbed point under the cursor: pressed at (30, 40) in the window, with the cursor
    // now at (500, 300), the window goes to (470, 260).
    Move(cursor.x - dragAnchorX_, cursor.y - dragAnchorY_);
}

void FormWindow::EndDrag() {
    // Dropped where the button is let go, also when the last moves of a fast drag never came
    // as moves of their own.
    DragTo();
    platform::Display* display = CurrentDisplay();
    if (display != nullptr && window_ != 0) display->ReleaseCapture();
    // Cleared last, because the DragTo above does nothing once the flag is false.
    dragging_ = false;
}

void FormWindow::StartHideTimer(uint32_t ms) {
    // Also raises hideGeneration_, so the number captured below belongs to this timer alone.
    CancelHideTimer();
    platform::TimerService* timers = FormTimerService();
    platform::Display* display = CurrentDisplay();
    if (window_ == 0 || display == nullptr) return;
    if (timers == nullptr) {
        LogLine(" -> No timer service: \"" + name_ + "\" is not hidden after " + std::to_string(ms) + " ms");
        return;
    }
    // The callback runs on a timer thread: it only posts the hide to the main thread, where
    // the form is looked at only while it is alive and this timer is still its latest.
    const uint32_t generation = hideGeneration_;
    // The callback holds its own share of the flag, which therefore can still be read after the
    // form is destroyed.
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    hideTimer_ = timers->StartOneShot(ms, [this, display, alive, generation] {
        if (!alive->load()) return;
        display->PostTask([this, display, alive, generation] {
            // The flag is tested first because reading hideGeneration_ needs a living form. If a
            // hide was started at generation 5 and the timer was restarted since, the member is at
            // least 6 and the old hide returns.
            if (!alive->load() || generation != hideGeneration_) return;
            // This timer has fired, so a later CancelHideTimer must not kill its ID.
            hideTimer_ = 0;
            if (display->IsVisible(window_)) display->Hide(window_);
        });
    });
}

void FormWindow::CancelHideTimer() {
    // Killing the timer can't recall a hide that is already waiting on the main thread; the new
    // generation makes that one do nothing.
    ++hideGeneration_;
    if (hideTimer_ == 0) return;
    if (platform::TimerService* timers = FormTimerService()) timers->Kill(hideTimer_);
    hideTimer_ = 0;
}

// ---- Form ----

Form::Form(const std::string& name, platform::WindowProc proc, int width, int height, int defaultX, int defaultY,
           DibController* textures, bool showLines, bool takesFocus, bool editLine)
    : FormWindow(name, std::move(proc), width, height, defaultX, defaultY, takesFocus, editLine),
      showLines_(showLines),
      textures_(textures),
      scale_(CurrentDisplay() != nullptr ? std::max(1, CurrentDisplay()->Scale()) : 1) {
    // The marker in all slots lets DrawLines skip those that no line has reached yet.
    for (auto& line : lines_) line = kEmptyLine;
    // alpha_ starts at 255, so a profile without a lower value sends no opacity to the window.
    SetAlpha(profile_->GetInt("alpha", 255));
    SetBackColor(static_cast<uint32_t>(profile_->GetInt("backcolor", 0)));
    SetFontColor(static_cast<uint32_t>(profile_->GetInt("fontcolor", 0x00FF00)));
    currentTexture = -1;
    penX = 0;
    penY = 0;
    pinToWorkArea = false;
    RedrawBackground();
}

Form::~Form() { hookWindows.clear(); }

// The base method writes the file, so the form's own values have to be set in the profile before
// it is called.
void Form::SaveSettings() {
    profile_->SetInt("alpha", alpha_);
    profile_->SetInt("backcolor", static_cast<int32_t>(backColor_));
    profile_->SetInt("fontcolor", static_cast<int32_t>(fontColor_));
    FormWindow::SaveSettings();
}

void Form::SetAlpha(int alpha) {
    // Only the low byte counts: 256 gives 0 and -1 gives 255.
    const auto value = static_cast<uint8_t>(alpha & 0xFF);
    if (value == alpha_) return;
    alpha_ = value;
    platform::Display* display = CurrentDisplay();
    if (window_ != 0 && display != nullptr) display->SetOpacity(window_, value);
}

// Only stores the colour; it shows at the next RedrawBackground that has no picture to draw.
void Form::SetBackColor(uint32_t color) { backColor_ = color; }

void Form::SetFontColor(uint32_t color) { fontColor_ = color; }

Texture* Form::CurrentPicture() const {
    return textures_ != nullptr ? textures_->GetTexture(currentTexture) : nullptr;
}

// Const although it may allocate, because the read-only Surface() can be the first to need the
// pixels; the members it changes are mutable. A caller that draws on the result has to set plain_
// to false, or a later clear to the same colour would be skipped.
platform::Image& Form::DrawingSurface() const {
    if (surface_.pixels.empty()) {
        surface_.Resize(kSurfaceSize * scale_, kSurfaceSize * scale_, pendingFill_);
        plain_ = true;
        plainPixel_ = pendingFill_;
        // A black surface takes up memory only where something is drawn on it: most of a
        // character's or a balloon's surface stays black outside its picture.
        if (pendingFill_ == 0)
            platform::ReleaseZeroPages(surface_.pixels.data(), surface_.pixels.size() * sizeof(uint32_t));
        // The window has been showing the texture alone, so the new surface takes over that
        // picture before anything else is drawn on it.
        if (textureOnly_) {
            for (int y = 0; y < shownTexture_.height; ++y)  // it fits the surface
                std::copy_n(shownTexture_.Row(y), shownTexture_.width, surface_.Row(y));
            textureOnly_ = false;  // the copy goes with the next Present, which shows the surface
            plain_ = false;
        }
    }
    return surface_;
}

void Form::RedrawBackground() {
    if (const Texture* texture = CurrentPicture()) {
        // The texture alone while it fits the surface and covers every texture shown alone
        // before it: what lay outside a smaller one is on the surface instead.
        const int w = texture->Width() * scale_, h = texture->Height() * scale_;
        // Example at scale 1: after a picture of 200 by 300, one of 250 by 300 replaces the copy.
        // One of 150 by 300 does not cover it, so the surface is made with the first picture and
        // the second is drawn over it, leaving the strip from 150 to 200 as it was.
        if (surface_.pixels.empty() && pendingFill_ == 0 && w <= kSurfaceSize * scale_ &&
            h <= kSurfaceSize * scale_ && (!textureOnly_ || (w >= shownTexture_.width && h >= shownTexture_.height))) {
            if (scale_ == 1) {
                texture->CopyTo(shownTexture_);
            } else {
                shownTexture_.Resize(w, h);
                texture->Blit(shownTexture_, 0, 0, -1, -1, scale_);
            }
            textureOnly_ = true;
            return;
        }
        texture->Blit(DrawingSurface(), 0, 0, -1, -1, scale_);
        plain_ = false;
        return;
    }
    // Making the surface also ends textureOnly_. Without this the fill would only be noted in
    // pendingFill_ and the window would go on showing the old texture.
    if (textureOnly_) DrawingSurface();  // the texture was shown: the fill goes over it
    const uint32_t fill = PixelOf(backColor_);
    if (surface_.pixels.empty()) {
        pendingFill_ = fill;
        return;
    }
    // Nothing has been drawn since the last fill with this colour, so the whole write can be
    // saved.
    if (plain_ && plainPixel_ == fill) return;
    std::fill(surface_.pixels.begin(), surface_.pixels.end(), fill);
    plain_ = true;
    plainPixel_ = fill;
}

void Form::Repaint() {
    platform::Display* display = CurrentDisplay();
    if (window_ == 0 || display == nullptr) return;
    display->Present(window_, textureOnly_ ? shownTexture_ : DrawingSurface());
    // The copy is dropped only after the surface has been presented in its place.
    if (!textureOnly_ && !shownTexture_.pixels.empty()) shownTexture_ = platform::Image();
}

// The order matters: the background wipes the surface, the lines go on top, and only then does the
// window get the result.
void Form::Redraw() {
    RedrawBackground();
    DrawLines();
    Repaint();
}

void Form::SetTexture(int id) {
    // An unknown ID changes nothing: the form keeps its picture, its shape and currentTexture.
    if (textures_ == nullptr || !textures_->HasTexture(id)) return;
    currentTexture = id;
    const Texture* texture = textures_->GetTexture(id);
    // The shape only goes to the window when it differs from the one it has.
    platform::Display* display = CurrentDisplay();
    // The serial is compared rather than the ID, because another picture can be loaded under the
    // same ID when the texture set changes.
    if (window_ != 0 && display != nullptr && texture->Serial() != appliedShape_) {
        display->SetShape(window_, texture->GetRegion());
        appliedShape_ = texture->Serial();
    }
    // The buffered lines are not drawn again here; Redraw does that.
    RedrawBackground();
    Repaint();
}

// Draws straight into the window and leaves the surface alone, so the next Repaint wipes the
// picture away. That is how ID -1 removes it.
void Form::DrawTextureAt(int id, int x, int y) {
    if (id == -1) {
        Repaint();
        return;
    }
    if (textures_ == nullptr || !textures_->HasTexture(id)) return;
    platform::Display* display = CurrentDisplay();
    if (window_ == 0 || display == nullptr) return;
    const Texture* texture = textures_->GetTexture(id);
    std::vector<platform::Rect> clip = texture->GetRegion();
    // The region is relative to the picture, so it moves along with it.
    for (auto& r : clip) r = {r.left + x, r.top + y, r.right + x, r.bottom + y};
    if (scale_ == 1) {
        display->PresentAt(window_, texture->AsImage(), x, y, clip);
        return;
    }
    // Only the part of the picture that falls on the surface is scaled.
    const int left = std::clamp(-x, 0, texture->Width());
    const int top = std::clamp(-y, 0, texture->Height());
    // For a picture 100 wide, x = 350 gives columns 0 to 50 and x = -30 gives 30 to 100. At x =
    // 450 the lower bound makes right equal to left, never less, and the method returns below.
    const int right = std::clamp(kSurfaceSize - x, left, texture->Width());
    const int bottom = std::clamp(kSurfaceSize - y, top, texture->Height());
    if (right == left || bottom == top) return;
    platform::Image part;
    part.Resize((right - left) * scale_, (bottom - top) * scale_);
    // The negative offset brings the first visible column and row to the corner of the part: at x
    // = -30 and scale 2, left is 30 and the picture is drawn from -60.
    texture->Blit(part, -left * scale_, -top * scale_, -1, -1, scale_);
    display->PresentAt(window_, part, x + left, y + top, clip);
}

void Form::DrawBalloonChar(const std::string& s) {
    platform::Display* display = CurrentDisplay();
    if (display != nullptr) {
        platform::TextStyle style;  // a fresh surface's defaults: black on opaque white cells
        style.face = platform::FontFace::Gothic;
        style.pixelHeight = 12 * scale_;
        display->RenderText(DrawingSurface(), (penX + kTextOrigin) * scale_, (penY + kTextOrigin) * scale_, s, style);
        plain_ = false;
    }
    // The pen advances by bytes, so a double-byte character takes 12 units. It also advances
    // without a display, which keeps the line breaks the same.
    penX += kCharAdvance * static_cast<int32_t>(s.size());
    if (penX >= kBalloonLineEnd) NewLine();
    Repaint();
}

void Form::NewLine() {
    penX = 0;
    penY += kBalloonLineHeight;
}

// Leaves the window as it is; the old text stays visible until the next Repaint.
void Form::ClearText() {
    RedrawBackground();
    penX = 0;
    penY = 0;
}

void Form::AddLine(const std::string& text) {
    PushLine(text);
    Redraw();
}

void Form::PushLine(const std::string& text) {
    // Moves each line up one slot, dropping the oldest, so that the last slot is free for the new
    // text.
    for (int k = 0; k + 1 < kFormLines; ++k) lines_[k] = std::move(lines_[k + 1]);
    lines_[kFormLines - 1] = text;
}

void Form::DrawLines() {
    platform::Display* display = CurrentDisplay();
    if (!showLines_ || display == nullptr) return;
    platform::TextStyle style;
    style.face = platform::FontFace::ProportionalGothic;
    style.pixelHeight = 12 * scale_;
    style.textColor = fontColor_;
    style.opaque = false;
    int y = kTextOrigin;
    for (const auto& line : lines_) {
        // An unused slot takes no height, so the first lines added start at the top: two lines
        // stand at y = 10 and 24.
        if (line == kEmptyLine) continue;
        display->RenderText(DrawingSurface(), kTextOrigin * scale_, y * scale_, line, style);
        plain_ = false;
        y += kBufferLineHeight;
    }
}

void Form::Hide() {
    platform::Display* display = CurrentDisplay();
    if (window_ != 0 && display != nullptr && display->IsVisible(window_)) display->Hide(window_);
}

void Form::ShowNoActivate() {
    platform::Display* display = CurrentDisplay();
    // A form that is already visible is not placed again.
    if (window_ == 0 || display == nullptr || display->IsVisible(window_)) return;
    // Placed again where it is first, so that a pinned form keeps to the work area for the
    // picture it has now.
    const platform::Rect rect = WindowRect();
    Move(rect.left, rect.top);
    display->Show(window_, false);
}

void Form::PostToHooks(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    platform::Display* display = CurrentDisplay();
    if (display == nullptr) return;
    // A handle registered twice gets the message twice.
    for (platform::WindowHandle hook : hookWindows) display->Post(hook, msg, wParam, lParam);
}

void FormWindow::DragMessage(uint32_t msg, intptr_t lParam) {
    if (msg == platform::kWmLButtonDown) BeginDrag(lParam);
    // Moves count only after a press on this form.
    if (msg == platform::kWmMouseMove && dragging_) DragTo();
    if (msg == platform::kWmLButtonUp) EndDrag();
}

// Paint and close return early and never reach the hook windows. Close is swallowed, so a close
// message does not destroy the form. Other messages go through the drag handling first and are
// then forwarded.
intptr_t Form::CommonMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool& handled) {
    handled = false;
    switch (msg) {
    case platform::kWmPaint:
        Repaint();
        handled = true;
        return 0;
    case platform::kWmClose:
        handled = true;
        return 0;
    default:
        DragMessage(msg, lParam);
        break;
    }
    PostToHooks(msg, wParam, lParam);
    return 0;
}
