// Every top-level window of the program: a borderless topmost tool window of fixed size
// that draws into an off-screen picture and copies it to the screen; shows textures in
// their shape, writes balloon text and a 27-line buffer, can be dragged, turn translucent,
// hide itself after a delay and pass its messages on to hook windows. Each form keeps its
// position and colours in profile/<form name>.txt.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"

class DibController;
class ProfileFile;
class Texture;

namespace platform {
class TimerService;
}

// The timers that hide forms after a delay: set by start-up (and by tests) before the first
// StartHideTimer, cleared before the service shuts down. Without one, hide timers are not
// started.
void SetFormTimerService(platform::TimerService* timers);
platform::TimerService* FormTimerService();

constexpr int kFormLines = 27;
extern const char* const kEmptyLine;  // "--------"

class FormWindow {
public:
    FormWindow(const std::string& name, platform::WindowProc proc, int width, int height, int defaultX,
               int defaultY, bool takesFocus = false, bool editLine = false);
    virtual ~FormWindow();
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    virtual void SaveSettings();

    const std::string& Name() const { return name_; }
    platform::WindowHandle Window() const { return window_; }
    ProfileFile& Profile() { return *profile_; }

    // Moves without resizing, activating or restacking (the procedure may change the
    // position on kWmWindowPosChanging).
    void Move(int x, int y);
    platform::Rect WindowRect() const;
    bool IsVisible() const;
    // Above every other topmost window, without activating it.
    void Raise();

    // Moves the window with the left button: press, move and release of the drag; other
    // messages are left alone.
    void DragMessage(uint32_t msg, intptr_t lParam);
    // Dragging with the left button: press, move and release handling.
    void BeginDrag(intptr_t lParam);
    void DragTo();
    void EndDrag();
    bool Dragging() const { return dragging_; }

    // Hides the form after ms milliseconds (replacing a pending hide timer).
    void StartHideTimer(uint32_t ms);
    void CancelHideTimer();

protected:
    std::string name_;
    platform::WindowHandle window_ = 0;
    std::unique_ptr<ProfileFile> profile_;
    int16_t dragAnchorX_ = 0;
    int16_t dragAnchorY_ = 0;
    bool dragging_ = false;
    uint32_t hideTimer_ = 0;
    // Counts hide timers started and cancelled; a posted hide acts only while it is current.
    uint32_t hideGeneration_ = 0;
    std::shared_ptr<std::atomic<bool>> alive_;
};

class Form : public FormWindow {
public:
    Form(const std::string& name, platform::WindowProc proc, int width, int height, int defaultX, int defaultY,
         DibController* textures, bool showLines, bool takesFocus = false, bool editLine = false);
    ~Form() override;

    void SaveSettings() override;

    void SetAlpha(int alpha);
    void SetBackColor(uint32_t color);
    void SetFontColor(uint32_t color);
    uint8_t Alpha() const { return alpha_; }
    uint32_t BackColor() const { return backColor_; }
    uint32_t FontColor() const { return fontColor_; }

    void RedrawBackground();
    void Repaint();
    void Redraw();
    void SetTexture(int id);
    void DrawTextureAt(int id, int x, int y);
    void DrawBalloonChar(const std::string& s);
    void NewLine();
    void ClearText();
    void AddLine(const std::string& text);
    // AddLine without the redraw: for a burst of lines that is drawn once at its end.
    void PushLine(const std::string& text);
    void DrawLines();
    void Hide();
    void ShowNoActivate();
    void PostToHooks(uint32_t msg, uintptr_t wParam, intptr_t lParam);

    // The handling every form's procedure shares: paint, close, drag and forwarding to the
    // hook windows. Sets handled when the message needs nothing more (paint, close).
    intptr_t CommonMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool& handled);

    const platform::Image& Surface() const { return DrawingSurface(); }
    const std::string& Line(int index) const { return lines_[index]; }
    DibController* Textures() const { return textures_; }

    int32_t penX = 0;
    int32_t penY = 0;
    int32_t currentTexture = -1;
    bool pinToWorkArea = false;
    std::vector<platform::WindowHandle> hookWindows;
    std::string currentAlias;

private:
    Texture* CurrentPicture() const;
    // The surface, made on its first use: a form that never draws or shows (an emotion form
    // before its first emotion) holds no pixels. It starts filled with pendingFill_, with
    // the picture of textureOnly_ on top.
    platform::Image& DrawingSurface() const;

    uint8_t alpha_ = 255;
    bool showLines_ = false;
    DibController* textures_ = nullptr;
    mutable platform::Image surface_;
    uint32_t pendingFill_ = 0;  // what the surface holds everywhere while it is not made yet
    // While the surface is not made and would be black but for the current texture (a
    // character's body, an emotion), the window shows a copy of the texture alone: black
    // around it, as the surface would be, in a fraction of the surface's memory. The copy
    // stays until the window has been given the surface.
    mutable bool textureOnly_ = false;
    mutable platform::Image shownTexture_;
    // True while the made surface holds plainPixel_ everywhere (nothing drawn since it was
    // filled): clearing it again to that colour writes nothing.
    mutable bool plain_ = false;
    mutable uint32_t plainPixel_ = 0;
    std::string lines_[kFormLines];
    uint32_t backColor_ = 0;
    uint32_t fontColor_ = 0x00FF00;
    uint64_t appliedShape_ = 0;  // Serial of the texture whose region the window has
    int scale_ = 1;  // the display's device pixels per unit: the surface's pixels per unit
};
