#include "platform/x11/x11_text.h"

#include <iconv.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "platform/text_encoding.h"

namespace platform::x11 {
namespace {

// Converts with iconv; every byte sequence the source encoding rejects becomes one '?'
// in the output (skipping `badLength(input)` bytes), so nothing else of the text is lost.
// (Code page 932 to UTF-8 is Cp932ToUtf8's.)
template <typename BadLength>
std::string Convert(const char* to, const char* from, std::string_view input, const std::string& question,
                    BadLength badLength) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string out;
    out.reserve(input.size() * 2 + 8);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char buffer[512];
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a lead byte cut off at the end): one '?' for the bad sequence.
        out += question;
        size_t skip = std::min(inLeft, std::max<size_t>(1, badLength(std::string_view(in, inLeft))));
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

// Length of the UTF-8 sequence that starts the text (1 for a stray byte).
size_t Utf8SequenceLength(std::string_view s) {
    unsigned char c = static_cast<unsigned char>(s[0]);
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return n <= s.size() ? n : 1;
}

}  // namespace

QColor FromColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QString FromCp932(std::string_view bytes) {
    const std::string utf8 = Cp932ToUtf8(std::string(bytes));
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToCp932(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    return Convert("CP932", "UTF-8", std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), "?",
                   Utf8SequenceLength);
}

QFont MakeFont(FontFace face, int pixelHeight) {
    QFont font;
    if (face == FontFace::Gothic)
        font.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic")});
    else
        font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")});
    font.setPixelSize(pixelHeight > 0 ? pixelHeight : 12);
    font.setWeight(QFont::Normal);
    font.setKerning(false);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

namespace {

// The box a font draws for a character it has no glyph for, in a one-byte cell.
int DrawMissingGlyph(Image& target, int x, int y, const QFont& font, const TextStyle& style) {
    QFontMetrics metrics(font);
    const int width = std::max(2, (style.pixelHeight > 0 ? style.pixelHeight : 12) / 2);
    if (target.width <= 0 || target.height <= 0 ||
        target.pixels.size() < static_cast<size_t>(target.width) * static_cast<size_t>(target.height))
        return width;
    QImage image(reinterpret_cast<uchar*>(target.pixels.data()), target.width, target.height, target.width * 4,
                 QImage::Format_RGB32);
    {
        QPainter painter(&image);
        if (style.opaque) painter.fillRect(QRect(x, y, width, metrics.height()), FromColorRef(style.backColor));
        painter.setPen(FromColorRef(style.textColor));
        const int top = y + std::max(1, metrics.ascent() - metrics.capHeight());
        painter.drawRect(QRect(x + 1, top, width - 3, y + metrics.ascent() - top - 1));
    }
    for (int row = std::max(0, y); row < std::min(target.height, y + metrics.height()); ++row) {
        uint32_t* p = target.Row(row);
        for (int col = 0; col < target.width; ++col) p[col] &= 0x00FFFFFFu;
    }
    return width;
}

}  // namespace

int DrawCp932Text(Image& target, int x, int y, std::string_view cp932, const TextStyle& style) {
    static std::mutex fontsLock;
    static std::map<std::pair<int, int>, QFont> fonts;
    QFont font;
    {
        std::lock_guard<std::mutex> guard(fontsLock);
        auto key = std::make_pair(static_cast<int>(style.face), style.pixelHeight);
        auto it = fonts.find(key);
        if (it == fonts.end()) it = fonts.emplace(key, MakeFont(style.face, style.pixelHeight)).first;
        font = it->second;
    }
    // A NUL byte (the end of a text, taken as the pair of a lead byte before it) has no
    // glyph: drawn as the missing-glyph box.
    if (size_t nul = cp932.find('\0'); nul != std::string_view::npos) {
        int advance = DrawCp932Text(target, x, y, cp932.substr(0, nul), style);
        advance += DrawMissingGlyph(target, x + advance, y, font, style);
        return advance + DrawCp932Text(target, x + advance, y, cp932.substr(nul + 1), style);
    }
    QString text = FromCp932(cp932);
    QFontMetrics metrics(font);
    int advance = metrics.horizontalAdvance(text);
    if (text.isEmpty() || target.width <= 0 || target.height <= 0 ||
        target.pixels.size() < static_cast<size_t>(target.width) * static_cast<size_t>(target.height))
        return advance;

    QImage image(reinterpret_cast<uchar*>(target.pixels.data()), target.width, target.height,
                 target.width * 4, QImage::Format_RGB32);
    QRect cell(x, y, advance, metrics.height());
    {
        QPainter painter(&image);
        painter.setFont(font);
        if (style.opaque) painter.fillRect(cell, FromColorRef(style.backColor));
        painter.setPen(FromColorRef(style.textColor));
        painter.drawText(x, y + metrics.ascent(), text);
    }
    // The painter writes 0xFF into the unused top byte; pictures keep it 0.
    // Whole rows, so that glyphs reaching out of their cell are covered as well.
    int top = std::max(0, y - 2);
    int bottom = std::min(target.height, y + metrics.height() + 2);
    for (int row = top; row < bottom; ++row) {
        uint32_t* p = target.Row(row);
        for (int col = 0; col < target.width; ++col) p[col] &= 0x00FFFFFFu;
    }
    return advance;
}

}  // namespace platform::x11
