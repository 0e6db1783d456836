// Textures: PNG decoding into 24-bit bottom-up DIBs, pictures kept as runs of equal pixels,
// the magenta-keyed region and the 1024-slot texture table.
#include "display/texture.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "platform/services.h"
#include "support/paths.h"

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kHeaderSize = kFileHeaderSize + kInfoHeaderSize;  // 54

void Put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int StrideOf(int width, int bitCount) { return ((width * bitCount + 31) / 32) * 4; }

// The bytes after the signature, served to libpng; one per decode.
constexpr unsigned kMaxDeflateRatio = 1032;

struct MemoryReader {
    const unsigned char* bytes;
    size_t size;
    size_t offset;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (count > reader->size - reader->offset) png_error(png, "read past the end of the PNG data");
    std::memcpy(out, reader->bytes + reader->offset, count);
    reader->offset += count;
}

// c over black with alpha a: c * a / 255 rounded to nearest.
inline unsigned char Blend(unsigned c, unsigned a) {
    const unsigned w = c * a + 128;
    return static_cast<unsigned char>((w + w / 256) / 256);
}

// One PNG row of 8-bit RGB or RGBA samples into one DIB row: blue, green, red, with alpha
// blended over black (the blend leaves alpha 255 unchanged and gives black for alpha 0).
// Without useAlpha the fourth sample is passed over.
void ConvertRow(const unsigned char* __restrict src, unsigned char* __restrict dst, int width, int channels,
                bool useAlpha) {
    if (channels == 3) {
        for (int x = 0; x < width; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
        return;
    }
    if (!useAlpha) {
        for (int x = 0; x < width; ++x) {
            dst[3 * x] = src[4 * x + 2];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x];
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        const unsigned char* q = src + 4 * x;
        const uint32_t v = static_cast<uint32_t>(q[0]) | static_cast<uint32_t>(q[1]) << 8 |
                           static_cast<uint32_t>(q[2]) << 16 | static_cast<uint32_t>(q[3]) << 24;
        const unsigned a = v >> 24;
        unsigned char* d = dst + 3 * x;
        if (a == 255) {
            d[0] = static_cast<unsigned char>(v >> 16);
            d[1] = static_cast<unsigned char>(v >> 8);
            d[2] = static_cast<unsigned char>(v);
        } else {
            d[0] = Blend(v >> 16 & 0xFF, a);
            d[1] = Blend(v >> 8 & 0xFF, a);
            d[2] = Blend(v & 0xFF, a);
        }
    }
}

// The same row as picture pixels, 0x00RRGGBB.
void ConvertRowToPixels(const unsigned char* __restrict src, uint32_t* __restrict dst, int width, int channels,
                        bool useAlpha) {
    if (channels == 3 || !useAlpha) {
        for (int x = 0; x < width; ++x) {
            const unsigned char* q = src + channels * x;
            dst[x] = static_cast<uint32_t>(q[0]) << 16 | static_cast<uint32_t>(q[1]) << 8 | q[2];
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        const unsigned char* q = src + 4 * x;
        const unsigned a = q[3];
        if (a == 255)
            dst[x] = static_cast<uint32_t>(q[0]) << 16 | static_cast<uint32_t>(q[1]) << 8 | q[2];
        else
            dst[x] = static_cast<uint32_t>(Blend(q[0], a)) << 16 | static_cast<uint32_t>(Blend(q[1], a)) << 8 |
                     Blend(q[2], a);
    }
}

// Writes the file header, the info header of a 24-bit picture and sizes the block.
void StartBlock(std::vector<unsigned char>& block, int width, int height) {
    const int stride = StrideOf(width, 24);
    const uint32_t imageSize = static_cast<uint32_t>(stride) * static_cast<uint32_t>(height);
    block.resize(kHeaderSize + imageSize);
    unsigned char* h = block.data();
    std::memset(h, 0, kHeaderSize);
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, static_cast<uint32_t>((imageSize + kHeaderSize + 3) & ~3u));
    Put32(h + 10, kHeaderSize);
    unsigned char* ih = h + kFileHeaderSize;
    Put32(ih + 0, kInfoHeaderSize);
    Put32(ih + 4, static_cast<uint32_t>(width));
    Put32(ih + 8, static_cast<uint32_t>(height));
    Put16(ih + 12, 1);
    Put16(ih + 14, 24);
    Put32(ih + 20, imageSize);
    // Row padding is never drawn; keep it defined.
    if (stride != width * 3)
        for (int y = 0; y < height; ++y)
            std::memset(h + kHeaderSize + static_cast<size_t>(y) * stride + width * 3, 0,
                        static_cast<size_t>(stride - width * 3));
}

// Decoded samples: one row at a time, or the whole picture for interlaced files.
struct DecodeBuffers {
    std::vector<unsigned char> samples;
    std::vector<png_bytep> rows;
};

// Runs libpng over the bytes into block. Everything that libpng's long jump may skip is
// plain data owned by the caller's frame, so a failed decode loses nothing.
// Where the decoded rows go: a BMP block (DibSink) or a picture (ImageSink).
struct DibSink {
    std::vector<unsigned char>& block;
    void Start(int width, int height) { StartBlock(block, width, height); }
    void Put(int y, const unsigned char* samples, int width, int height, int channels, bool useAlpha) {
        // The PNG's last row becomes the first DIB row.
        const size_t stride = static_cast<size_t>(StrideOf(width, 24));
        ConvertRow(samples, block.data() + kHeaderSize + static_cast<size_t>(height - 1 - y) * stride, width, channels,
                   useAlpha);
    }
};

struct ImageSink {
    platform::Image& image;
    void Start(int width, int height) {
        image.width = width;
        image.height = height;
        image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    }
    void Put(int y, const unsigned char* samples, int width, int, int channels, bool useAlpha) {
        ConvertRowToPixels(samples, image.Row(y), width, channels, useAlpha);
    }
};

template <typename Sink>
bool ReadPng(png_structp png, png_infop info, MemoryReader* reader, DecodeBuffers& buffers, Sink& sink) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, reader, ReadFromMemory);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    if (width > 0x7FFF || height > 0x7FFF) png_error(png, "picture too large");
    // Deflate packs at most 1032 bytes into one, so rows that need more data than the file
    // holds are a lie about the size, refused before a picture that large is allocated.
    const uint64_t packedRow = 1 + (uint64_t{width} * static_cast<unsigned>(bitDepth) * png_get_channels(png, info) + 7) / 8;
    if (packedRow * height > uint64_t{kMaxDeflateRatio} * reader->size) png_error(png, "picture larger than its data");

    // Every colour type ends as 8-bit RGB or RGBA. A tRNS chunk is no alpha channel: the
    // colour key (magenta) marks the background, so its transparency is not used (libpng
    // adds it to expanded palettes all the same; ConvertRow passes it over).
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
        if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    const bool useAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
    if (bitDepth == 16) png_set_strip_16(png);
    double fileGamma = 0;
    if (png_get_gAMA(png, info, &fileGamma)) png_set_gamma(png, 1.0 * 2.2, fileGamma);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const int channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (channels != 3 && channels != 4) png_error(png, "unexpected channel count");
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    sink.Start(w, h);
    if (passes == 1) {
        buffers.samples.resize(rowBytes);
        for (int y = 0; y < h; ++y) {
            png_read_row(png, buffers.samples.data(), nullptr);
            sink.Put(y, buffers.samples.data(), w, h, channels, useAlpha);
        }
    } else {
        buffers.samples.resize(rowBytes * height);
        buffers.rows.resize(height);
        for (int y = 0; y < h; ++y) buffers.rows[y] = buffers.samples.data() + y * rowBytes;
        png_read_image(png, buffers.rows.data());
        for (int y = 0; y < h; ++y) sink.Put(y, buffers.rows[y], w, h, channels, useAlpha);
    }
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

