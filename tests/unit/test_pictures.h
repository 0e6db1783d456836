// Test pictures: PNG files written into memory with libpng's writer (samples given top-down,
// channel by channel, as the PNG stores them; 16-bit samples as 0..65535), and 24-bit DIB
// blocks built directly from a pixel function, for the texture and form tests and the
// texture benchmark.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace pngtest {

// Describes a picture for Encode(), which reads samples without checking their number, so there
// must be at least width * height * channels of them. In palette pictures a sample is an index
// into palette.
struct Picture {
    int width = 0;
    int height = 0;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    std::vector<unsigned> samples;         // width * height * channels, top-down
    double gamma = 0;                      // gAMA chunk when > 0
    std::vector<png_color> palette;        // palette pictures
    std::vector<unsigned char> paletteAlpha;  // tRNS for palette pictures
    std::vector<unsigned> transparentColour;  // tRNS for RGB (red, green, blue) and gray pictures
    bool interlaced = false;
};

inline int ChannelsOf(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
    }
}

// Write callback for libpng. The io pointer is the vector that Encode() registers with
// png_set_write_fn, so the file grows in memory piece by piece.
inline void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline void NoFlush(png_structp) {}

// Packs the samples into rows as a PNG stores them, then lets libpng write the file into a vector.
// The result is empty when libpng reports an error, so callers can test for that.
inline std::vector<unsigned char> Encode(const Picture& picture) {
    std::vector<unsigned char> out;
    const int channels = ChannelsOf(picture.colorType);
    const int bits = picture.bitDepth;
    // Rounded up to whole bytes: 3 gray pixels of 4 bits are 12 bits, and (12 + 7) / 8 gives 2
    // bytes.
    const size_t rowBytes = (static_cast<size_t>(picture.width) * channels * bits + 7) / 8;
    std::vector<unsigned char> pixels(rowBytes * picture.height, 0);
    for (int y = 0; y < picture.height; ++y) {
        unsigned char* row = pixels.data() + y * rowBytes;
        for (int i = 0; i < picture.width * channels; ++i) {
            const unsigned v = picture.samples[static_cast<size_t>(y) * picture.width * channels + i];
            if (bits == 16) {
                // PNG stores 16-bit samples with the high byte first.
                row[2 * i] = static_cast<unsigned char>(v >> 8);
                row[2 * i + 1] = static_cast<unsigned char>(v);
            } else if (bits == 8) {
                row[i] = static_cast<unsigned char>(v);
            } else {
                const int perByte = 8 / bits;
                // The leftmost sample sits in the highest bits. With 4 bits, sample 0 is shifted
                // by 4 and sample 1 by 0. The value is not masked, so a sample too large for its
                // bits would spill into its neighbour.
                const int shift = 8 - bits * (i % perByte + 1);
                row[i / perByte] = static_cast<unsigned char>(row[i / perByte] | (v << shift));
            }
        }
    }
    std::vector<png_bytep> rows(picture.height);
    for (int y = 0; y < picture.height; ++y) rows[y] = pixels.data() + y * rowBytes;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this has to be set before the calls below.
    // The bytes written so far are dropped.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendToVector, NoFlush);
    png_set_IHDR(png, info, picture.width, picture.height, bits, picture.colorType,
                 picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!picture.palette.empty())
        png_set_PLTE(png, info, picture.palette.data(), static_cast<int>(picture.palette.size()));
    if (!picture.paletteAlpha.empty())
        png_set_tRNS(png, info, picture.paletteAlpha.data(), static_cast<int>(picture.paletteAlpha.size()), nullptr);
    if (!picture.transparentColour.empty()) {
        png_color_16 colour{};
        const auto& c = picture.transparentColour;
        colour.gray = static_cast<png_uint_16>(c[0]);
        colour.red = static_cast<png_uint_16>(c[0]);
        // Three values are red, green and blue; a single value is a gray level and is copied to
        // the other fields, so that reading c[1] and c[2] stays within the vector.
        colour.green = static_cast<png_uint_16>(c.size() > 2 ? c[1] : c[0]);
        colour.blue = static_cast<png_uint_16>(c.size() > 2 ? c[2] : c[0]);
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (picture.gamma > 0) png_set_gAMA(png, info, picture.gamma);
    png_write_info(png, info);
    // png_write_image also runs the passes of an interlaced picture, which is why it gets the rows
    // of the whole picture at once.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed first, even after a short write. A failing close counts as a failure too,
    // since buffered bytes may be written only then.
    return std::fclose(f) == 0 && ok;
}

// A 24-bit bottom-up DIB block as DecodePngToDib makes it; rgb(x, y) gives 0x00RRGGBB
// for picture line y counted from the top.
inline std::vector<unsigned char> MakeDib(int width, int height, const std::function<uint32_t(int, int)>& rgb) {
    // Rows are padded to a multiple of 4 bytes: a width of 3 gives (72 + 31) / 32 = 3 words, so 12
    // bytes for 9 bytes of pixels.
    const int stride = ((width * 24 + 31) / 32) * 4;
    const uint32_t imageSize = static_cast<uint32_t>(stride * height);
    // The zero fill also supplies the row padding and the header fields that are not set below.
    std::vector<unsigned char> block(54 + imageSize, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) block[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    block[0] = 'B';
    block[1] = 'M';
    // Adds 3 and rounds down to a multiple of 4. An image of 24 bytes gives 81, stored as 80,
    // although the block holds 78 bytes.
    put32(2, (imageSize + 54 + 3) & ~3u);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    block[26] = 1;
    block[28] = 24;
    put32(34, imageSize);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = block.data() + 54 + static_cast<size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            const uint32_t c = rgb(x, y);
            row[3 * x] = static_cast<unsigned char>(c);
            row[3 * x + 1] = static_cast<unsigned char>(c >> 8);
            row[3 * x + 2] = static_cast<unsigned char>(c >> 16);
        }
    }
    return block;
}

}  // namespace pngtest
