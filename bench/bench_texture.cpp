// Texture benchmark: for a 400 x 400 RGBA character picture on magenta, the time of
// LoadTexture against a bare libpng decode of the same file into RGBA, the rectangles of
// its window shape (per-row runs and the bands handed to the window system), and the time
// of switching a form between two textures on the null display.
//
// bench_texture [iterations]
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "display/form.h"
#include "display/texture.h"
#include "platform/display.h"
#include "tests/unit/test_pictures.h"

namespace {

using Clock = std::chrono::steady_clock;

// A character: body, head, arms and eyes with soft edges, shaded, on magenta. variant moves
// the arms so that the second picture has another outline.
pngtest::Picture Character(int variant) {
    pngtest::Picture p;
    p.width = 400;
    p.height = 400;
    p.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    p.samples.reserve(400 * 400 * 4);
    auto inside = [](double dx, double dy, double rx, double ry) {
        return 1.0 - std::sqrt((dx * dx) / (rx * rx) + (dy * dy) / (ry * ry));
    };
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x) {
            const double head = inside(x - 200, y - 110, 70, 75);
            const double body = inside(x - 200, y - 280, 95, 110);
            const double armL = inside(x - 105, y - (250 + 20 * variant), 25, 60);
            const double armR = inside(x - 295, y - (250 - 20 * variant), 25, 60);
            const double shape = std::max({head, body, armL, armR});
            const double eye = std::max(inside(x - 175, y - 100, 9, 14), inside(x - 225, y - 100, 9, 14));
            if (shape <= 0) {
                p.samples.insert(p.samples.end(), {255, 0, 255, 255});
                continue;
            }
            // Soft edge a few pixels wide, then opaque; the body is shaded top to bottom.
            const unsigned alpha = shape > 0.04 ? 255u : static_cast<unsigned>(255 * shape / 0.04);
            unsigned r = 250, g = static_cast<unsigned>(190 - y / 5), b = 150;
            if (body > head) {
                r = static_cast<unsigned>(60 + y / 8);
                g = 90;
                b = static_cast<unsigned>(170 - y / 10);
            }
            if (eye > 0) r = g = b = 20;
            p.samples.insert(p.samples.end(), {r, g, b, alpha});
        }
    return p;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double TimeMs(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The reference: libpng's simplified API decoding the file into RGBA.
bool BareDecode(const std::string& path, std::vector<unsigned char>& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    out.resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tavik-bench-texture";
    std::filesystem::create_directories(dir);
    const std::string pathA = (dir / "character_a.png").string();
    const std::string pathB = (dir / "character_b.png").string();
    if (!pngtest::WriteFile(pathA, pngtest::Encode(Character(0))) ||
        !pngtest::WriteFile(pathB, pngtest::Encode(Character(1)))) {
        std::fprintf(stderr, "bench_texture: cannot write the pictures in %s\n", dir.string().c_str());
        return 1;
    }
    SetTextureLogHook([](const std::string&) {});

    DibController textures;
    std::vector<unsigned char> rgba;
    std::vector<double> load, bare;
    for (int i = 0; i < iterations; ++i) {
        // Interleaved, so that both see the same machine state.
        bare.push_back(TimeMs([&] { BareDecode(pathA, rgba); }));
        load.push_back(TimeMs([&] { textures.LoadTexture(0, pathA); }));
    }
    if (!textures.HasTexture(0) || rgba.empty()) {
        std::fprintf(stderr, "bench_texture: decoding failed\n");
        return 1;
    }
    textures.LoadTexture(1, pathB);
    const Texture& a = *textures.GetTexture(0);
    const Texture& b = *textures.GetTexture(1);

    // The form on the null display.
    std::unique_ptr<platform::Display> display = platform::CreateNullDisplay(false);
    platform::SetCurrentDisplay(display.get());
    std::vector<double> switches;
    {
        Form form("Texture0", platform::WindowProc{}, 400, 400, 0, 0, &textures, false);
        form.SetTexture(0);
        for (int i = 0; i < iterations; ++i)
            switches.push_back(TimeMs([&] { form.SetTexture(i % 2 == 0 ? 1 : 0); }));
    }
    platform::SetCurrentDisplay(nullptr);
    SetTextureLogHook(nullptr);

    const double loadMs = Median(load), bareMs = Median(bare);
    std::printf("picture: 400 x 400 RGBA on magenta, %ju bytes of PNG\n",
                static_cast<uintmax_t>(std::filesystem::file_size(pathA)));
    std::printf("LoadTexture:              %8.3f ms (median of %d)\n", loadMs, iterations);
    std::printf("bare libpng RGBA decode:  %8.3f ms (median of %d)\n", bareMs, iterations);
    std::printf("LoadTexture / bare:       %8.2f x\n", loadMs / bareMs);
    std::printf("region A: %zu row runs -> %zu banded rectangles to the window system\n", a.RowRuns().size(),
                a.GetRegion().size());
    std::printf("region B: %zu row runs -> %zu banded rectangles to the window system\n", b.RowRuns().size(),
                b.GetRegion().size());
    std::printf("SetTexture switch A<->B on the %s display: %8.3f ms (median of %d)\n", display->Name(),
                Median(switches), iterations);
    std::error_code ec;
    if (!std::getenv("TAVIK_BENCH_KEEP")) std::filesystem::remove_all(dir, ec);
    return 0;
}
