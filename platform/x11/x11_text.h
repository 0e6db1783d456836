// Text at the toolkit's edge: code page 932 bytes to and from Qt strings, the two faces
// and drawing code page 932 text into an off-screen picture.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string>
#include <string_view>

#include "platform/display.h"

namespace platform::x11 {

// A COLORREF (0x00BBGGRR).
QColor FromColorRef(uint32_t colorRef);

// Code page 932 to UTF-16; a byte that does not start a valid character becomes '?'.
QString FromCp932(std::string_view bytes);
// UTF-16 to code page 932; a character that code page 932 lacks becomes '?'.
std::string ToCp932(const QString& text);

// The face at a pixel size: the Japanese system face asked first, the IPA gothic fonts
// (fonts-ipafont-gothic) as the fallback.
QFont MakeFont(FontFace face, int pixelHeight);

// Draws with the top-left at (x, y); returns the advance in pixels.
int DrawCp932Text(Image& target, int x, int y, std::string_view cp932, const TextStyle& style);

}  // namespace platform::x11
