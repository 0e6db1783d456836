// The win32 display backend. Every window is a WS_POPUP tool window of a class named after
// it; the window procedure forwards the messages the program's procedures know under their
// own numbers. Each window keeps a copy of what it shows, so that WM_PAINT can put it back.
// Posts to our windows, sends from other threads and tasks travel through a hidden message
// window on the main thread's queue, in the order they were made. Text is code page 932
// bytes throughout, converted to UTF-16 for the wide calls (titles, menus, the edit line,
// fonts and drawing), so that it shows right whatever the system's code page; fonts are of
// SHIFTJIS_CHARSET. On a screen of high density every window is Scale() times as large as
// its units, and places, shapes and the mouse are converted at this edge.
#include "platform/win32/win32_display.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/display_scale.h"
#include "platform/run_loop_state.h"
#include "platform/win32/text_win32.h"

namespace platform {
namespace win32 {
namespace {

constexpr char kMessageClass[] = "TavikMessageWindow";
constexpr char kDefaultClass[] = "Tavik";
constexpr wchar_t kMenuOwnerClass[] = L"TavikMenuOwner";
constexpr unsigned kCp932 = 932;

// Code page 932 text for the wide calls; where the system lacks that code page, read in
// its own.
std::wstring FromCp932(const std::string& bytes) {
    static const bool have932 = IsValidCodePage(kCp932) != 0;
    return win32::Widen(have932 ? kCp932 : CP_ACP, bytes);
}

std::string ToCp932(const std::wstring& text) {
    static const bool have932 = IsValidCodePage(kCp932) != 0;
    return win32::Narrow(have932 ? kCp932 : CP_ACP, text);
}

// A coordinate in device pixels as units: rounded down, so that the units of a place never
// lie right of or below it.
int ToUnits(int device, int scale) { return device >= 0 ? device / scale : -((scale - 1 - device) / scale); }

// Messages of the hidden message window; wParam carries a heap record it takes over.
enum : UINT {
    kPostedMessage = WM_APP + 1,  // PostedRecord*: a Post to one of our windows
    kSentMessage,                 // SentRecord*: a Send from another thread
    kTask,                        // std::function<void()>*
    kWake,                        // nothing: the loop looks at the quit request
};

HWND ToHwnd(WindowHandle window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }
WindowHandle ToHandle(HWND hwnd) { return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(hwnd)); }

bool PictureComplete(const Image& picture) {
    return picture.width > 0 && picture.height > 0 &&
           picture.pixels.size() >= static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
}

// A top-down 32-bit DIB header for pixels 0x00RRGGBB.
BITMAPINFO DibHeader(int width, int height) {
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// The union of the rectangles (in units), joined pairwise so that long band lists stay cheap.
HRGN RegionOf(const std::vector<Rect>& rects, int scale) {
    std::vector<HRGN> parts;
    parts.reserve(rects.size());
    for (const Rect& r : rects)
        if (r.Width() > 0 && r.Height() > 0)
            parts.push_back(CreateRectRgn(r.left * scale, r.top * scale, r.right * scale, r.bottom * scale));
    if (parts.empty()) return CreateRectRgn(0, 0, 0, 0);
    while (parts.size() > 1) {
        size_t kept = 0;
        for (size_t i = 0; i < parts.size(); i += 2) {
            if (i + 1 < parts.size()) {
                CombineRgn(parts[i], parts[i], parts[i + 1], RGN_OR);
                DeleteObject(parts[i + 1]);
            }
            parts[kept++] = parts[i];
        }
        parts.resize(kept);
    }
    return parts[0];
}

intptr_t KeyModifiers() {
    intptr_t mods = 0;
    if (GetKeyState(VK_CONTROL) < 0) mods |= kKeyModControl;
    if (GetKeyState(VK_SHIFT) < 0) mods |= kKeyModShift;
    if (GetKeyState(VK_MENU) < 0) mods |= kKeyModAlt;
    return mods;
}

// ---------------------------------------------------------------- fonts

// The two faces in code page 932, as the system names them, and in English, as Wine and
// some installations name them.
constexpr char kGothicName[] = "\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e";          // "ＭＳ ゴシック"
constexpr char kPGothicName[] = "\x82\x6c\x82\x72 \x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";  // "ＭＳ Ｐゴシック"

struct FontFamilies {
    std::vector<std::wstring> fixed;     // SHIFTJIS_CHARSET families of fixed pitch
    std::vector<std::wstring> variable;  // and of variable pitch
};

int CALLBACK CollectFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM param) {
    auto* families = reinterpret_cast<FontFamilies*>(param);
    std::wstring name = font->lfFaceName;
    if (name.empty() || name[0] == L'@') return 1;  // vertical variants
    auto& list = (font->lfPitchAndFamily & 3) == FIXED_PITCH ? families->fixed : families->variable;
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    return 1;
}

FontFamilies InstalledJapaneseFamilies() {
    FontFamilies families;
    HDC screen = GetDC(nullptr);
    LOGFONTW query;
    std::memset(&query, 0, sizeof query);
    query.lfCharSet = SHIFTJIS_CHARSET;
    EnumFontFamiliesExW(screen, &query, CollectFamily, reinterpret_cast<LPARAM>(&families), 0);
    ReleaseDC(nullptr, screen);
    return families;
}

bool Contains(const std::vector<std::wstring>& list, const std::wstring& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The face name CreateFontW is given: the system face when installed, otherwise an
// installed fixed-pitch font that maps code page 932 (for the proportional face a
// proportional Gothic first), otherwise the system name and the font mapper's choice.
std::wstring ChooseFaceName(FontFace face) {
    static std::once_flag once;
    static FontFamilies families;
    std::call_once(once, [] { families = InstalledJapaneseFamilies(); });
    const bool proportional = face == FontFace::ProportionalGothic;
    const std::wstring native = FromCp932(proportional ? kPGothicName : kGothicName);
    const char* english = proportional ? "MS PGothic" : "MS Gothic";
    const std::wstring englishWide = FromCp932(english);
    for (const auto* list : {&families.fixed, &families.variable}) {
        if (Contains(*list, native)) return native;
        if (Contains(*list, englishWide)) return englishWide;
    }
    std::wstring chosen;
    if (proportional)
        for (const std::wstring& name : families.variable)
            if (name.find(L"Gothic") != std::wstring::npos && chosen.empty()) chosen = name;
    if (chosen.empty() && !families.fixed.empty()) chosen = families.fixed.front();
    if (chosen.empty() && !families.variable.empty()) chosen = families.variable.front();
    static std::atomic<bool> told[2] = {false, false};
    if (!told[proportional ? 1 : 0].exchange(true)) {
        if (chosen.empty())
            std::fprintf(stderr, "tavik: no font for code page 932 is installed; \"%s\" is left to the font mapper\n",
                         english);
        else
            std::fprintf(stderr, "tavik: the font \"%s\" is not installed; drawing with \"%s\"\n", english,
                         win32::Narrow(CP_UTF8, chosen).c_str());
    }
    return chosen.empty() ? native : chosen;
}

HFONT MakeFont(FontFace face, int pixelHeight) {
    const std::wstring name = ChooseFaceName(face);
    const DWORD pitch = face == FontFace::Gothic ? FIXED_PITCH : VARIABLE_PITCH;
    return CreateFontW(-(pixelHeight > 0 ? pixelHeight : 12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                       pitch | FF_MODERN, name.c_str());
}

// Draws text into pictures: a memory DC with a DIB section as large as the last cell.
// Any thread; one at a time.
class TextDrawer {
public:
    ~TextDrawer() {
        if (dc_) {
            SelectObject(dc_, oldBitmap_);
            DeleteDC(dc_);
        }
        if (bitmap_) DeleteObject(bitmap_);
        for (auto& [key, font] : fonts_) DeleteObject(font);
    }

    int Draw(Image& target, int x, int y, std::string_view cp932, const TextStyle& style) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!dc_) {
            dc_ = CreateCompatibleDC(nullptr);
            if (!dc_) return 0;
        }
        SelectObject(dc_, Font(style.face, style.pixelHeight));
        if (cp932.empty()) return 0;
        const std::wstring text = FromCp932(std::string(cp932));
        const int count = static_cast<int>(std::min<size_t>(text.size(), 0x7FFFFFFF));
        SIZE extent{0, 0};
        GetTextExtentPoint32W(dc_, text.data(), count, &extent);
        TEXTMETRICW metrics;
        GetTextMetricsW(dc_, &metrics);
        const int advance = static_cast<int>(extent.cx);
        if (!PictureComplete(target)) return advance;

        // The cell, widened for glyphs that reach out of it, within the picture.
        const int pad = std::max<int>(metrics.tmOverhang, metrics.tmHeight / 4) + 1;
        const int left = std::max(0, x - pad), right = std::min(target.width, x + advance + pad);
        const int top = std::max(0, y), bottom = std::min(target.height, y + static_cast<int>(metrics.tmHeight));
        if (left >= right || top >= bottom) return advance;
        const int w = right - left, h = bottom - top;
        if (!Surface(w, h)) return advance;
        for (int row = 0; row < h; ++row)
            std::memcpy(bits_ + static_cast<size_t>(row) * surfaceWidth_, target.Row(top + row) + left,
                        static_cast<size_t>(w) * sizeof(uint32_t));
        SetTextColor(dc_, style.textColor & 0x00FFFFFFu);
        SetBkColor(dc_, style.backColor & 0x00FFFFFFu);
        SetBkMode(dc_, style.opaque ? OPAQUE : TRANSPARENT);
        SetTextAlign(dc_, TA_LEFT | TA_TOP | TA_NOUPDATECP);
        TextOutW(dc_, x - left, y - top, text.data(), count);
        GdiFlush();
        // GDI may leave the unused top byte set; pictures keep it 0.
        for (int row = 0; row < h; ++row) {
            const uint32_t* src = bits_ + static_cast<size_t>(row) * surfaceWidth_;
            uint32_t* dst = target.Row(top + row) + left;
            for (int col = 0; col < w; ++col) dst[col] = src[col] & 0x00FFFFFFu;
        }
        return advance;
    }

private:
    HFONT Font(FontFace face, int pixelHeight) {
        auto key = std::make_pair(static_cast<int>(face), pixelHeight);
        auto it = fonts_.find(key);
        if (it == fonts_.end()) it = fonts_.emplace(key, MakeFont(face, pixelHeight)).first;
        return it->second;
    }

    // A DIB section of at least w x h selected into the DC.
    bool Surface(int w, int h) {
        if (bitmap_ && w <= surfaceWidth_ && h <= surfaceHeight_) return true;
        const int nw = std::max(w, surfaceWidth_), nh = std::max(h, surfaceHeight_);
        BITMAPINFO info = DibHeader(nw, nh);
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap || !bits) return false;
        HGDIOBJ previous = SelectObject(dc_, bitmap);
        if (bitmap_) DeleteObject(bitmap_);
        else oldBitmap_ = previous;
        bitmap_ = bitmap;
        bits_ = static_cast<uint32_t*>(bits);
        surfaceWidth_ = nw;
        surfaceHeight_ = nh;
        return true;
    }

