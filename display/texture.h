// Textures: PNG files decoded into pictures with a window region cut at pure magenta, kept
// in the 1024 slots of the DibController.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"

constexpr int kTextureSlots = 1024;

// A region as the rectangles of its row runs, merged into bands (equal runs of
// neighbouring rows joined). Picture coordinates, y = 0 at the top.
using Region = std::vector<platform::Rect>;

// Joins each row's runs (rectangles one pixel high, sorted by row, then x) with the rows
// right above that have exactly the same runs, giving y-x banded rectangles.
Region MergeRowRuns(const std::vector<platform::Rect>& runs);

// Decodes PNG bytes into a BMP file image in memory (BITMAPFILEHEADER, BITMAPINFOHEADER,
// colour table, rows bottom-up). False when the bytes are not a PNG libpng accepts.
bool DecodePngToDib(const unsigned char* bytes, size_t size, std::vector<unsigned char>& block);
// The same decode straight into a picture (top-down 0x00RRGGBB), as a texture keeps it.
bool DecodePngToImage(const unsigned char* bytes, size_t size, platform::Image& image);

class Texture {
public:
    virtual ~Texture();
    bool LoadPngFile(const std::string& path);
    // From an image block made by DecodePngToDib (tests, generated pictures).
    bool LoadDib(std::vector<unsigned char> block);
    int Width() const;
    int Height() const;
    int BitCount() const;
    // Rebuilds the region: every pixel that is not pure magenta (#FF00FF) is inside.
    void BuildRegion();
    const Region& GetRegion() const { return region_; }
    // The region before banding: one rectangle per run of non-magenta pixels, top-down.
    std::vector<platform::Rect> RowRuns() const;
    // Changes whenever the picture or region changes (never 0 for a loaded texture), so
    // that a form can tell whether the shape it applied is still current.
    uint64_t Serial() const { return serial_; }
    // Copies the picture into target with its top-left at (x, y), at most cx x cy pixels
    // (-1: full size), clipped to the target. At a scale above 1 each pixel becomes a
    // square of scale x scale target pixels, and x, y, cx and cy count target pixels.
    void Blit(platform::Image& target, int x, int y, int cx = -1, int cy = -1, int scale = 1) const;
    // The picture in the form the display draws (top-down 0x00RRGGBB), made from the one
    // the texture keeps (for painting on a window directly). CopyTo makes it in picture,
    // reusing its memory.
    platform::Image AsImage() const;
    void CopyTo(platform::Image& picture) const;
    // The bytes the picture is kept in.
    size_t KeptBytes() const;

private:
    // Keeps the picture: as runs of equal pixels, row by row, when that takes at most half
    // the memory (drawn art with flat colours and a key background), else as it is.
    void Keep(platform::Image picture);
    // Calls put(x, length, pixel) for each run of row y, left to right.
    template <typename Put>
    void ForEachRun(int y, Put put) const;

    int width_ = 0;
    int height_ = 0;
    platform::Image image_;            // the picture as it is, or empty when kept in runs
    std::vector<uint32_t> runPixels_;  // each run's pixel,
    std::vector<uint16_t> runLengths_;  // its length,
    std::vector<uint32_t> rowStarts_;   // and the first run of each row (one more at the end)
    Region region_;
    uint64_t serial_ = 0;
};

// Test hook: texture log lines go to hook instead of LogLine (empty restores).
void SetTextureLogHook(std::function<void(const std::string&)> hook);

class DibController {
public:
    DibController() = default;
    ~DibController();  // ClearTextures
    // Loads path into slot id, replacing what was there; logs Success or Failure.
    void LoadTexture(int id, const std::string& path);
    bool HasTexture(int id) const;
    Texture* GetTexture(int id) const;
    void ClearTextures();

private:
    std::unique_ptr<Texture> slots_[kTextureSlots];
};
