// The win32 backend's windows: made, forgotten, moved, shown and hidden, stacked, shaped,
// made translucent and painted from the copy each keeps; and their window procedure.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/win32_internal.h"

namespace platform::win32 {
namespace {

// The union of the rectangles (in units), joined pairwise so that long band lists stay cheap.
HRGN RegionOf(const std::vector<Rect>& rects, int scale) {
    // Empty rectangles are left out. The region returned belongs to the caller; those merged into
    // another are deleted on the way.
    std::vector<HRGN> parts;
    parts.reserve(rects.size());
    for (const Rect& r : rects)
        if (r.Width() > 0 && r.Height() > 0)
            parts.push_back(CreateRectRgn(r.left * scale, r.top * scale, r.right * scale, r.bottom * scale));
    // An empty region, not a null one: given to SetWindowRgn it leaves nothing of the window
    // visible, while null would take the shape away.
    if (parts.empty()) return CreateRectRgn(0, 0, 0, 0);
    // Each pass joins neighbours and halves the list: 5 regions become 3, then 2, then 1. An odd
    // last one moves on unjoined.
    while (parts.size() > 1) {
        size_t kept = 0;
        for (size_t i = 0; i < parts.size(); i += 2) {
            if (i + 1 < parts.size()) {
                CombineRgn(parts[i], parts[i], parts[i + 1], RGN_OR);
                DeleteObject(parts[i + 1]);
            }
            // kept never passes i, so the list can be packed in place.
            parts[kept++] = parts[i];
        }
        parts.resize(kept);
    }
    return parts[0];
}

}  // namespace

// A top-down 32-bit DIB header for pixels 0x00RRGGBB.
BITMAPINFO DibHeader(int width, int height) {
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the first row in memory the top one, which is how Form::screen is
    // laid out.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row needs no padding, so the rows follow each other at exactly width pixels.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// forms_ belongs to the main thread and takes no lock; ours_ repeats its handles for other
// threads, so Add and Take have to change both.
void FormRegistry::Add(WindowHandle handle, std::unique_ptr<Form> form) {
    forms_[handle] = std::move(form);
    std::lock_guard<std::mutex> guard(lock_);
    ours_[handle] = true;
}

Form* FormRegistry::Find(WindowHandle handle) const {
    auto it = forms_.find(handle);
    return it == forms_.end() ? nullptr : it->second.get();
}

bool FormRegistry::IsOurs(WindowHandle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    return ours_.count(handle) != 0;
}

// Hands the form over to the caller. From then on Find returns null for the handle and IsOurs
// false, although the system's window still exists.
std::unique_ptr<Form> FormRegistry::Take(WindowHandle handle) {
    auto it = forms_.find(handle);
    if (it == forms_.end()) return nullptr;
    std::unique_ptr<Form> form = std::move(it->second);
    forms_.erase(it);
    {
        std::lock_guard<std::mutex> guard(lock_);
        ours_.erase(handle);
    }
    return form;
}

// The form stays alive because the window's user data, and perhaps a procedure still running
// further up the stack, point to it.
void FormRegistry::Retire(std::unique_ptr<Form> form) { retired_.push_back(std::move(form)); }

bool FormRegistry::IsRetired(WindowHandle handle) const {
    for (const auto& gone : retired_)
        if (ToHandle(gone->hwnd) == handle) return true;
    return false;
}

void FormRegistry::DestroyAll() {
    for (auto& [handle, form] : forms_) {
        // Without a procedure, Call returns 0, so the messages sent during the destruction cannot
        // run code that changes forms_ in the middle of this loop.
        form->proc = nullptr;
        if (form->editBrush) DeleteObject(form->editBrush);
        if (form->hwnd) ::DestroyWindow(form->hwnd);
    }
    // Only after the loop: DestroyWindow sends messages to FormProc, which still reads the form.
    forms_.clear();
}

void FormRegistry::FreeRetired() {
    for (auto& form : retired_)
        if (form->editBrush) DeleteObject(form->editBrush);
}

// Returns 0 on failure, and the unique_ptr then frees the form. The registry gets the form only
// once the window is complete.
WindowHandle Win32Display::OpenWindow(const WindowSpec& desc, WindowProc proc) {
    const std::string className = desc.name.empty() ? std::string(kDefaultClass) : desc.name;
    if (!RegisterFormClass(className)) return 0;
    auto form = std::make_unique<Form>();
    form->display = this;
    form->proc = std::move(proc);
    // At least one unit each way, so the copy is never empty: a width of 0 at scale 2 gives 2
    // pixels.
    form->width = std::max(1, desc.width) * scale_;
    form->height = std::max(1, desc.height) * scale_;
    form->screen.assign(static_cast<size_t>(form->width) * static_cast<size_t>(form->height), 0);
    // Only the console's input window takes the focus. A window that becomes active is
    // one that a window manager (under Wine) takes over and may move elsewhere; menus
    // have an owner of their own that may become active (TrackPopupMenu).
    DWORD exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
    if (!desc.takesFocus) exStyle |= WS_EX_NOACTIVATE;
    // The form's address travels as the creation parameter, and FormProc stores it at WM_NCCREATE.
    // Moving the unique_ptr into the registry later does not change that address.
    HWND hwnd = CreateWindowExW(exStyle, FromCp932(className).c_str(), FromCp932(desc.name).c_str(),
                                WS_POPUP | WS_CLIPCHILDREN, desc.x * scale_, desc.y * scale_, form->width,
                                form->height, nullptr, nullptr, instance_, form.get());
    if (!hwnd) {
        std::fprintf(stderr, "tavik: cannot create the window \"%s\" (error %lu)\n", desc.name.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 0;
    }
    form->hwnd = hwnd;
    if (desc.editLine) MakeEditLine(*form);
    // From here on messages reach FormMessage. That has to wait for hwnd, which FormMessage uses,
    // and for the edit line.
    form->created = true;
    const WindowHandle handle = ToHandle(hwnd);
    forms_.Add(handle, std::move(form));
    return handle;
}

void Win32Display::DestroyWindow(WindowHandle window) {
    // Taken out first, so that calls made during the destruction no longer find the window.
    std::unique_ptr<Form> form = forms_.Take(window);
    if (!form) return;
    // Messages sent by DestroyWindow now get 0 from Call. A call already running goes on with its
    // own copy of the procedure.
    form->proc = nullptr;
    if (GetCapture() == form->hwnd) ::ReleaseCapture();
    // Its hot keys go with the window.
    ::DestroyWindow(form->hwnd);
    forms_.Retire(std::move(form));  // it may be running its own procedure right now
}

void Win32Display::Move(WindowHandle window, int x, int y) {
    // WM_WINDOWPOSCHANGING asks the procedure on the way (FormProc).
    if (Form* form = Find(window))
        SetWindowPos(form->hwnd, nullptr, x * scale_, y * scale_, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Rect Win32Display::WindowRect(WindowHandle window) {
    Form* form = Find(window);
    RECT r;
    if (!form || !GetWindowRect(form->hwnd, &r)) return Rect{};
    // The corner is rounded down and the size divided on its own, so the size does not depend on
    // where the window stands: at scale 2, pixels 101 to 301 give units 50 to 150.
    const int left = ToUnits(r.left, scale_), top = ToUnits(r.top, scale_);
    return Rect{left, top, left + (r.right - r.left) / scale_, top + (r.bottom - r.top) / scale_};
}

void Win32Display::Show(WindowHandle window, bool activate) {
    Form* form = Find(window);
    if (!form) return;
    if (!IsWindowVisible(form->hwnd)) {
        form->Call(kWmPaint, 0, 0);  // what it shows is current before it shows
        // The procedure may have destroyed the window. Its form is only retired then, so the
        // pointer is still good to compare and nothing more is done with it.
        if (Find(window) != form) return;
        // The copy is fresh, so the WM_PAINT that follows puts it on screen without asking the
        // procedure a second time.
        form->paintedForShow = true;
    }
    ShowWindow(form->hwnd, activate ? SW_SHOW : SW_SHOWNA);
    if (activate) SetForegroundWindow(form->hwnd);
    // Has a pending WM_PAINT handled at once instead of leaving it to the message loop.
    UpdateWindow(form->hwnd);
}

void Win32Display::Hide(WindowHandle window) {
    if (Form* form = Find(window)) ShowWindow(form->hwnd, SW_HIDE);
}

bool Win32Display::IsVisible(WindowHandle window) {
    Form* form = Find(window);
    return form && IsWindowVisible(form->hwnd);
}

void Win32Display::Raise(WindowHandle window) {
    if (Form* form = Find(window))
        SetWindowPos(form->hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

bool Win32Display::IsWindow(WindowHandle window) {
    if (window == 0) return false;
    // Asked before the retired forms: if the system gives an old handle to a new window of ours,
    // the handle counts as ours again.
    if (IsOurs(window)) return true;
    if (forms_.IsRetired(window)) return false;  // forgotten windows of ours do not count
    return ::IsWindow(ToHwnd(window)) != 0;
}

void Win32Display::SetShape(WindowHandle window, const std::vector<Rect>& rects) {
    Form* form = Find(window);
    if (!form) return;
    HRGN region = RegionOf(rects, scale_);
    if (!SetWindowRgn(form->hwnd, region, TRUE)) DeleteObject(region);  // the system owns it once set
}

void Win32Display::SetOpacity(WindowHandle window, uint8_t alpha) {
    Form* form = Find(window);
    if (!form) return;
    if (!setLayered_) {
        // Said once only, and not for 255, which is what an opaque window shows anyway.
        if (alpha != 255 && !toldOpaque_) {
            toldOpaque_ = true;
            std::fprintf(stderr, "tavik: this system has no SetLayeredWindowAttributes; windows stay opaque\n");
        }
        return;
    }
    if (!form->layered) {
        // The layered style is added at the first translucent value. It then stays, and a later
        // 255 is set through the call below.
        if (alpha == 255) return;
        SetWindowLongPtrW(form->hwnd, GWL_EXSTYLE, GetWindowLongPtrW(form->hwnd, GWL_EXSTYLE) | WS_EX_LAYERED);
        form->layered = true;
    }
    setLayered_(form->hwnd, 0, alpha, LWA_ALPHA);
}

// Brings the copy up to date by comparing pixels and puts just the box around the changed ones on
// screen; an identical picture draws nothing.
void Win32Display::Present(WindowHandle window, const Image& picture) {
    Form* form = Find(window);
    if (!form || !PictureComplete(picture)) return;
    // A picture of another size than the window changes only the top left part they have in
    // common.
    const int w = std::min(picture.width, form->width), h = std::min(picture.height, form->height);
    int top = -1, bottom = -1, left = w, right = -1;
    for (int y = 0; y < h; ++y) {
        const uint32_t* src = picture.Row(y);
        uint32_t* dst = form->screen.data() + static_cast<size_t>(y) * form->width;
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x) {
            if (dst[x] != src[x]) {
                dst[x] = src[x];
                if (first < 0) first = x;
                last = x;
            }
        }
        if (first < 0) continue;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    // right and bottom are the last changed pixels, so + 1 makes the edges exclusive: changes in
    // columns 3 to 7 give 3 and 8. Inside WM_PAINT the copy is enough, as FormMessage draws all of
    // it afterwards.
    if (top >= 0 && !form->painting) PutOnWindow(*form, {Rect{left, top, right + 1, bottom + 1}});
}

// The position and the clip are in units of the window, the picture in device pixels. Unlike
// Present, this copies every clipped part without comparing.
void Win32Display::PresentAt(WindowHandle window, const Image& picture, int x, int y, const std::vector<Rect>& clip) {
    Form* form = Find(window);
    if (!form || !PictureComplete(picture)) return;
    x *= scale_;
    y *= scale_;
    // The part of the window the picture covers. At scale 2, a picture 30 wide at x = 10 covers
    // columns 20 to 50; a clip of 20 to 30 units is columns 40 to 60, so 40 to 50 are copied, from
    // the picture's column 20 on.
    const Rect bounds{std::max(0, x), std::max(0, y), std::min(form->width, x + picture.width),
                      std::min(form->height, y + picture.height)};
    std::vector<Rect> parts;
    for (const Rect& units : clip) {
        const Rect r{units.left * scale_, units.top * scale_, units.right * scale_, units.bottom * scale_};
        Rect part{std::max(r.left, bounds.left), std::max(r.top, bounds.top), std::min(r.right, bounds.right),
                  std::min(r.bottom, bounds.bottom)};
        // A clip beside the picture or the window gives a width or height of 0 or less, which must
        // not reach memcpy as an unsigned size.
        if (part.Width() <= 0 || part.Height() <= 0) continue;
        for (int row = part.top; row < part.bottom; ++row)
            std::memcpy(form->screen.data() + static_cast<size_t>(row) * form->width + part.left,
                        picture.Row(row - y) + (part.left - x), static_cast<size_t>(part.Width()) * sizeof(uint32_t));
        parts.push_back(part);
    }
    if (!parts.empty() && !form->painting) PutOnWindow(*form, parts);
}

int Win32Display::RenderText(Image& target, int x, int y, std::string_view cp932, const TextStyle& style) {
    return text_.Draw(target, x, y, cp932, style);
}

bool Win32Display::RegisterFormClass(const std::string& name) {
    // Windows of the same name share one class, so it is registered for the first of them only.
    if (registeredClasses_.count(name)) return true;
    const std::wstring wide = FromCp932(name);
    WNDCLASSW windowClass;
    std::memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = FormProc;
    windowClass.hInstance = instance_;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = wide.c_str();
    // A class that exists already is as good as a new one; other errors make OpenWindow return 0.
    if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        std::fprintf(stderr, "tavik: cannot register the window class \"%s\" (error %lu)\n", name.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return false;
    }
    registeredClasses_[name] = true;
    return true;
}

// Puts parts of the window's copy on screen.
void Win32Display::PutOnWindow(Form& form, const std::vector<Rect>& parts) {
    if (!IsWindowVisible(form.hwnd)) return;  // WM_PAINT puts it all on when shown
    HDC dc = GetDC(form.hwnd);
    if (!dc) return;
    BITMAPINFO info = DibHeader(form.width, form.height);
    for (const Rect& r : parts) {
        // Rows [r.top, r.bottom) of the top-down copy: SetDIBitsToDevice counts scan
        // lines from the bottom of the bitmap.
        SetDIBitsToDevice(dc, r.left, r.top, static_cast<DWORD>(r.Width()), static_cast<DWORD>(r.Height()), r.left,
                          form.height - r.bottom, 0, static_cast<UINT>(form.height), form.screen.data(), &info,
                          DIB_RGB_COLORS);
    }
    ReleaseDC(form.hwnd, dc);
}

// Translates system messages for the form's procedure, with positions in units. Cases that return
// have answered the message; those that break leave it to DefWindowProcW.
LRESULT Win32Display::FormMessage(Form& form, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = form.hwnd;
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        if (!form.paintedForShow) {
            // While this is set, a Present from the procedure only fills the copy, and the whole
            // copy then goes on screen once, below.
            form.painting = true;
            form.Call(kWmPaint, 0, 0);
            form.painting = false;
        }
        form.paintedForShow = false;
        BITMAPINFO info = DibHeader(form.width, form.height);
        SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(form.width), static_cast<DWORD>(form.height), 0, 0, 0,
                          static_cast<UINT>(form.height), form.screen.data(), &info, DIB_RGB_COLORS);
        EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT covers the whole window
    case WM_WINDOWPOSCHANGING: {
        auto* change = reinterpret_cast<WINDOWPOS*>(lParam);
        // A change of size, stacking or visibility alone has no new position to ask about.
        if (change->flags & SWP_NOMOVE) break;
        // At scale 2, x = 101 is offered to the procedure as 50. Left at 50, the window goes to
        // pixel 101; changed to 48, it goes to 96.
        const WindowPos units{ToUnits(change->x, scale_), ToUnits(change->y, scale_)};
        WindowPos pos = units;
        form.Call(kWmWindowPosChanging, 0, reinterpret_cast<intptr_t>(&pos));
        // Moved by the procedure: to its units; otherwise to the very pixel asked for.
        if (pos.x != units.x) change->x = pos.x * scale_;
        if (pos.y != units.y) change->y = pos.y * scale_;
        return 0;
    }
    case WM_CTLCOLOREDIT:
        // The brush returned fills the control's background; the background colour set on the DC
        // covers only the cells behind the characters.
        if (reinterpret_cast<HWND>(lParam) == form.edit && form.editBrush) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, form.editText);
            SetBkColor(dc, form.editBack);
            return reinterpret_cast<LRESULT>(form.editBrush);
        }
        break;
    // PopupMenus::Track falls back to the form's window when it cannot make its owner window, and
    // the items are then measured and drawn from here.
    case WM_MEASUREITEM:
    case WM_DRAWITEM:
        return MenuOwnerProc(hwnd, msg, wParam, lParam);  // a menu it owns itself
    case WM_CLOSE:
        // DefWindowProcW must not see this message, as it would destroy the window; the procedure
        // decides what happens.
        form.Call(kWmClose, wParam, lParam);
        return 0;  // forms are not closed from outside
    case WM_COMMAND:
        if (lParam != 0) break;  // the edit control's notifications
        return form.Call(msg, wParam, lParam);
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        // With the mouse captured, positions left of or above the window are negative, and ToUnits
        // rounds those down too: pixel -1 at scale 2 is unit -1, not 0.
        return form.Call(msg, wParam,
                         MakePointParam(ToUnits(PointParamX(lParam), scale_), ToUnits(PointParamY(lParam), scale_)));
    case WM_KEYDOWN:
    case WM_HOTKEY:
        return form.Call(msg, wParam, lParam);
    case WM_POWERBROADCAST:
        form.Call(msg, wParam, lParam);
        // The procedure is told, but its result is not passed on: the system gets TRUE in any
        // case.
        return TRUE;
    default:
        // Messages of other programs (and of WM_USER and above): as they come.
        if (msg >= WM_USER && msg <= 0xBFFF) return form.Call(msg, wParam, lParam);
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        // From now on each message can find its form. Messages sent before WM_NCCREATE find no
        // user data and go to DefWindowProcW.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // The form is already known while OpenWindow is still at work, but its hwnd may not be set
    // yet, so created holds messages back until then.
    if (!form || !form->created) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return form->display->FormMessage(*form, msg, wParam, lParam);
}

}  // namespace platform::win32
