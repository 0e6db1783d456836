// The win32 backend's popup menus: owner-drawn items in the balloon's font, owned by a
// window of their own that may take the foreground.
#include <algorithm>
#include <cstring>

#include "platform/win32/win32_internal.h"

namespace platform::win32 {
namespace {

constexpr wchar_t kMenuOwnerClass[] = L"TavikMenuOwner";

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

}  // namespace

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

PopupMenus::~PopupMenus() {
    if (font_) DeleteObject(font_);
}

void PopupMenus::DestroyOwner() {
    if (owner_) ::DestroyWindow(owner_);
}

size_t PopupMenus::Track(HWND form, const std::vector<MenuItem>& items, int x, int y, int scale) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return 0;
    // The menu's own command numbers are the items' positions + 1, as 0 is no choice
    // there while it is a valid item ID.
    // Items are drawn here, with the balloon's font: the system's menu font may have no
    // Japanese glyphs (it has none under Wine with a Western code page).
    if (!font_) font_ = MakeFont(FontFace::Gothic, 12 * scale);
    std::vector<DrawnItem> drawn(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        drawn[i] = DrawnItem{FromCp932(items[i].caption), items[i].checkable && items[i].checked, font_};
        AppendMenuW(menu, MF_OWNERDRAW | (drawn[i].checked ? MF_CHECKED : MF_UNCHECKED), i + 1,
                    reinterpret_cast<LPCWSTR>(&drawn[i]));
    }
    // A menu takes the mouse and the keyboard, and closes when the user clicks elsewhere,
    // only while its owner is the foreground window; forms never become that (they do
    // not take the focus), so the menu belongs to a window of its own that may: an
    // empty one, in front while the menu is open. The posted WM_NULL lets the menu's
    // loop see that it has ended before the owner goes.
    HWND before = GetForegroundWindow();
    HWND menuOwner = Owner(x * scale, y * scale);
    if (!menuOwner) menuOwner = form;
    SetForegroundWindow(menuOwner);
    const auto chosen = static_cast<size_t>(::TrackPopupMenu(
        menu, TPM_CENTERALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, x * scale, y * scale, 0,
        menuOwner, nullptr));
    DestroyMenu(menu);
    PostMessageW(menuOwner, WM_NULL, 0, 0);
    if (menuOwner != form) {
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
    return chosen >= 1 && chosen <= items.size() ? chosen : 0;
}

// The menus' owner, shown at (x, y) in device pixels: an empty topmost tool window that
// may be activated. Null when it cannot be made.
HWND PopupMenus::Owner(int x, int y) {
    if (!owner_) {
        WNDCLASSW ownerClass;
        std::memset(&ownerClass, 0, sizeof ownerClass);
        ownerClass.lpfnWndProc = MenuOwnerProc;
        ownerClass.hInstance = instance_;
        ownerClass.lpszClassName = kMenuOwnerClass;
        if (!RegisterClassW(&ownerClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
        owner_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kMenuOwnerClass, L"", WS_POPUP, x, y, 1, 1,
                                     nullptr, nullptr, instance_, nullptr);
        if (!owner_) return nullptr;
        SetWindowRgn(owner_, CreateRectRgn(0, 0, 0, 0), FALSE);  // shows nothing, takes no click
    }
    SetWindowPos(owner_, HWND_TOPMOST, x, y, 1, 1, SWP_SHOWWINDOW);
    return owner_;
}

void Win32Display::TrackPopupMenu(WindowHandle owner, const std::vector<MenuItem>& items, int x, int y) {
    Form* form = Find(owner);
    if (!form) return;
    const size_t chosen = menus_.Track(form->hwnd, items, x, y, scale_);
    // The choice arrives after the menu has closed, as a queued message.
    if (chosen >= 1) Post(owner, kWmCommand, items[chosen - 1].id, 0);
}

}  // namespace platform::win32
