// The win32 backend's input: the cursor, the mouse capture, the foreground window, hot
// keys, and the console's edit line (an EDIT control, subclassed for its key presses).
#include <algorithm>
#include <cstdio>

#include "platform/win32/win32_internal.h"

namespace platform::win32 {
namespace {

// Turns cursor, capture, foreground, hot key and edit line requests into Win32 calls. Pixel
// positions come back in units, and a window handle passed in that Find does not know makes the
// call do nothing or return an empty or false result. MakeEditLine hangs the form on the EDIT
// control and swaps in EditProc, which hands messages to EditMessage once the form is created. A
// key press there goes to the form's procedure first, with the modifier bits, and reaches the
// control's own procedure only when the result is not 0.
intptr_t KeyModifiers() {
    intptr_t mods = 0;
    // GetKeyState sets the high bit of its short result while the key is down, so the test is for
    // a negative value.
    if (GetKeyState(VK_CONTROL) < 0) mods |= kKeyModControl;
    if (GetKeyState(VK_SHIFT) < 0) mods |= kKeyModShift;
    if (GetKeyState(VK_MENU) < 0) mods |= kKeyModAlt;
    return mods;
}

}  // namespace

Point Win32Display::CursorPos() {
    POINT p{0, 0};
    GetCursorPos(&p);
    return Point{ToUnits(p.x, scale_), ToUnits(p.y, scale_)};
}

void Win32Display::SetCapture(WindowHandle window) {
    if (Form* form = Find(window)) ::SetCapture(form->hwnd);
}

void Win32Display::ReleaseCapture() { ::ReleaseCapture(); }

WindowHandle Win32Display::ForegroundWindow() {
    HWND front = GetForegroundWindow();
    const WindowHandle handle = ToHandle(front);
    // A hidden window of ours can still be the system's foreground window; it counts as none.
    // Other programs' windows are returned as they are.
    if (Find(handle) && !IsWindowVisible(front)) return 0;
    return handle;
}

void Win32Display::SetForeground(WindowHandle window) {
    if (Form* form = Find(window)) SetForegroundWindow(form->hwnd);
}

bool Win32Display::RegisterHotKey(WindowHandle window, int id, uint32_t modifiers, uint32_t virtualKey) {
    Form* form = Find(window);
    if (!form) return false;
    ::UnregisterHotKey(form->hwnd, id);
    // Flags outside these three are dropped. The ID was freed just above, so a repeated call
    // replaces the key.
    return ::RegisterHotKey(form->hwnd, id, modifiers & (MOD_ALT | MOD_CONTROL | MOD_SHIFT), virtualKey) != 0;
}

void Win32Display::UnregisterHotKey(WindowHandle window, int id) {
    if (Form* form = Find(window)) ::UnregisterHotKey(form->hwnd, id);
}

std::string Win32Display::EditText(WindowHandle window) {
    Form* form = Find(window);
    if (!form || !form->edit) return std::string();
    const int length = GetWindowTextLengthW(form->edit);
    // One more for the terminator: 5 characters need a buffer of 6, and the count copied, 5, then
    // cuts the terminator off.
    std::wstring text(static_cast<size_t>(std::max(0, length)) + 1, L'\0');
    const int got = GetWindowTextW(form->edit, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(std::max(0, got)));
    return ToCp932(text);
}

void Win32Display::SetEditText(WindowHandle window, const std::string& cp932) {
    Form* form = Find(window);
    if (!form || !form->edit) return;
    SetWindowTextW(form->edit, FromCp932(cp932).c_str());
    const int length = GetWindowTextLengthW(form->edit);
    SendMessageW(form->edit, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
}

void Win32Display::FocusEdit(WindowHandle window) {
    Form* form = Find(window);
    if (!form || !form->edit) return;
    if (GetForegroundWindow() != form->hwnd) SetForegroundWindow(form->hwnd);
    SetFocus(form->edit);
}

void Win32Display::SetEditColors(WindowHandle window, uint32_t backColor, uint32_t textColor) {
    Form* form = Find(window);
    if (!form || !form->edit) return;
    form->editBack = backColor & 0x00FFFFFFu;
    form->editText = textColor & 0x00FFFFFFu;
    if (form->editBrush) DeleteObject(form->editBrush);
    // FormMessage hands this brush out on WM_CTLCOLOREDIT, so the field must hold the new one
    // before the repaint asked for below.
    form->editBrush = CreateSolidBrush(form->editBack);
    InvalidateRect(form->edit, nullptr, TRUE);
}

// A one-line EDIT control at (10, 10), 380 x 16 units, subclassed for its key presses.
void Win32Display::MakeEditLine(Form& form) {
    const int s = scale_;
    form.edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_LEFT | ES_AUTOHSCROLL, 10 * s, 10 * s,
                                380 * s, 16 * s, form.hwnd, nullptr, instance_, nullptr);
    // On failure form.edit stays null: the window opens without an edit line, and the edit methods
    // return early.
    if (!form.edit) {
        std::fprintf(stderr, "tavik: cannot create the edit line (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return;
    }
    if (!editFont_) editFont_ = MakeFont(FontFace::ProportionalGothic, 12 * s);
    SendMessageW(form.edit, WM_SETFONT, reinterpret_cast<WPARAM>(editFont_), FALSE);
    SendMessageW(form.edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
    // Set before the procedure is swapped, as EditProc finds its form here.
    SetWindowLongPtrW(form.edit, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&form));
    form.editProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(form.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc)));
    form.editBrush = CreateSolidBrush(form.editBack);
}

// The edit line: every key press goes to the window procedure first, which may swallow
// it (result 0) together with the character it would type.
LRESULT Win32Display::EditMessage(Form& form, HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_KEYDOWN:
        if (form.Call(kWmKeyDown, wParam, KeyModifiers()) == 0) {
            // The message loop has already made the key's character: it goes too.
            MSG typed;
            PeekMessageW(&typed, edit, WM_CHAR, WM_CHAR, PM_REMOVE);
            return 0;
        }
        break;
    default:
        break;
    }
    return CallWindowProcW(form.editProc, edit, msg, wParam, lParam);
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Until editProc is stored there is no control procedure to pass messages to; until the form
    // is created, they bypass the form's procedure.
    if (!form || !form->editProc) return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (!form->created) return CallWindowProcW(form->editProc, hwnd, msg, wParam, lParam);
    return form->display->EditMessage(*form, hwnd, msg, wParam, lParam);
}

}  // namespace platform::win32
