// The win32 backend's text: code page 932 at the wide calls, the two faces and the fonts
// that stand in for them, and drawing text into pictures.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/win32/text_win32.h"
#include "platform/win32/win32_internal.h"

namespace platform::win32 {

std::wstring FromCp932(const std::string& bytes) {
    static const bool have932 = IsValidCodePage(kCp932) != 0;
    return win32::Widen(have932 ? kCp932 : CP_ACP, bytes);
}

std::string ToCp932(const std::wstring& text) {
    static const bool have932 = IsValidCodePage(kCp932) != 0;
    return win32::Narrow(have932 ? kCp932 : CP_ACP, text);
}

namespace {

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

}  // namespace

HFONT MakeFont(FontFace face, int pixelHeight) {
    const std::wstring name = ChooseFaceName(face);
    const DWORD pitch = face == FontFace::Gothic ? FIXED_PITCH : VARIABLE_PITCH;
    return CreateFontW(-(pixelHeight > 0 ? pixelHeight : 12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                       pitch | FF_MODERN, name.c_str());
}

TextDrawer::~TextDrawer() {
    if (dc_) {
        SelectObject(dc_, oldBitmap_);
        DeleteDC(dc_);
    }
    if (bitmap_) DeleteObject(bitmap_);
    for (auto& [key, font] : fonts_) DeleteObject(font);
}

int TextDrawer::Draw(Image& target, int x, int y, std::string_view cp932, const TextStyle& style) {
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

HFONT TextDrawer::Font(FontFace face, int pixelHeight) {
    auto key = std::make_pair(static_cast<int>(face), pixelHeight);
    auto it = fonts_.find(key);
    if (it == fonts_.end()) it = fonts_.emplace(key, MakeFont(face, pixelHeight)).first;
    return it->second;
}

// A DIB section of at least w x h selected into the DC.
bool TextDrawer::Surface(int w, int h) {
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

}  // namespace platform::win32