    std::mutex lock_;
    HDC dc_ = nullptr;
    HGDIOBJ oldBitmap_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    uint32_t* bits_ = nullptr;
    int surfaceWidth_ = 0;
    int surfaceHeight_ = 0;
    std::map<std::pair<int, int>, HFONT> fonts_;
};

// ---------------------------------------------------------------- windows

class Win32Display;

// One of our windows. The procedure is called only on the main thread.
struct Form {
    Win32Display* display = nullptr;
    HWND hwnd = nullptr;
    WindowProc proc;
    bool created = false;  // messages during CreateWindowExA stay with DefWindowProc
    // What the window shows: the last Present with whatever PresentAt painted since.
    int width = 0;
    int height = 0;
    std::vector<uint32_t> screen;
    bool painting = false;      // inside WM_PAINT: Present only fills the copy
    bool paintedForShow = false;  // Show has just asked for a paint
    bool layered = false;
    // The edit line.
    HWND edit = nullptr;
    WNDPROC editProc = nullptr;
    uint32_t editBack = 0xFFFFFF;
    uint32_t editText = 0x000000;
    HBRUSH editBrush = nullptr;

    intptr_t Call(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
        if (!proc) return 0;
        WindowProc keep = proc;  // the procedure may forget this window while it runs
        return keep(msg, wParam, lParam);
    }
};

struct PostedRecord {
    WindowHandle window;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
};

struct SentRecord {
    WindowHandle window;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
    std::shared_ptr<RunLoopState::Call> call;
};

using SetLayeredWindowAttributesFn = BOOL(WINAPI*)(HWND, COLORREF, BYTE, DWORD);

// ---------------------------------------------------------------- menus

// An item of an open menu, drawn by its owner: the caption in UTF-16 and the font.
struct DrawnItem {
    std::wstring caption;
    bool checked = false;
    HFONT font = nullptr;
};

// Room around a caption, in the font's own height: a quarter above and below, half a
// height after it.
void MeasureMenuItem(HWND owner, MEASUREITEMSTRUCT& measure) {
    const auto& item = *reinterpret_cast<const DrawnItem*>(measure.itemData);
    HDC dc = GetDC(owner);
    HGDIOBJ old = SelectObject(dc, item.font);
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    SIZE extent{0, 0};
    GetTextExtentPoint32W(dc, item.caption.data(), static_cast<int>(item.caption.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(owner, dc);
    // The system adds the room of a check mark on the left.
    measure.itemWidth = static_cast<UINT>(extent.cx + metrics.tmHeight / 2);
    measure.itemHeight = static_cast<UINT>(std::max<LONG>(metrics.tmHeight + metrics.tmHeight / 2,
                                                          GetSystemMetrics(SM_CYMENUCHECK)));
}

// In the system's menu colours; a chosen item's check mark is a tick drawn in the text colour.
void DrawMenuItem(const DRAWITEMSTRUCT& draw) {
    const auto& item = *reinterpret_cast<const DrawnItem*>(draw.itemData);
    const bool selected = (draw.itemState & ODS_SELECTED) != 0;
    const bool grayed = (draw.itemState & (ODS_GRAYED | ODS_DISABLED)) != 0;
    HDC dc = draw.hDC;
    const RECT& r = draw.rcItem;
    FillRect(dc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
    const COLORREF ink = GetSysColor(grayed ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
    const int check = GetSystemMetrics(SM_CXMENUCHECK);
    const int middle = (r.top + r.bottom) / 2;
    if (item.checked) {
        HPEN pen = CreatePen(PS_SOLID, std::max(1, check / 8), ink);
        HGDIOBJ oldPen = SelectObject(dc, pen);
        const int cx = r.left + check / 2, arm = std::max(2, check / 4);
        const POINT tick[] = {{cx - arm, middle}, {cx - arm / 3, middle + arm * 2 / 3}, {cx + arm, middle - arm}};
        Polyline(dc, tick, 3);
        SelectObject(dc, oldPen);
        DeleteObject(pen);
    }
    HGDIOBJ oldFont = SelectObject(dc, item.font);
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ink);
    TextOutW(dc, r.left + check, middle - metrics.tmHeight / 2, item.caption.data(),
             static_cast<int>(item.caption.size()));
    SelectObject(dc, oldFont);
}

LRESULT CALLBACK MenuOwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_MEASUREITEM) {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        if (measure->CtlType == ODT_MENU && measure->itemData) {
            MeasureMenuItem(hwnd, *measure);
            return TRUE;
        }
    } else if (msg == WM_DRAWITEM) {
        auto* draw = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        if (draw->CtlType == ODT_MENU && draw->itemData) {
            DrawMenuItem(*draw);
            return TRUE;
        }
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK MessageWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

class Win32Display final : public Display {
public:
    Win32Display(HINSTANCE instance, HWND messageWindow, int scale, std::string warning)
        : instance_(instance), messageWindow_(messageWindow), mainThread_(std::this_thread::get_id()), scale_(scale),
          warning_(std::move(warning)) {
        SetWindowLongPtrA(messageWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // Windows before 2000 lack it: the windows then stay opaque.
        if (HMODULE user32 = GetModuleHandleA("user32.dll"))
            setLayered_ = reinterpret_cast<SetLayeredWindowAttributesFn>(
                reinterpret_cast<void*>(GetProcAddress(user32, "SetLayeredWindowAttributes")));
    }

    ~Win32Display() override {
        SetWindowLongPtrA(messageWindow_, GWLP_USERDATA, 0);
        DrainMessageWindow();
        for (auto& [handle, form] : forms_) {
            form->proc = nullptr;
            if (form->editBrush) DeleteObject(form->editBrush);
            if (form->hwnd) ::DestroyWindow(form->hwnd);
        }
        forms_.clear();
        if (menuOwner_) ::DestroyWindow(menuOwner_);
        ::DestroyWindow(messageWindow_);
        DrainMessageWindow();
        for (auto& form : retired_)
            if (form->editBrush) DeleteObject(form->editBrush);
        if (editFont_) DeleteObject(editFont_);
        if (menuFont_) DeleteObject(menuFont_);
    }

    const char* Name() const override { return "win32"; }
    int Scale() const override { return scale_; }
    std::string StartupWarning() const override { return warning_; }

    // ---- message loop ----
    int Run() override {
        if (!loop_.Open()) return loop_.QuitCode();
        MSG message;
        while (!loop_.QuitRequested()) {
            BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got == 0 || got == -1) break;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return loop_.Close();
    }

    void Quit(int code) override {
        if (!loop_.RequestQuit(code)) return;
        // PostQuitMessage also ends modal loops (a menu) of the main thread.
        if (OnMainThread()) PostQuitMessage(code);
        else PostMessageA(messageWindow_, kWake, 0, 0);
    }

    bool Post(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        if (window == 0) return false;
        if (!IsOurs(window)) return PostMessageA(ToHwnd(window), msg, wParam, lParam) != 0;
        auto* record = new PostedRecord{window, msg, wParam, lParam};
        if (PostMessageA(messageWindow_, kPostedMessage, reinterpret_cast<WPARAM>(record), 0)) return true;
        delete record;  // the queue is full
        return false;
    }

    intptr_t Send(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        if (OnMainThread()) return Deliver(window, msg, wParam, lParam);
        return loop_.SendAndWait([&](std::shared_ptr<RunLoopState::Call> call) {
            auto* record = new SentRecord{window, msg, wParam, lParam, std::move(call)};
            if (PostMessageA(messageWindow_, kSentMessage, reinterpret_cast<WPARAM>(record), 0)) return true;
            delete record;
            return false;
        });
    }

    void PostTask(std::function<void()> task) override {
        if (!task) return;
        auto* record = new std::function<void()>(std::move(task));
        if (!PostMessageA(messageWindow_, kTask, reinterpret_cast<WPARAM>(record), 0)) {
            std::fprintf(stderr, "tavik: the message queue is full; a task is dropped\n");
            delete record;
        }
    }

    // The hidden message window's messages.
    LRESULT MessageWindowMessage(UINT msg, WPARAM wParam) {
        switch (msg) {
        case kPostedMessage: {
            std::unique_ptr<PostedRecord> record(reinterpret_cast<PostedRecord*>(wParam));
            Deliver(record->window, record->msg, record->wParam, record->lParam);
            return 0;
        }
        case kSentMessage: {
            std::unique_ptr<SentRecord> record(reinterpret_cast<SentRecord*>(wParam));
            loop_.Answer(*record->call,
                         [&] { return Deliver(record->window, record->msg, record->wParam, record->lParam); });
            return 0;
        }
        case kTask: {
            std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(wParam));
            (*task)();
            return 0;
        }
        case kWake:
            if (loop_.QuitRequested()) PostQuitMessage(loop_.QuitCode());
            return 0;
        default:
            return 0;
        }
    }

    // ---- windows ----
    WindowHandle OpenWindow(const WindowSpec& desc, WindowProc proc) override {
        const std::string className = desc.name.empty() ? std::string(kDefaultClass) : desc.name;
        if (!RegisterFormClass(className)) return 0;
        auto form = std::make_unique<Form>();
        form->display = this;
        form->proc = std::move(proc);
        form->width = std::max(1, desc.width) * scale_;
        form->height = std::max(1, desc.height) * scale_;
        form->screen.assign(static_cast<size_t>(form->width) * static_cast<size_t>(form->height), 0);
        // Only the console's input window takes the focus. A window that becomes active is
        // one that a window manager (under Wine) takes over and may move elsewhere; menus
        // have an owner of their own that may become active (TrackPopupMenu).
        DWORD exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
        if (!desc.takesFocus) exStyle |= WS_EX_NOACTIVATE;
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
        form->created = true;
        const WindowHandle handle = ToHandle(hwnd);
        forms_[handle] = std::move(form);
        {
            std::lock_guard<std::mutex> guard(registryLock_);
            ours_[handle] = true;
        }
        return handle;
    }

    void DestroyWindow(WindowHandle window) override {
        auto it = forms_.find(window);
        if (it == forms_.end()) return;
        std::unique_ptr<Form> form = std::move(it->second);
        forms_.erase(it);
        {
            std::lock_guard<std::mutex> guard(registryLock_);
            ours_.erase(window);
        }
        form->proc = nullptr;
        if (GetCapture() == form->hwnd) ::ReleaseCapture();
        // Its hot keys go with the window.
        ::DestroyWindow(form->hwnd);
        retired_.push_back(std::move(form));  // it may be running its own procedure right now
    }

    void Move(WindowHandle window, int x, int y) override {
        // WM_WINDOWPOSCHANGING asks the procedure on the way (FormProc).
        if (Form* form = Find(window))
            SetWindowPos(form->hwnd, nullptr, x * scale_, y * scale_, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    Rect WindowRect(WindowHandle window) override {
        Form* form = Find(window);
        RECT r;
        if (!form || !GetWindowRect(form->hwnd, &r)) return Rect{};
        const int left = ToUnits(r.left, scale_), top = ToUnits(r.top, scale_);
        return Rect{left, top, left + (r.right - r.left) / scale_, top + (r.bottom - r.top) / scale_};
    }

    void Show(WindowHandle window, bool activate) override {
        Form* form = Find(window);
        if (!form) return;
        if (!IsWindowVisible(form->hwnd)) {
            form->Call(kWmPaint, 0, 0);  // what it shows is current before it shows
            if (Find(window) != form) return;
            form->paintedForShow = true;
        }
        ShowWindow(form->hwnd, activate ? SW_SHOW : SW_SHOWNA);
        if (activate) SetForegroundWindow(form->hwnd);
        UpdateWindow(form->hwnd);
    }

    void Hide(WindowHandle window) override {
        if (Form* form = Find(window)) ShowWindow(form->hwnd, SW_HIDE);
    }

    bool IsVisible(WindowHandle window) override {
        Form* form = Find(window);
        return form && IsWindowVisible(form->hwnd);
    }

    void Raise(WindowHandle window) override {
        if (Form* form = Find(window))
            SetWindowPos(form->hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }

    bool IsWindow(WindowHandle window) override {
        if (window == 0) return false;
        if (IsOurs(window)) return true;
        for (const auto& gone : retired_)  // forgotten windows of ours do not count
            if (ToHandle(gone->hwnd) == window) return false;
        return ::IsWindow(ToHwnd(window)) != 0;
    }

    void SetShape(WindowHandle window, const std::vector<Rect>& rects) override {
        Form* form = Find(window);
        if (!form) return;
        HRGN region = RegionOf(rects, scale_);
        if (!SetWindowRgn(form->hwnd, region, TRUE)) DeleteObject(region);  // the system owns it once set
    }

    void SetOpacity(WindowHandle window, uint8_t alpha) override {
        Form* form = Find(window);
        if (!form) return;
        if (!setLayered_) {
            if (alpha != 255 && !toldOpaque_) {
                toldOpaque_ = true;
                std::fprintf(stderr, "tavik: this system has no SetLayeredWindowAttributes; windows stay opaque\n");
            }
            return;
        }
        if (!form->layered) {
            if (alpha == 255) return;
            SetWindowLongPtrW(form->hwnd, GWL_EXSTYLE, GetWindowLongPtrW(form->hwnd, GWL_EXSTYLE) | WS_EX_LAYERED);
            form->layered = true;
        }
        setLayered_(form->hwnd, 0, alpha, LWA_ALPHA);
    }

    void Present(WindowHandle window, const Image& picture) override {
        Form* form = Find(window);
        if (!form || !PictureComplete(picture)) return;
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
        if (top >= 0 && !form->painting) PutOnWindow(*form, {Rect{left, top, right + 1, bottom + 1}});
    }

    void PresentAt(WindowHandle window, const Image& picture, int x, int y, const std::vector<Rect>& clip) override {
        Form* form = Find(window);
        if (!form || !PictureComplete(picture)) return;
        x *= scale_;
        y *= scale_;
        const Rect bounds{std::max(0, x), std::max(0, y), std::min(form->width, x + picture.width),
                          std::min(form->height, y + picture.height)};
        std::vector<Rect> parts;
        for (const Rect& units : clip) {
            const Rect r{units.left * scale_, units.top * scale_, units.right * scale_, units.bottom * scale_};
            Rect part{std::max(r.left, bounds.left), std::max(r.top, bounds.top), std::min(r.right, bounds.right),
                      std::min(r.bottom, bounds.bottom)};
            if (part.Width() <= 0 || part.Height() <= 0) continue;
            for (int row = part.top; row < part.bottom; ++row)
                std::memcpy(form->screen.data() + static_cast<size_t>(row) * form->width + part.left,
                            picture.Row(row - y) + (part.left - x), static_cast<size_t>(part.Width()) * sizeof(uint32_t));
            parts.push_back(part);
        }
        if (!parts.empty() && !form->painting) PutOnWindow(*form, parts);
    }

    int RenderText(Image& target, int x, int y, std::string_view cp932, const TextStyle& style) override {
        return text_.Draw(target, x, y, cp932, style);
    }

    // ---- desktop and input ----
    Rect WorkArea() override {
        RECT r;
        if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0))
            r = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        // Inside the device pixels of the area: a far edge between units rounds inwards.
        return Rect{-ToUnits(-r.left, scale_), -ToUnits(-r.top, scale_), ToUnits(r.right, scale_),
                    ToUnits(r.bottom, scale_)};
    }

    Point CursorPos() override {
        POINT p{0, 0};
        GetCursorPos(&p);
        return Point{ToUnits(p.x, scale_), ToUnits(p.y, scale_)};
    }

    void SetCapture(WindowHandle window) override {
        if (Form* form = Find(window)) ::SetCapture(form->hwnd);
    }

    void ReleaseCapture() override { ::ReleaseCapture(); }

    void TrackPopupMenu(WindowHandle owner, const std::vector<MenuItem>& items, int x, int y) override {
        Form* form = Find(owner);
        if (!form) return;
        HMENU menu = CreatePopupMenu();
        if (!menu) return;
        // The menu's own command numbers are the items' positions + 1, as 0 is no choice
        // there while it is a valid item ID.
        // Items are drawn here, with the balloon's font: the system's menu font may have no
        // Japanese glyphs (it has none under Wine with a Western code page).
        if (!menuFont_) menuFont_ = MakeFont(FontFace::Gothic, 12 * scale_);
        std::vector<DrawnItem> drawn(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].separator) {
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            drawn[i] = DrawnItem{FromCp932(items[i].caption), items[i].checkable && items[i].checked, menuFont_};
            AppendMenuW(menu, MF_OWNERDRAW | (drawn[i].checked ? MF_CHECKED : MF_UNCHECKED), i + 1,
                        reinterpret_cast<LPCWSTR>(&drawn[i]));
        }
        // A menu takes the mouse and the keyboard, and closes when the user clicks elsewhere,
        // only while its owner is the foreground window; forms never become that (they do
        // not take the focus), so the menu belongs to a window of its own that may: an
        // empty one, in front while the menu is open. The posted WM_NULL lets the menu's
        // loop see that it has ended before the owner goes.
        HWND before = GetForegroundWindow();
        HWND menuOwner = MenuOwner(x * scale_, y * scale_);
        if (!menuOwner) menuOwner = form->hwnd;
        SetForegroundWindow(menuOwner);
        const auto chosen = static_cast<size_t>(::TrackPopupMenu(
            menu, TPM_CENTERALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, x * scale_, y * scale_, 0,
            menuOwner, nullptr));
        DestroyMenu(menu);
        PostMessageW(menuOwner, WM_NULL, 0, 0);
        if (menuOwner != form->hwnd) {
            // Hiding the active owner would activate the next window below it, which the
            // system picks whether it takes no activation or not: a form, which Wine then
            // hands to the window manager (framed, and moved). So the window in front before
            // the menu gets the activation back, or none does.
            if (before && before != menuOwner && ::IsWindow(before) && IsWindowVisible(before) &&
                !(GetWindowLongPtrW(before, GWL_EXSTYLE) & WS_EX_NOACTIVATE))
                SetForegroundWindow(before);
            else
                SetActiveWindow(nullptr);
            ShowWindow(menuOwner, SW_HIDE);
        }
        // The choice arrives after the menu has closed, as a queued message.
        if (chosen >= 1 && chosen <= items.size()) Post(owner, kWmCommand, items[chosen - 1].id, 0);
    }

    WindowHandle ForegroundWindow() override {
        HWND front = GetForegroundWindow();
        const WindowHandle handle = ToHandle(front);
        if (Find(handle) && !IsWindowVisible(front)) return 0;
        return handle;
    }

    void SetForeground(WindowHandle window) override {
        if (Form* form = Find(window)) SetForegroundWindow(form->hwnd);
    }

    bool RegisterHotKey(WindowHandle window, int id, uint32_t modifiers, uint32_t virtualKey) override {
        Form* form = Find(window);
        if (!form) return false;
        ::UnregisterHotKey(form->hwnd, id);
        return ::RegisterHotKey(form->hwnd, id, modifiers & (MOD_ALT | MOD_CONTROL | MOD_SHIFT), virtualKey) != 0;
    }

    void UnregisterHotKey(WindowHandle window, int id) override {
        if (Form* form = Find(window)) ::UnregisterHotKey(form->hwnd, id);
    }

    // ---- edit line ----
    std::string EditText(WindowHandle window) override {
        Form* form = Find(window);
        if (!form || !form->edit) return std::string();
        const int length = GetWindowTextLengthW(form->edit);
        std::wstring text(static_cast<size_t>(std::max(0, length)) + 1, L'\0');
        const int got = GetWindowTextW(form->edit, text.data(), static_cast<int>(text.size()));
        text.resize(static_cast<size_t>(std::max(0, got)));
        return ToCp932(text);
    }

    void SetEditText(WindowHandle window, const std::string& cp932) override {
        Form* form = Find(window);
        if (!form || !form->edit) return;
        SetWindowTextW(form->edit, FromCp932(cp932).c_str());
        const int length = GetWindowTextLengthW(form->edit);
        SendMessageW(form->edit, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
    }

    void FocusEdit(WindowHandle window) override {
        Form* form = Find(window);
        if (!form || !form->edit) return;
        if (GetForegroundWindow() != form->hwnd) SetForegroundWindow(form->hwnd);
        SetFocus(form->edit);
    }

    void SetEditColors(WindowHandle window, uint32_t backColor, uint32_t textColor) override {
        Form* form = Find(window);
        if (!form || !form->edit) return;
        form->editBack = backColor & 0x00FFFFFFu;
        form->editText = textColor & 0x00FFFFFFu;
        if (form->editBrush) DeleteObject(form->editBrush);
        form->editBrush = CreateSolidBrush(form->editBack);
        InvalidateRect(form->edit, nullptr, TRUE);
    }

    void LogLineShown(const std::string&) override {}

    // ---- from the window procedures ----
    LRESULT FormMessage(Form& form, UINT msg, WPARAM wParam, LPARAM lParam) {
        HWND hwnd = form.hwnd;
        switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(hwnd, &paint);
            if (!form.paintedForShow) {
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
            if (change->flags & SWP_NOMOVE) break;
            const WindowPos units{ToUnits(change->x, scale_), ToUnits(change->y, scale_)};
            WindowPos pos = units;
            form.Call(kWmWindowPosChanging, 0, reinterpret_cast<intptr_t>(&pos));
            // Moved by the procedure: to its units; otherwise to the very pixel asked for.
            if (pos.x != units.x) change->x = pos.x * scale_;
            if (pos.y != units.y) change->y = pos.y * scale_;
            return 0;
        }
        case WM_CTLCOLOREDIT:
            if (reinterpret_cast<HWND>(lParam) == form.edit && form.editBrush) {
                HDC dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, form.editText);
                SetBkColor(dc, form.editBack);
                return reinterpret_cast<LRESULT>(form.editBrush);
            }
            break;
        case WM_MEASUREITEM:
        case WM_DRAWITEM:
            return MenuOwnerProc(hwnd, msg, wParam, lParam);  // a menu it owns itself
        case WM_CLOSE:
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
            return form.Call(msg, wParam,
                             MakePointParam(ToUnits(PointParamX(lParam), scale_), ToUnits(PointParamY(lParam), scale_)));
        case WM_KEYDOWN:
        case WM_HOTKEY:
            return form.Call(msg, wParam, lParam);
        case WM_POWERBROADCAST:
            form.Call(msg, wParam, lParam);
            return TRUE;
        default:
            // Messages of other programs (and of WM_USER and above): as they come.
            if (msg >= WM_USER && msg <= 0xBFFF) return form.Call(msg, wParam, lParam);
            break;
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }

    // The edit line: every key press goes to the window procedure first, which may swallow
    // it (result 0) together with the character it would type.
    LRESULT EditMessage(Form& form, HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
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

private:
    bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

    bool IsOurs(WindowHandle window) {
        std::lock_guard<std::mutex> guard(registryLock_);
        return ours_.count(window) != 0;
    }

    Form* Find(WindowHandle window) {
        auto it = forms_.find(window);
        return it == forms_.end() ? nullptr : it->second.get();
    }

    intptr_t Deliver(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
        Form* form = Find(window);
        return form ? form->Call(msg, wParam, lParam) : 0;
    }

    bool RegisterFormClass(const std::string& name) {
        if (registeredClasses_.count(name)) return true;
        const std::wstring wide = FromCp932(name);
        WNDCLASSW windowClass;
        std::memset(&windowClass, 0, sizeof windowClass);
        windowClass.lpfnWndProc = FormProc;
        windowClass.hInstance = instance_;
        windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        windowClass.lpszClassName = wide.c_str();
        if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            std::fprintf(stderr, "tavik: cannot register the window class \"%s\" (error %lu)\n", name.c_str(),
                         static_cast<unsigned long>(GetLastError()));
            return false;
        }
        registeredClasses_[name] = true;
        return true;
    }

    // A one-line EDIT control at (10, 10), 380 x 16 units, subclassed for its key presses.
    void MakeEditLine(Form& form) {
        const int s = scale_;
        form.edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_LEFT | ES_AUTOHSCROLL, 10 * s, 10 * s,
                                    380 * s, 16 * s, form.hwnd, nullptr, instance_, nullptr);
        if (!form.edit) {
            std::fprintf(stderr, "tavik: cannot create the edit line (error %lu)\n",
                         static_cast<unsigned long>(GetLastError()));
            return;
        }
        if (!editFont_) editFont_ = MakeFont(FontFace::ProportionalGothic, 12 * s);
        SendMessageW(form.edit, WM_SETFONT, reinterpret_cast<WPARAM>(editFont_), FALSE);
        SendMessageW(form.edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
        SetWindowLongPtrW(form.edit, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&form));
        form.editProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(form.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc)));
        form.editBrush = CreateSolidBrush(form.editBack);
    }

    // The menus' owner, shown at (x, y) in device pixels: an empty topmost tool window that
    // may be activated. Null when it cannot be made.
    HWND MenuOwner(int x, int y) {
        if (!menuOwner_) {
            WNDCLASSW ownerClass;
            std::memset(&ownerClass, 0, sizeof ownerClass);
            ownerClass.lpfnWndProc = MenuOwnerProc;
            ownerClass.hInstance = instance_;
            ownerClass.lpszClassName = kMenuOwnerClass;
            if (!RegisterClassW(&ownerClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
            menuOwner_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kMenuOwnerClass, L"", WS_POPUP, x, y, 1, 1,
                                         nullptr, nullptr, instance_, nullptr);
            if (!menuOwner_) return nullptr;
            SetWindowRgn(menuOwner_, CreateRectRgn(0, 0, 0, 0), FALSE);  // shows nothing, takes no click
        }
        SetWindowPos(menuOwner_, HWND_TOPMOST, x, y, 1, 1, SWP_SHOWWINDOW);
        return menuOwner_;
    }

    // Puts parts of the window's copy on screen.
    void PutOnWindow(Form& form, const std::vector<Rect>& parts) {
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

    // Frees the records of messages still queued for the message window.
    void DrainMessageWindow() {
        MSG message;
        while (PeekMessageA(&message, messageWindow_, kPostedMessage, kWake, PM_REMOVE)) {
            switch (message.message) {
            case kPostedMessage: delete reinterpret_cast<PostedRecord*>(message.wParam); break;
            case kSentMessage: delete reinterpret_cast<SentRecord*>(message.wParam); break;
            case kTask: delete reinterpret_cast<std::function<void()>*>(message.wParam); break;
            default: break;
            }
        }
    }

    HINSTANCE instance_;
    HWND messageWindow_;
    std::thread::id mainThread_;
    const int scale_;
    const std::string warning_;  // from the scale's bound, for the log
    SetLayeredWindowAttributesFn setLayered_ = nullptr;
    bool toldOpaque_ = false;
    TextDrawer text_;
    HFONT editFont_ = nullptr;
    HFONT menuFont_ = nullptr;
    HWND menuOwner_ = nullptr;

    std::map<WindowHandle, std::unique_ptr<Form>> forms_;  // main thread
    std::vector<std::unique_ptr<Form>> retired_;
    std::map<std::string, bool> registeredClasses_;
    std::mutex registryLock_;  // guards ours_, read by Post from any thread
    std::map<WindowHandle, bool> ours_;

    RunLoopState loop_;
};

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!form || !form->created) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return form->display->FormMessage(*form, msg, wParam, lParam);
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!form || !form->editProc) return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (!form->created) return CallWindowProcW(form->editProc, hwnd, msg, wParam, lParam);
    return form->display->EditMessage(*form, hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK MessageWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* display = reinterpret_cast<Win32Display*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (display && msg >= kPostedMessage && msg <= kWake) return display->MessageWindowMessage(msg, wParam);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Tells the system that this program draws for the screen's density itself, before any
// window is made: otherwise a screen of more than 96 DPI would get the windows stretched by
// the system, blurred and with their shapes off by a pixel. System awareness, as the
// program's manifest declares it; the calls are looked up, as older systems lack them.
void BecomeDpiAware() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) return;
    using ContextFn = BOOL(WINAPI*)(HANDLE);
    if (auto setContext = reinterpret_cast<ContextFn>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
        // DPI_AWARENESS_CONTEXT_SYSTEM_AWARE; refused when the manifest has set it already.
        if (setContext(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2))) || GetLastError() == ERROR_ACCESS_DENIED)
            return;
    }
    if (HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        using AwarenessFn = HRESULT(WINAPI*)(int);
        auto setAwareness =
            reinterpret_cast<AwarenessFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        const HRESULT result = setAwareness ? setAwareness(1 /* PROCESS_SYSTEM_DPI_AWARE */) : E_NOTIMPL;
        if (SUCCEEDED(result) || result == E_ACCESSDENIED) return;  // the module stays loaded
        FreeLibrary(shcore);
    }
    using AwareFn = BOOL(WINAPI*)();
    if (auto setAware = reinterpret_cast<AwareFn>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware"))))
        setAware();
}

// The whole-number scale of the system's DPI (96 is 1), as DisplayScaleOf makes it.
int SystemScale(std::string& warning) {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    ScaleSettings settings;
    settings.xftDpi = dpi > 0 ? dpi : 96;
    return DisplayScaleOf(settings, warning);
}

}  // namespace
}  // namespace win32

std::unique_ptr<Display> CreateWin32Display() {
    win32::BecomeDpiAware();
    std::string warning;
    const int scale = win32::SystemScale(warning);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSA messageClass;
    std::memset(&messageClass, 0, sizeof messageClass);
    messageClass.lpfnWndProc = win32::MessageWindowProc;
    messageClass.hInstance = instance;
    messageClass.lpszClassName = win32::kMessageClass;
    if (!RegisterClassA(&messageClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        std::fprintf(stderr, "tavik: cannot register the message window class (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    HWND messageWindow =
        CreateWindowExA(0, win32::kMessageClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!messageWindow) {
        std::fprintf(stderr, "tavik: cannot create the message window (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    return std::make_unique<win32::Win32Display>(instance, messageWindow, scale, warning);
}

}  // namespace platform
