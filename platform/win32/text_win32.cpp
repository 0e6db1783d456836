// Conversions between code pages and UTF-16 for the wide calls.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <climits>

#include "platform/win32/text_win32.h"

namespace platform::win32 {

// Both directions call the system twice, first without a buffer to learn the length, then into a
// string of exactly that size; empty input and a failed measurement both yield an empty string.
std::wstring Widen(unsigned codePage, const std::string& bytes) {
    if (bytes.empty() || bytes.size() > INT_MAX) return std::wstring();
    const int size = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), n);
    return wide;
}

std::string Narrow(unsigned codePage, const std::wstring& text, bool* lossy) {
    if (lossy) *lossy = false;
    if (text.empty() || text.size() > INT_MAX) return std::string();
    const int size = static_cast<int>(text.size());
    // UTF-7 and UTF-8 take no default character.
    const bool takesDefault = codePage != CP_UTF7 && codePage != CP_UTF8;
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        if (lossy) *lossy = true;
        return std::string();
    }
    std::string bytes(static_cast<size_t>(n), '\0');
    // WideCharToMultiByte rejects the call when CP_UTF7 or CP_UTF8 comes with either
    // default-character argument, so both are null there and usedDefault stays FALSE. For 932, a
    // character without a spelling becomes '?' and sets it.
    WideCharToMultiByte(codePage, 0, text.data(), size, bytes.data(), n, takesDefault ? "?" : nullptr,
                        takesDefault ? &usedDefault : nullptr);
    if (lossy) *lossy = usedDefault != FALSE;
    return bytes;
}

}  // namespace platform::win32
