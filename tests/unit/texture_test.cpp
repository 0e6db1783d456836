// Textures: PNG decoding into DIB blocks, the magenta region and its bands, blitting, and
// the texture table with its log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "display/texture.h"
#include "support/paths.h"
#include "tests/unit/test_pictures.h"

namespace {

// Compared with pixels as 0x00RRGGBB. The expected values below count a pixel as background only
// when it equals this exactly.
constexpr uint32_t M = 0xFF00FF;  // the background key

using pngtest::Picture;
using Rects = std::vector<platform::Rect>;

// A missing file gives an empty vector and no error, so tests have to check for that themselves or
// rely on the decoder refusing empty input.
std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string DataFile(const std::string& name) { return std::string(TAVIK_TEST_DATA) + "/" + name; }

// Reads a little-endian number, as the DIB headers store them. The top byte is made unsigned
// before the shift, since a value of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Get32(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// 0x00RRGGBB of picture pixel (x, y), y from the top.
uint32_t PixelAt(const Texture& t, int x, int y) { return t.AsImage().Row(y)[x]; }

// Returns a copy, so the result can be kept and indexed after the texture is gone, as the gamma
// test does with a temporary one.
std::vector<uint32_t> AllPixels(const Texture& t) { return t.AsImage().pixels; }

// Takes the long way through a DIB block. It uses EXPECT because ASSERT works only in functions
// returning void, so after a failed decode it still returns a texture and the test goes on.
Texture FromPng(const std::vector<unsigned char>& png) {
    std::vector<unsigned char> block;
    EXPECT_TRUE(DecodePngToDib(png.data(), png.size(), block));
    Texture t;
    EXPECT_TRUE(t.LoadDib(std::move(block)));
    return t;
}

// The samples are three per pixel, red, green, blue, line by line from the top. Tests change the
// colour type or the depth afterwards where they need another kind.
Picture Rgb(int w, int h, std::vector<unsigned> samples) {
    Picture p;
    p.width = w;
    p.height = h;
    p.colorType = PNG_COLOR_TYPE_RGB;
    p.samples = std::move(samples);
    return p;
}

// The 3 x 2 picture with a magenta middle column.
Picture MagentaColumn() { return Rgb(3, 2, {10, 20, 30, 255, 0, 255, 40, 50, 60, 1, 2, 3, 255, 0, 255, 4, 5, 6}); }

// A directory of its own for one test object. The random number keeps test processes that run at
// the same time apart, and the counter does so for objects within one process.
class TempDir {
public:
    TempDir() {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("tavik-texture-test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    // The error_code form does not throw on file system errors, so a file that cannot be removed
    // does not end the test run from within a destructor.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace

// Checks the block byte by byte rather than through Texture, so that a matching mistake in writing
// and reading cannot hide.
TEST(DecodePngToDib, WritesBmpHeadersAndBottomUpBgrRows) {
    const auto png = pngtest::Encode(MagentaColumn());
    std::vector<unsigned char> block;
    ASSERT_TRUE(DecodePngToDib(png.data(), png.size(), block));
    // Rows are 9 bytes plus 3 of padding.
    ASSERT_EQ(block.size(), 54u + 24u);
    EXPECT_EQ(block[0], 'B');
    EXPECT_EQ(block[1], 'M');
    EXPECT_EQ(Get32(block, 2), 80u);  // (24 + 54 + 3) rounded down to 4
    EXPECT_EQ(Get32(block, 6), 0u);
    EXPECT_EQ(Get32(block, 10), 54u);
    EXPECT_EQ(Get32(block, 14), 40u);
    EXPECT_EQ(Get32(block, 18), 3u);
    EXPECT_EQ(Get32(block, 22), 2u);
    EXPECT_EQ(block[26] | block[27] << 8, 1);   // planes
    EXPECT_EQ(block[28] | block[29] << 8, 24);  // bit count
    EXPECT_EQ(Get32(block, 30), 0u);            // compression
    EXPECT_EQ(Get32(block, 34), 24u);           // image size
    EXPECT_EQ(Get32(block, 46), 0u);            // colours used
    // First stored row is the bottom line, blue first.
    const std::vector<unsigned char> bottom(block.begin() + 54, block.begin() + 63);
    // The second stored row starts after the 9 bytes and 3 padding bytes of the first, at 54 + 12
    // = 66.
    const std::vector<unsigned char> top(block.begin() + 66, block.begin() + 75);
    EXPECT_EQ(bottom, (std::vector<unsigned char>{3, 2, 1, 255, 0, 255, 6, 5, 4}));
    EXPECT_EQ(top, (std::vector<unsigned char>{30, 20, 10, 255, 0, 255, 60, 50, 40}));
}

TEST(DecodePngToDib, BlendsAlphaOverBlackRoundedToNearest) {
    // Every colour value against every alpha: c * a / 255 rounded to nearest, 0 gives
    // black, 255 keeps the colour.
    Picture p;
    p.width = 256;
    p.height = 256;
    p.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    // Alpha is the line and the colour value the column, so pixel (c, a) holds the pair to check.
    // The three channels carry different values, so a swap of channels shows up as well.
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned c = 0; c < 256; ++c) p.samples.insert(p.samples.end(), {c, 255 - c, c / 2, a});
    const Texture t = FromPng(pngtest::Encode(p));
    // Stops after five wrong pixels, as a broken formula would otherwise report tens of thousands.
    int wrong = 0;
    for (unsigned a = 0; a < 256 && wrong < 5; ++a)
        for (unsigned c = 0; c < 256 && wrong < 5; ++c) {
            // There are no ties to settle: v * a / 255 cannot end in exactly one half, because 255
            // is odd.
            auto expect = [&](unsigned v) { return static_cast<uint32_t>(std::lround(v * a / 255.0)); };
            const uint32_t want = expect(c) << 16 | expect(255 - c) << 8 | expect(c / 2);
            const uint32_t got = PixelAt(t, static_cast<int>(c), static_cast<int>(a));
            if (got != want) {
                ADD_FAILURE() << "c " << c << " a " << a << ": got " << std::hex << got << " want " << want;
                ++wrong;
            }
        }
    // The documented example, and a clear pixel that stays inside the region.
    Picture q;
    q.width = 2;
    q.height = 1;
    q.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    q.samples = {200, 100, 50, 128, 255, 0, 255, 0};
    const Texture example = FromPng(pngtest::Encode(q));
    // With alpha 128, 200 * 128 / 255 = 100.4 gives 100 (0x64), 100 gives 50 (0x32) and 50 gives
    // 25 (0x19).
    EXPECT_EQ(PixelAt(example, 0, 0), 0x643219u);  // red 100, green 50, blue 25
    EXPECT_EQ(PixelAt(example, 1, 0), 0u);
    // The clear pixel was magenta in the file, but blending makes it black before the key is
    // looked for, so it is not cut and the region covers both pixels.
    EXPECT_EQ(example.GetRegion(), (Rects{{0, 0, 2, 1}}));
}

// The samples are chosen so that scaling with rounding would give other results: 0x12FF would
// become 0x13 rather than 0x12, and the second pixel would no longer be exact magenta and so would
// not be cut.
TEST(DecodePngToDib, SixteenBitSamplesAreStrippedToTheirHighByte) {
    Picture p = Rgb(2, 1, {0x12FF, 0x0080, 0xFFFF, 0xFF00, 0x00FF, 0xFF80});
    p.bitDepth = 16;
    const Texture t = FromPng(pngtest::Encode(p));
    EXPECT_EQ(t.BitCount(), 24);
    EXPECT_EQ(AllPixels(t), (std::vector<uint32_t>{0x1200FF, M}));
    EXPECT_EQ(t.GetRegion(), (Rects{{0, 0, 1, 1}}));
}

// Red 64 becomes 255 * (64 / 255)^(1 / 2.2), about 136, with 1 allowed for rounding. Green 0 and
// blue 255 are the fixed ends of the curve and must stay exact.
TEST(DecodePngToDib, AppliesFileGammaForScreenGamma22) {
    // A linear file (gamma 1.0) brightens: 255 * (v / 255)^(1 / 2.2).
    Picture p = Rgb(1, 1, {64, 0, 255});
    p.gamma = 1.0;
    const uint32_t px = AllPixels(FromPng(pngtest::Encode(p)))[0];
    EXPECT_NEAR(static_cast<int>(px >> 16), 136, 1);
    EXPECT_EQ(px & 0xFFFF, 0x00FFu);
    // A file already made for the screen is left as it is.
    p.gamma = 1 / 2.2;
    // File gamma times screen gamma is 1 here, so no correction applies and 64 stays 0x40.
    EXPECT_EQ(AllPixels(FromPng(pngtest::Encode(p)))[0], 0x4000FFu);
}

TEST(DecodePngToDib, RejectsBytesThatAreNotAWholePng) {
    const auto good = pngtest::Encode(MagentaColumn());
    std::vector<unsigned char> badCrc = good;
    // The signature takes 8 bytes, the length and type of the first chunk 4 each and its data 13,
    // so the CRC starts at byte 29.
    badCrc[29] ^= 0x01;  // IHDR's CRC
    std::vector<unsigned char> noSignature = good;
    noSignature[1] = 'X';
    // The cuts follow the layout of a PNG. 33 bytes end just after the header chunk. The closing
    // IEND chunk is 12 bytes, so taking off 20 also removes the CRC of the image data and its last
    // 4 bytes.
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"signature only", std::vector<unsigned char>(good.begin(), good.begin() + 8)},
        {"cut after the header", std::vector<unsigned char>(good.begin(), good.begin() + 33)},
        {"cut inside the data", std::vector<unsigned char>(good.begin(), good.end() - 20)},
        {"cut before IEND", std::vector<unsigned char>(good.begin(), good.end() - 12)},
        {"bad header CRC", badCrc},
        {"no signature", noSignature},
        {"signature then garbage", [] {
             std::vector<unsigned char> b(200, 0xA5);
             const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
             std::copy(std::begin(signature), std::end(signature), b.begin());
             return b;
         }()},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> block = {1, 2, 3};
        EXPECT_FALSE(DecodePngToDib(c.bytes.data(), c.bytes.size(), block)) << c.what;
    }
    // The same decoder still works after all those failures.
    std::vector<unsigned char> block;
    // A failed decode must not leave state behind that spoils the next one.
    EXPECT_TRUE(DecodePngToDib(good.data(), good.size(), block));
}

// A file whose header declares far more picture than its data can hold is refused before
// that much memory is taken (im_lies_about_size.png: 30000 x 30000 RGB in 168 bytes); a
// picture that packs as tightly as deflate can is still read.
TEST(DecodePngToDib, RefusesADeclaredSizeItsDataCannotHold) {
    // Gives the highest memory use of the process so far; Linux reports it in kilobytes. The
    // figure never falls, so the difference between two readings shows whether the code between
    // them raised the peak.
    auto peakMb = [] {
#ifdef _WIN32
        return 0L;  // no peak figure there; the refusal itself is still checked
#else
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss / 1024;
#endif
    };
    const long before = peakMb();
    Texture lying;
    EXPECT_FALSE(lying.LoadPngFile(DataFile("im_lies_about_size.png")));
    // The declared picture would need 30000 * 30000 * 3 bytes, about 2.7 GB, so even a part of
    // that allocation being used would pass the limit by far.
    EXPECT_LT(peakMb() - before, 256) << "MB taken for a picture that is not there";
    for (const bool interlaced : {false, true}) {
        // 6.75 million equal bytes pack at nearly the best ratio deflate can reach, about 1000 to
        // 1. A size check that is too strict would refuse this picture, and the interlaced form
        // must pass as well.
        Picture flat = Rgb(1500, 1500, std::vector<unsigned>(1500 * 1500 * 3, 255));
        flat.interlaced = interlaced;
        const auto png = pngtest::Encode(flat);
        std::vector<unsigned char> block;
        EXPECT_TRUE(DecodePngToDib(png.data(), png.size(), block)) << png.size() << " bytes";
    }
}

// Files written by ImageMagick (tests/data/make_textures.sh) in every colour type.
// Files are decoded straight into the picture a texture keeps; the BMP block decode must
// give the same pixels, alpha blending and gamma included.
TEST(DecodePngToImage, GivesThePixelsOfTheDibDecode) {
    // Collects encoded files first, from disk and from memory, and then sends each through both
    // decoders.
    std::vector<std::vector<unsigned char>> pngs;
    for (const char* file : {"im_rgb.png", "im_rgb16.png", "im_interlaced.png", "im_palette.png", "im_palette4.png",
                             "im_rgba.png", "im_gray.png", "im_gray_alpha.png", "im_gray1.png"})
        pngs.push_back(ReadBytes(DataFile(file)));
    // The alphas 200, 1 and 128 need real rounding, so two decoders that blend in different ways
    // would not agree.
    Picture blended = Rgb(3, 1, {10, 20, 30, 200, 40, 50, 60, 1, 250, 128, 7, 128});
    blended.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    pngs.push_back(pngtest::Encode(blended));
    Picture gamma = Rgb(2, 1, {100, 150, 200, 30, 60, 90});
    // 0.8 * 2.2 is 1.76 and not 1, so the gamma correction really runs.
    gamma.gamma = 0.8;
    pngs.push_back(pngtest::Encode(gamma));
    Picture keyed = MagentaColumn();  // a tRNS chunk, which is no alpha channel
    keyed.transparentColour = {255, 0, 255};
    pngs.push_back(pngtest::Encode(keyed));
    Picture palette;
    palette.width = 2;
    palette.height = 1;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.palette = {{10, 20, 30}, {255, 0, 255}};
    palette.paletteAlpha = {128, 0};
    palette.samples = {0, 1};
    pngs.push_back(pngtest::Encode(palette));
    for (size_t i = 0; i < pngs.size(); ++i) {
        SCOPED_TRACE(i);
        // ReadBytes gives an empty vector for a missing file and Encode for a failed write; this
        // reports it as such and not as a decoding fault.
        ASSERT_FALSE(pngs[i].empty());
        const Texture fromDib = FromPng(pngs[i]);
        platform::Image image;
        ASSERT_TRUE(DecodePngToImage(pngs[i].data(), pngs[i].size(), image));
        EXPECT_EQ(image.width, fromDib.Width());
        EXPECT_EQ(image.height, fromDib.Height());
        EXPECT_EQ(image.pixels, AllPixels(fromDib));
    }
    // A failed decode has to leave the caller's image as it was, here one pixel with the value 7.
    platform::Image untouched;
    untouched.Resize(1, 1, 7);
    // Half of a valid file: the header can still be read, so the failure comes after decoding has
    // begun.
    const std::vector<unsigned char> cut(pngs[0].begin(), pngs[0].begin() + pngs[0].size() / 2);
    EXPECT_FALSE(DecodePngToImage(cut.data(), cut.size(), untouched));
    EXPECT_EQ(untouched.pixels, std::vector<uint32_t>{7});
}

TEST(DecodePngToDib, ReadsEveryColourTypeFromAnIndependentEncoder) {
    constexpr uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF, K = 0, Gr = 0x808080,
                       D = 0x0A141E;
    // Four pixels per line: M R G B, then W K M Gr, then M M D M. The runs in colourRuns below are
    // the pixels between the Ms.
    const std::vector<uint32_t> colour = {M, R, G, B, W, K, M, Gr, M, M, D, M};
    // Spreads a gray level over the three channels: 64 becomes 0x404040.
    auto gray = [](std::initializer_list<uint32_t> v) {
        std::vector<uint32_t> out;
        for (uint32_t g : v) out.push_back(g * 0x010101);
        return out;
    };
    const Rects colourRuns = {{1, 0, 4, 1}, {0, 1, 2, 2}, {3, 1, 4, 2}, {2, 2, 3, 3}};
    struct Case {
        const char* file;
        std::vector<uint32_t> pixels;
    } cases[] = {
        {"im_rgb.png", colour},
        {"im_rgb16.png", colour},
        {"im_interlaced.png", colour},
        {"im_palette.png", colour},
        {"im_palette4.png", colour},
        // alpha 255 128 0 255 / 255 255 255 128 / 255 255 0 255
        {"im_rgba.png", {M, 0x800000, K, B, W, K, M, 0x404040, M, M, K, M}},
        {"im_gray.png", gray({0, 64, 128, 255, 255, 200, 100, 50, 7, 0, 255, 1})},
        {"im_gray_alpha.png", gray({0, 32, 0, 255, 255, 200, 100, 25, 7, 0, 0, 1})},
        {"im_gray1.png", gray({0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Texture t;
        ASSERT_TRUE(t.LoadPngFile(DataFile(c.file)));
        EXPECT_EQ(t.Width(), 4);
        EXPECT_EQ(t.Height(), 3);
        EXPECT_EQ(t.BitCount(), 24);
        EXPECT_EQ(AllPixels(t), c.pixels);
        // The colour files start with magenta and share one layout of it. The clear pixels of
        // im_rgba.png turn black, which is not the key, so its region is the same; the gray files
        // hold no magenta and are left out.
        if (c.pixels[0] == M) {
            EXPECT_EQ(t.GetRegion(), colourRuns);
        }
    }
}

// A tRNS chunk is no alpha channel: the picture decodes as it would without one, so magenta
// marked transparent is still cut away and other marked colours keep their colour.
TEST(DecodePngToDib, IgnoresTheTransparencyOfATrnsChunk) {
    // The marked and the plain picture differ in the tRNS chunk alone, so a difference between the
    // two decoded textures must come from it.
    Picture rgb = MagentaColumn();
    Picture palette;
    palette.width = 3;
    palette.height = 2;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.palette = {{10, 20, 30}, {255, 0, 255}, {40, 50, 60}};
    palette.samples = {0, 1, 2, 2, 1, 0};
    Picture gray;
    gray.width = 3;
    gray.height = 1;
    gray.colorType = PNG_COLOR_TYPE_GRAY;
    gray.samples = {0, 128, 255};
    struct Case {
        const char* name;
        Picture plain;
        std::function<void(Picture&)> mark;
    } cases[] = {
        {"rgb, magenta marked", rgb, [](Picture& p) { p.transparentColour = {255, 0, 255}; }},
        {"rgb, another colour marked", rgb, [](Picture& p) { p.transparentColour = {10, 20, 30}; }},
        {"palette, magenta clear, one half", palette, [](Picture& p) { p.paletteAlpha = {128, 0}; }},
        {"gray, one level marked", gray, [](Picture& p) { p.transparentColour = {128}; }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Marks a copy, so that the plain picture stays as the reference.
        Picture marked = c.plain;
        c.mark(marked);
        const Texture expected = FromPng(pngtest::Encode(c.plain));
        const Texture t = FromPng(pngtest::Encode(marked));
        EXPECT_EQ(AllPixels(t), AllPixels(expected));
        EXPECT_EQ(t.GetRegion(), expected.GetRegion());
    }
    // Guards against an empty success: were magenta cut in neither picture, the comparisons above
    // would still pass. Index 1 is the magenta entry and fills the middle column.
    EXPECT_EQ(FromPng(pngtest::Encode(palette)).GetRegion(), (Rects{{0, 0, 1, 2}, {2, 0, 3, 2}})) << "magenta is cut";
}

// Rectangles are half-open, left and top inside, right and bottom outside. RowRuns() gives one
// rectangle per run and line, and GetRegion() joins neighbouring lines whose runs are all equal:
// {0, 0, 1, 1} and {0, 1, 1, 2} become {0, 0, 1, 2}.
TEST(TextureRegion, CutsMagentaRunsPerRowThenMergesEqualRowsIntoBands) {
    const Texture column = FromPng(pngtest::Encode(MagentaColumn()));
    EXPECT_EQ(column.RowRuns(), (Rects{{0, 0, 1, 1}, {2, 0, 3, 1}, {0, 1, 1, 2}, {2, 1, 3, 2}}));
    EXPECT_EQ(column.GetRegion(), (Rects{{0, 0, 1, 2}, {2, 0, 3, 2}}));

    struct Case {
        const char* what;
        std::vector<const char*> rows;  // '.' magenta, '#' anything else
        Rects bands;
    } cases[] = {
        {"all magenta", {"....", "...."}, {}},
        {"no magenta", {"###", "###", "###"}, {{0, 0, 3, 3}}},
        {"run open at the row end", {"..##", "..##"}, {{2, 0, 4, 2}}},
        {"an empty row splits bands", {"##", "..", "##"}, {{0, 0, 2, 1}, {0, 2, 2, 3}}},
        {"equal rows apart do not merge", {"#.", ".#", "#."}, {{0, 0, 1, 1}, {1, 1, 2, 2}, {0, 2, 1, 3}}},
        {"a row with one more run breaks the band",
         {"#..#", "#..#", "#.##", "#..#"},
         {{0, 0, 1, 2}, {3, 0, 4, 2}, {0, 2, 1, 3}, {2, 2, 4, 3}, {0, 3, 1, 4}, {3, 3, 4, 4}}},
        {"same count, other edges", {"##..", "###.", "###."}, {{0, 0, 2, 1}, {0, 1, 3, 3}}},
    };
    for (const auto& c : cases) {
        // The width is taken from the first line, so the lines of a case must have the same
        // length.
        const int w = static_cast<int>(std::strlen(c.rows[0]));
        const int h = static_cast<int>(c.rows.size());
        Texture t;
        ASSERT_TRUE(t.LoadDib(pngtest::MakeDib(w, h, [&](int x, int y) { return c.rows[y][x] == '.' ? M : 0x123456u; })));
        EXPECT_EQ(t.GetRegion(), c.bands) << c.what;
    }
}

// The seed is fixed, so a failing round comes out the same on the next run with the same code.
TEST(TextureRegion, BandsCoverExactlyTheNonMagentaPixelsOfARandomPicture) {
    std::mt19937 random(20261218);
    for (int round = 0; round < 20; ++round) {
        const int w = 1 + static_cast<int>(random() % 70);
        const int h = 1 + static_cast<int>(random() % 50);
        // Rows are often copies of the row above, so that bands form; near-magenta colours
        // check that only the exact key is cut.
        std::vector<uint32_t> pixels(static_cast<size_t>(w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t& p = pixels[static_cast<size_t>(y * w + x)];
                // The choice is made pixel by pixel: about one in three takes the colour above it,
                // the others get a new one.
                if (y > 0 && random() % 3 == 0) {
                    p = pixels[static_cast<size_t>((y - 1) * w + x)];
                } else {
                    // Magenta is listed twice and so drawn two times in seven. The next three
                    // colours differ from it by one step in a single channel and must not be cut.
                    const uint32_t kinds[] = {M, M, 0xFE00FF, 0xFF01FF, 0xFF00FE, 0x000000, 0xFFFFFF};
                    p = kinds[random() % 7];
                }
            }
        Texture t;
        ASSERT_TRUE(t.LoadDib(pngtest::MakeDib(w, h, [&](int x, int y) { return pixels[static_cast<size_t>(y * w + x)]; })));
        const Rects& bands = t.GetRegion();

        // Counts how many rectangles cover each pixel. Requiring exactly 1 outside the key finds
        // gaps and overlaps alike, and 0 on the key finds rectangles that reach too far.
        std::vector<int> cover(pixels.size(), 0);
        for (const auto& r : bands) {
            // Checked before the count, as an edge outside the picture would make the loop write
            // outside the vector.
            ASSERT_TRUE(r.left < r.right && r.top < r.bottom && r.left >= 0 && r.right <= w && r.top >= 0 && r.bottom <= h);
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) ++cover[static_cast<size_t>(y * w + x)];
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(cover[static_cast<size_t>(y * w + x)], pixels[static_cast<size_t>(y * w + x)] == M ? 0 : 1)
                    << "round " << round << " pixel " << x << "," << y;

        // Y-x banded: bands in order, rectangles of a band share its rows and run left to
        // right apart; a band never continues a band with the same runs.
        std::vector<std::pair<int, int>> bandRows;
        // For each band the left and right edges of its rectangles, kept beside its lines in
        // bandRows, so that whole bands can be compared below.
        std::vector<std::vector<std::pair<int, int>>> bandRuns;
        for (size_t i = 0; i < bands.size(); ++i) {
            if (i == 0 || bands[i].top != bands[i - 1].top) {
                bandRows.push_back({bands[i].top, bands[i].bottom});
                bandRuns.emplace_back();
            } else {
                ASSERT_EQ(bands[i].bottom, bands[i - 1].bottom);
                // Greater and not equal: two rectangles that touch would be one run, so at least
                // one magenta pixel lies between them.
                ASSERT_GT(bands[i].left, bands[i - 1].right);
            }
            bandRuns.back().push_back({bands[i].left, bands[i].right});
        }
        for (size_t b = 1; b < bandRows.size(); ++b) {
            ASSERT_GE(bandRows[b].first, bandRows[b - 1].second);
            if (bandRows[b].first == bandRows[b - 1].second) {
                // Bands that touch must differ in their runs, otherwise they should have been one
                // band. Bands with a gap of magenta lines between them may be equal.
                ASSERT_NE(bandRuns[b], bandRuns[b - 1]);
            }
        }
    }
}

TEST(TextureBlit, CopiesThePictureClippedToSizeAndTarget) {
    // 3 x 2 picture with distinct pixels, blitted into a 4 x 3 target filled with 7 (at a
    // scale, each pixel a square of the target's pixels).
    Texture t;
    // The value tells where a pixel comes from: 0x100 times the line counted from 1, plus the
    // column counted from 1. The last pixel of the second line is 0x203, written b3 in the cases.
    ASSERT_TRUE(t.LoadDib(pngtest::MakeDib(3, 2, [](int x, int y) { return static_cast<uint32_t>(0x100 * (y + 1) + x + 1); })));
    struct Case {
        const char* what;
        // The position may be negative. A cx or cy of -1 means the full scaled size, and other
        // values limit it, counted in pixels of the target and not of the picture.
        int x, y, cx, cy;
        std::vector<const char*> rows;  // target after the blit: digits are picture x+1 (row a/b), '.' untouched
        int scale = 1;
    } cases[] = {
        {"full size at the origin", 0, 0, -1, -1, {"a1a2a3.", "b1b2b3.", "......."}},
        {"offset and cut by the target", 2, 2, -1, -1, {"....", "....", "..a1a2"}},
        {"cx and cy limit", 1, 0, 2, 1, {".a1a2.", "....", "...."}},
        {"larger than the picture", 0, 1, 9, 9, {".......", "a1a2a3.", "b1b2b3."}},
        {"left of and above the target", -2, -1, -1, -1, {"b3......", ".......", "......."}},
        {"doubled at the origin", 0, 0, -1, -1, {"a1a1a2a2", "a1a1a2a2", "b1b1b2b2"}, 2},
        {"doubled, cut inside a pixel", -1, -1, -1, -1, {"a1a2a2a3", "b1b2b2b3", "b1b2b2b3"}, 2},
        {"tripled, cx in the target's pixels", 0, 1, 4, -1, {"....", "a1a1a1a2", "a1a1a1a2"}, 3},
    };
    for (const auto& c : cases) {
        platform::Image target;
        // No pixel of the picture has the value 7, so what the blit left alone can be told from
        // what it wrote.
        target.Resize(4, 3, 7);
        // In the case doubled at (-1, -1), target column 0 shows picture column (0 + 1) / 2 = 0,
        // columns 1 and 2 show column 1, and column 3 shows column 2: a1a2a2a3.
        t.Blit(target, c.x, c.y, c.cx, c.cy, c.scale);
        for (int y = 0; y < 3; ++y) {
            const std::string row = c.rows[static_cast<size_t>(y)];
            size_t i = 0;
            for (int x = 0; x < 4; ++x) {
                uint32_t want = 7;
                // An untouched pixel takes one character and a written one takes two, so the text
                // position i moves on its own and not with x.
                if (row[i] == '.') {
                    ++i;
                } else {
                    // "b3" gives 0x100 * 2 + 3 = 0x203.
                    want = 0x100u * static_cast<uint32_t>(row[i] - 'a' + 1) + static_cast<uint32_t>(row[i + 1] - '0');
                    i += 2;
                }
                EXPECT_EQ(target.Row(y)[x], want) << c.what << " at " << x << "," << y;
            }
        }
    }
    // The image for painting straight onto a window is the picture top-down.
    const platform::Image& image = t.AsImage();
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0x101, 0x102, 0x103, 0x201, 0x202, 0x203}));
}

// A texture keeps drawn art as runs of equal pixels and other pictures as they are; either
// way its pixels, key runs and blits are those of the picture it was made from.
TEST(TextureKeep, DrawnArtTakesRunsAndGivesBackTheSamePicture) {
    // The noise case draws from this generator while the table is built. The fixed seed keeps its
    // picture the same from run to run.
    std::mt19937 random(20261218);
    struct Case {
        std::string what;
        platform::Image picture;
        // When false, the texture must take exactly 4 bytes per pixel, so the pictures that runs
        // cannot shorten have to be kept plain.
        bool compact;  // kept in at most half the bytes of the picture
    };
    auto make = [](int w, int h, const std::function<uint32_t(int, int)>& rgb) {
        platform::Image image;
        image.Resize(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image.Row(y)[x] = rgb(x, y);
        return image;
    };
    std::vector<Case> cases = {
        {"a figure on the key", make(90, 70, [](int x, int y) {
             // A disc of radius 30 around (45, 35) in two colours, with the key outside it: long
             // runs, as in drawn art.
             const int dx = x - 45, dy = y - 35;
             return dx * dx + dy * dy < 900 ? (y < 30 ? 0x3399CCu : 0xFFEEDDu) : M;
         }), true},
        {"one colour", make(300, 4, [](int, int) { return 0x010203u; }), true},
        {"a run as wide as the picture", make(0x7FFF, 2, [](int x, int) { return x < 0x7FFE ? M : 0u; }), true},
        {"noise", make(40, 30, [&](int, int) { return static_cast<uint32_t>(random() & 0xFFFFFF); }), false},
        {"a key pixel every other one", make(40, 3, [](int x, int) { return x % 2 ? M : 0x808080u; }), false},
    };
    // Art of the program itself, expected to fit into half the space as well. Changed art that no
    // longer does will fail here.
    for (const char* name : {"texture/default/tavi_normal.png", "scriptor/default/balloon0.png",
                             "emotion/default/joy.png"}) {
        const std::vector<unsigned char> bytes = ReadBytes(std::string(TAVIK_ART_DIR) + "/" + name);
        platform::Image picture;
        ASSERT_TRUE(DecodePngToImage(bytes.data(), bytes.size(), picture)) << name;
        cases.push_back({name, std::move(picture), true});
    }
    for (const Case& c : cases) {
        const platform::Image& p = c.picture;
        Texture t;
        // The picture passes through a DIB block, which drops the top byte of each pixel, so the
        // generated colours stay within 24 bits.
        ASSERT_TRUE(t.LoadDib(pngtest::MakeDib(p.width, p.height, [&](int x, int y) { return p.Row(y)[x]; })));
        EXPECT_EQ(t.Width(), p.width) << c.what;
        EXPECT_EQ(t.Height(), p.height) << c.what;
        EXPECT_EQ(t.AsImage().pixels, p.pixels) << c.what;
        const size_t plain = p.pixels.size() * sizeof(uint32_t);
        // For the 300 x 4 picture in one colour, plain is 1200 * 4 = 4800 bytes, so at most 2400
        // may be kept.
        if (c.compact) EXPECT_LE(t.KeptBytes(), plain / 2) << c.what;
        else EXPECT_EQ(t.KeptBytes(), plain) << c.what;

        Rects runs;  // the non-key runs, scanned from the picture itself
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width;) {
                if (p.Row(y)[x] == M) {
                    ++x;
                    continue;
                }
                // The inner loop stops at the key or at the end of the line, so x is the first
                // column outside the run, and a run reaching the edge is closed there.
                const int start = x;
                while (x < p.width && p.Row(y)[x] != M) ++x;
                runs.push_back({start, y, x, y + 1});
            }
        EXPECT_EQ(t.RowRuns(), runs) << c.what;

        // Covers whole, shifted, limited and scaled blits. With x at -p.width the picture lies
        // fully left of the target, so nothing may be drawn.
        const struct {
            int x, y, cx, cy, scale;
        } blits[] = {{0, 0, -1, -1, 1}, {7, 3, -1, -1, 1}, {-5, -2, -1, -1, 1}, {-1, 1, 3, 2, 1}, {2, 0, 40, 1, 1},
                     {-p.width, 0, -1, -1, 1}, {0, 0, -1, -1, 2}, {-3, 1, -1, -1, 2}, {5, -4, 30, 20, 3}};
        for (const auto& b : blits) {
            platform::Image got, want;
            got.Resize(64, 48, 7);
            want.Resize(64, 48, 7);
            t.Blit(got, b.x, b.y, b.cx, b.cy, b.scale);
            // The expected result is worked out pixel by pixel from the source picture, without
            // the texture. For a picture 90 wide at scale 3, a cx of 30 limits the width to
            // min(30, 270) = 30 target pixels.
            const int w = b.cx < 0 ? p.width * b.scale : std::min(b.cx, p.width * b.scale);
            const int h = b.cy < 0 ? p.height * b.scale : std::min(b.cy, p.height * b.scale);
            // Starting at 0 or at the blit's own edge keeps y - b.y from being negative, where
            // integer division would round towards zero and pick the wrong picture line.
            for (int y = std::max(0, b.y); y < std::min(48, b.y + h); ++y)
                for (int x = std::max(0, b.x); x < std::min(64, b.x + w); ++x)
                    want.Row(y)[x] = p.Row((y - b.y) / b.scale)[(x - b.x) / b.scale];
            EXPECT_EQ(got.pixels, want.pixels) << c.what << " blit at " << b.x << "," << b.y << " scale " << b.scale;
        }
    }
}

TEST(TextureLoadDib, RejectsBlocksItCannotDraw) {
    auto good = pngtest::MakeDib(2, 2, [](int, int) { return 0u; });
    auto tooShort = good;
    // The whole block is 54 + 2 * 8 = 70 bytes. At 60 the headers are complete, but 10 of the 16
    // pixel bytes are missing.
    tooShort.resize(60);
    auto eightBit = good;
    // Byte 28 is the low byte of the bit count, and 24 is the depth the other tests load.
    eightBit[28] = 8;
    auto zeroWidth = good;
    // Byte 18 is the low byte of the width. The width is 2, so clearing this one byte makes it 0.
    zeroWidth[18] = 0;
    for (auto* block : {&tooShort, &eightBit, &zeroWidth}) {
        Texture t;
        EXPECT_FALSE(t.LoadDib(*block));
        // After a refused block the texture must have nothing to draw.
        EXPECT_TRUE(t.GetRegion().empty());
    }
    Texture t;
    EXPECT_TRUE(t.LoadDib(good));
}

// Collects the log lines of the texture table. The hook is set through a free function and
// captures this fixture, so TearDown() has to take it out again before the fixture and its log are
// destroyed.
class DibControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTextureLogHook([this](const std::string& line) { log.push_back(line); });
        rgb = DataFile("im_rgb.png");
    }
    void TearDown() override { SetTextureLogHook(nullptr); }
    std::vector<std::string> log;
    std::string rgb;
    TempDir dir;
};

// The slot number given to LoadTexture is the one to read with, and the log line names the file
// without its directory.
TEST_F(DibControllerTest, LoadsIntoASlotAndLogsSuccess) {
    DibController textures;
    textures.LoadTexture(5, rgb);
    ASSERT_TRUE(textures.HasTexture(5));
    EXPECT_EQ(textures.GetTexture(5)->Width(), 4);
    EXPECT_EQ(log, (std::vector<std::string>{" -> " + FileNameOf(rgb) + " as ID 5 -> Success"}));
    // Reloading replaces the texture.
    textures.LoadTexture(5, DataFile("im_gray.png"));
    // Pixel (1, 0) is red in the first file and gray 64 in the second, so this value shows that
    // the slot holds the new picture.
    EXPECT_EQ(PixelAt(*textures.GetTexture(5), 1, 0), 0x404040u);
}

// The slot is filled with a good picture first, so the test shows that a failed load removes the
// old one and does not keep it.
TEST_F(DibControllerTest, AFailedLoadLogsFailureAndEmptiesTheSlot) {
    const std::string notPng = dir.File("not.png");
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before it is loaded.
    std::ofstream(notPng) << "plain text";
    const std::string truncated = dir.File("cut.png");
    auto bytes = ReadBytes(rgb);
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(pngtest::WriteFile(truncated, bytes));
    // A missing file, a file that is no PNG, a PNG cut in half and the directory itself.
    for (const std::string& path : {dir.File("missing.png"), notPng, truncated, dir.File("")}) {
        DibController textures;
        textures.LoadTexture(7, rgb);
        // Drops the line of the successful load, so that the comparison below sees the failed one
        // alone.
        log.clear();
        textures.LoadTexture(7, path);
        EXPECT_FALSE(textures.HasTexture(7)) << path;
        EXPECT_EQ(textures.GetTexture(7), nullptr);
        EXPECT_EQ(log, (std::vector<std::string>{" -> " + FileNameOf(path) + " as ID 7 -> Failure"}));
    }
}

// Slots 0 and 1023 are the ends of the table, and -1 and 1024 the first numbers outside it. Both
// ends are filled beforehand, to show afterwards that the refused numbers did not disturb them.
TEST_F(DibControllerTest, SlotIdsOutsideTheTableAreRejectedWithoutEffect) {
    DibController textures;
    textures.LoadTexture(0, rgb);
    textures.LoadTexture(1023, rgb);
    for (int id : {-1, 1024, 100000}) {
        textures.LoadTexture(id, rgb);
        EXPECT_FALSE(textures.HasTexture(id));
        EXPECT_EQ(textures.GetTexture(id), nullptr);
    }
    // The file itself is good, so the failure comes from the number. The last line belongs to
    // 100000, the last number tried.
    EXPECT_EQ(log.back(), " -> " + FileNameOf(rgb) + " as ID 100000 -> Failure");
    EXPECT_TRUE(textures.HasTexture(0));
    EXPECT_TRUE(textures.HasTexture(1023));
    EXPECT_FALSE(textures.HasTexture(1));
    // Empties the slots at both ends of the table.
    textures.ClearTextures();
    EXPECT_FALSE(textures.HasTexture(0));
    EXPECT_FALSE(textures.HasTexture(1023));
}