namespace {

// Runs a decode into a fresh output, which replaces out only when the decode succeeded.
template <typename Output, typename MakeSink>
bool DecodePng(const unsigned char* bytes, size_t size, Output& out, MakeSink makeSink) {
    if (bytes == nullptr || size < 8 || png_sig_cmp(bytes, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    MemoryReader reader{bytes + 8, size - 8, 0};
    DecodeBuffers buffers;
    Output fresh{};
    auto sink = makeSink(fresh);
    bool ok = false;
    try {
        ok = ReadPng(png, info, &reader, buffers, sink);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok) out = std::move(fresh);
    return ok;
}

}  // namespace

bool DecodePngToDib(const unsigned char* bytes, size_t size, std::vector<unsigned char>& block) {
    return DecodePng(bytes, size, block, [](std::vector<unsigned char>& b) { return DibSink{b}; });
}

bool DecodePngToImage(const unsigned char* bytes, size_t size, platform::Image& image) {
    return DecodePng(bytes, size, image, [](platform::Image& i) { return ImageSink{i}; });
}

// ---- regions ----

Region MergeRowRuns(const std::vector<platform::Rect>& runs) {
    Region bands;
    bands.reserve(runs.size());
    size_t bandStart = 0;  // first rectangle of the last band in bands
    size_t i = 0;
    while (i < runs.size()) {
        size_t j = i;
        while (j < runs.size() && runs[j].top == runs[i].top) ++j;
        // runs[i, j) is one row; it extends the last band when the band ends right above it
        // with the same runs.
        const size_t bandSize = bands.size() - bandStart;
        bool extends = bandSize == j - i && bandSize > 0 && bands[bandStart].bottom == runs[i].top;
        for (size_t k = 0; extends && k < bandSize; ++k)
            extends = bands[bandStart + k].left == runs[i + k].left && bands[bandStart + k].right == runs[i + k].right;
        if (extends) {
            for (size_t k = 0; k < bandSize; ++k) bands[bandStart + k].bottom = runs[i + k].bottom;
        } else {
            bandStart = bands.size();
            bands.insert(bands.end(), runs.begin() + static_cast<std::ptrdiff_t>(i),
                         runs.begin() + static_cast<std::ptrdiff_t>(j));
        }
        i = j;
    }
    return bands;
}

// ---- Texture ----

namespace {
uint64_t nextTextureSerial = 1;
}

Texture::~Texture() = default;

bool Texture::LoadPngFile(const std::string& path) {
    const platform::ServiceTable& calls = platform::Services();
    const platform::FileStatus status = calls.fileStatus(path.c_str());
    if (status.type != platform::FileType::Regular) return false;
    const platform::FileHandle file = calls.openForReading(path.c_str());
    if (file == platform::kNoFile) return false;
    std::vector<unsigned char> bytes;
    bool readOk = status.size <= static_cast<uint64_t>(LONG_MAX);
    try {
        if (readOk) bytes.resize(static_cast<size_t>(status.size));
        size_t done = 0;
        while (readOk && done < bytes.size()) {
            const long got = calls.readFile(file, bytes.data() + done, bytes.size() - done, done);
            if (got <= 0) readOk = false;
            else done += static_cast<size_t>(got);
        }
    } catch (const std::bad_alloc&) {
        readOk = false;
    }
    calls.closeFile(file);
    if (!readOk) return false;
    platform::Image picture;
    if (!DecodePngToImage(bytes.data(), bytes.size(), picture)) return false;
    Keep(std::move(picture));
    BuildRegion();
    return true;
}

bool Texture::LoadDib(std::vector<unsigned char> block) {
    if (block.size() < kHeaderSize || block[0] != 'B' || block[1] != 'M') return false;
    const unsigned char* ih = block.data() + kFileHeaderSize;
    const int32_t width = static_cast<int32_t>(Get32(ih + 4));
    const int32_t height = static_cast<int32_t>(Get32(ih + 8));
    if (Get32(ih) != kInfoHeaderSize || Get16(ih + 14) != 24 || Get32(block.data() + 10) != kHeaderSize) return false;
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return false;
    const size_t stride = static_cast<size_t>(StrideOf(width, 24));
    if (block.size() - kHeaderSize < stride * static_cast<size_t>(height)) return false;
    // Top-down 0x00RRGGBB pixels, as the display draws them.
    platform::Image picture;
    picture.Resize(width, height);
    for (int y = 0; y < height; ++y) {
        const unsigned char* p = block.data() + kHeaderSize + static_cast<size_t>(height - 1 - y) * stride;
        uint32_t* out = picture.Row(y);
        for (int x = 0; x < width; ++x, p += 3)
            out[x] = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
    Keep(std::move(picture));
    BuildRegion();
    return true;
}

namespace {
// Where the run of pixels equal to row[x] ends.
int RunEnd(const uint32_t* row, int x, int width) {
    int end = x + 1;
    while (end < width && row[end] == row[x]) ++end;
    return end;
}
}  // namespace

void Texture::Keep(platform::Image picture) {
    width_ = picture.width;
    height_ = picture.height;
    runPixels_.clear();
    runLengths_.clear();
    rowStarts_.clear();
    size_t runs = 0;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; x = RunEnd(picture.Row(y), x, width_)) ++runs;
    const size_t runBytes = runs * (sizeof(uint32_t) + sizeof(uint16_t)) + (static_cast<size_t>(height_) + 1) * 4;
    if (runBytes > picture.pixels.size() * sizeof(uint32_t) / 2) {
        image_ = std::move(picture);
        return;
    }
    image_ = platform::Image();
    runPixels_.reserve(runs);
    runLengths_.reserve(runs);
    rowStarts_.reserve(static_cast<size_t>(height_) + 1);
    for (int y = 0; y < height_; ++y) {
        rowStarts_.push_back(static_cast<uint32_t>(runPixels_.size()));
        const uint32_t* row = picture.Row(y);
        for (int x = 0; x < width_;) {  // widths stay below 0x8000: a run fits 16 bits
            const int end = RunEnd(row, x, width_);
            runPixels_.push_back(row[x]);
            runLengths_.push_back(static_cast<uint16_t>(end - x));
            x = end;
        }
    }
    rowStarts_.push_back(static_cast<uint32_t>(runPixels_.size()));
}

template <typename Put>
void Texture::ForEachRun(int y, Put put) const {
    if (!image_.pixels.empty()) {
        const uint32_t* row = image_.Row(y);
        for (int x = 0; x < width_;) {
            const int end = RunEnd(row, x, width_);
            put(x, end - x, row[x]);
            x = end;
        }
        return;
    }
    int x = 0;
    for (uint32_t i = rowStarts_[static_cast<size_t>(y)]; i < rowStarts_[static_cast<size_t>(y) + 1]; ++i) {
        put(x, runLengths_[i], runPixels_[i]);
        x += runLengths_[i];
    }
}

platform::Image Texture::AsImage() const {
    platform::Image picture;
    CopyTo(picture);
    return picture;
}

void Texture::CopyTo(platform::Image& picture) const {
    if (!image_.pixels.empty()) {
        picture = image_;
        return;
    }
    picture.width = width_;
    picture.height = height_;
    picture.pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
    for (int y = 0; y < height_; ++y) {
        uint32_t* row = picture.Row(y);
        ForEachRun(y, [row](int x, int length, uint32_t pixel) { std::fill_n(row + x, length, pixel); });
    }
}

size_t Texture::KeptBytes() const {
    return image_.pixels.size() * sizeof(uint32_t) + runPixels_.size() * sizeof(uint32_t) +
           runLengths_.size() * sizeof(uint16_t) + rowStarts_.size() * sizeof(uint32_t);
}

int Texture::Width() const { return width_; }

int Texture::Height() const { return height_; }

int Texture::BitCount() const { return 24; }

namespace {
constexpr uint32_t kKey = 0xFF00FF;  // pure magenta: the background outside the region
}  // namespace

std::vector<platform::Rect> Texture::RowRuns() const {
    std::vector<platform::Rect> runs;
    for (int y = 0; y < height_; ++y) {
        int start = -1;  // of the run of non-key pixels going on
        ForEachRun(y, [&](int x, int, uint32_t pixel) {
            if (pixel != kKey && start < 0) start = x;
            if (pixel == kKey && start >= 0) {
                runs.push_back({start, y, x, y + 1});
                start = -1;
            }
        });
        if (start >= 0) runs.push_back({start, y, width_, y + 1});
    }
    return runs;
}

void Texture::BuildRegion() {
    region_ = MergeRowRuns(RowRuns());
    serial_ = nextTextureSerial++;
}

void Texture::Blit(platform::Image& target, int x, int y, int cx, int cy, int scale) const {
    if (width_ <= 0 || height_ <= 0) return;
    scale = std::max(1, scale);
    const int scaledWidth = width_ * scale;
    const int scaledHeight = height_ * scale;
    int w = cx < 0 || cx > scaledWidth ? scaledWidth : cx;
    int h = cy < 0 || cy > scaledHeight ? scaledHeight : cy;
    int sx = 0, sy = 0;
    if (x < 0) {
        sx = -x;
        w += x;
        x = 0;
    }
    if (y < 0) {
        sy = -y;
        h += y;
        y = 0;
    }
    if (x + w > target.width) w = target.width - x;
    if (y + h > target.height) h = target.height - y;
    if (w <= 0 || h <= 0) return;
    if (scale == 1 && !image_.pixels.empty()) {
        for (int row = 0; row < h; ++row)
            std::memcpy(target.Row(y + row) + x, image_.Row(sy + row) + sx, static_cast<size_t>(w) * sizeof(uint32_t));
        return;
    }
    // Each source row is widened once into the first target row it makes, then copied.
    for (int row = 0; row < h; ++row) {
        uint32_t* out = target.Row(y + row) + x;
        if (row > 0 && (sy + row) / scale == (sy + row - 1) / scale) {
            std::memcpy(out, target.Row(y + row - 1) + x, static_cast<size_t>(w) * sizeof(uint32_t));
            continue;
        }
        // Target column c shows picture column (sx + c) / scale.
        ForEachRun((sy + row) / scale, [out, sx, w, scale](int left, int length, uint32_t pixel) {
            const int from = std::max(left * scale, sx);
            const int to = std::min((left + length) * scale, sx + w);
            if (from < to) std::fill(out + (from - sx), out + (to - sx), pixel);
        });
    }
}

// ---- DibController ----

namespace {
std::function<void(const std::string&)> textureLogHook;

void LogTextureLine(const std::string& line) {
    if (textureLogHook)
        textureLogHook(line);
    else
        LogLine(line);
}
}  // namespace

void SetTextureLogHook(std::function<void(const std::string&)> hook) { textureLogHook = std::move(hook); }

DibController::~DibController() { ClearTextures(); }

void DibController::LoadTexture(int id, const std::string& path) {
    const std::string name = FileNameOf(path);
    char line[1024];
    if (id < 0 || id >= kTextureSlots) {
        std::snprintf(line, sizeof line, " -> %s as ID %d -> Failure", name.c_str(), id);
        LogTextureLine(line);
        return;
    }
    slots_[id].reset();
    auto texture = std::make_unique<Texture>();
    const bool ok = texture->LoadPngFile(path);
    if (ok) slots_[id] = std::move(texture);
    std::snprintf(line, sizeof line, " -> %s as ID %d -> %s", name.c_str(), id, ok ? "Success" : "Failure");
    LogTextureLine(line);
}

bool DibController::HasTexture(int id) const { return id >= 0 && id < kTextureSlots && slots_[id] != nullptr; }

Texture* DibController::GetTexture(int id) const { return HasTexture(id) ? slots_[id].get() : nullptr; }

void DibController::ClearTextures() {
    for (auto& slot : slots_) slot.reset();
}
