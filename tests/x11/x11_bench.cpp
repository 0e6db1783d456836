// Texture and shape benchmark on the x11 backend (run by hand under an X server):
//  - for a 400 x 400 RGBA character picture on magenta, the time of LoadTexture against a
//    bare libpng decode of the same file from memory;
//  - for that picture and for every PNG named on the command line, the rectangles of its
//    row runs, of the bands handed to the X server, and of the shape the server then holds;
//  - the time of a SetTexture switch between two textures on a shown form: the call itself,
//    and until the X server holds the new shape.
//
// x11_bench [--iterations N] [picture.png ...]
#include <png.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "display/form.h"
#include "display/texture.h"
#include "platform/display.h"
#include "platform/x11/x11_display.h"

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A character on magenta: head and body with soft (alpha) edges, shaded; variant moves an
// arm so that the second picture has another outline.
std::vector<unsigned char> CharacterRgba(int variant) {
    std::vector<unsigned char> rgba;
    rgba.reserve(400 * 400 * 4);
    auto inside = [](double dx, double dy, double rx, double ry) {
        return 1.0 - std::sqrt(dx * dx / (rx * rx) + dy * dy / (ry * ry));
    };
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x) {
            const double shape = std::max({inside(x - 200, y - 110, 70, 75), inside(x - 200, y - 280, 95, 110),
                                           inside(x - 105, y - (250 + 25 * variant), 25, 60),
                                           inside(x - 295, y - 250, 25, 60)});
            if (shape <= 0) {
                rgba.insert(rgba.end(), {255, 0, 255, 255});
                continue;
            }
            const auto alpha = static_cast<unsigned char>(std::min(255.0, shape * 255 * 12));
            const auto shade = static_cast<unsigned char>(120 + 100 * shape);
            rgba.insert(rgba.end(), {static_cast<unsigned char>(shade / 2), shade, static_cast<unsigned char>(shade / 3),
                                     alpha});
        }
    return rgba;
}

bool WritePng(const std::string& path, const std::vector<unsigned char>& rgba, int width, int height) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

struct Memory {
    const std::vector<unsigned char>* bytes;
    size_t offset;
};

// The baseline: the file read into memory and decoded by libpng into rows, nothing more.
bool BareDecode(const std::string& path, std::vector<unsigned char>& rows) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    Memory memory{&bytes, 8};
    png_set_read_fn(png, &memory, [](png_structp p, png_bytep out, png_size_t count) {
        auto* m = static_cast<Memory*>(png_get_io_ptr(p));
        if (m->offset + count > m->bytes->size()) png_error(p, "read past the end");
        std::memcpy(out, m->bytes->data() + m->offset, count);
        m->offset += count;
    });
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    rows.resize(rowBytes * height);
    std::vector<png_bytep> pointers(height);
    for (png_uint_32 y = 0; y < height; ++y) pointers[y] = rows.data() + y * rowBytes;
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

int ServerRectangles(xcb_connection_t* c, platform::WindowHandle window) {
    xcb_shape_get_rectangles_reply_t* reply = xcb_shape_get_rectangles_reply(
        c, xcb_shape_get_rectangles(c, static_cast<xcb_window_t>(window), XCB_SHAPE_SK_BOUNDING), nullptr);
    const int count = reply ? reply->rectangles_len : -1;
    std::free(reply);
    return count;
}

// Runs a function on the display's main thread and waits for it (from the bench thread).
void OnMain(platform::Display* display, const std::function<void()>& work) {
    std::promise<void> done;
    display->PostTask([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

// Polls the server until the window's shape has the given number of rectangles (at most
// 10 s); returns the count it last saw.
int WaitForShape(xcb_connection_t* c, platform::WindowHandle window, int count) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int held = ServerRectangles(c, window);
    while (held != count && Clock::now() < deadline) held = ServerRectangles(c, window);
    return held;
}

int Bench(platform::Display* display, xcb_connection_t* checker, int iterations,
          const std::vector<std::string>& pictures) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tavik-x11-bench";
    std::filesystem::create_directories(folder);
    const std::string first = (folder / "character0.png").string();
    const std::string second = (folder / "character1.png").string();
    if (!WritePng(first, CharacterRgba(0), 400, 400) || !WritePng(second, CharacterRgba(1), 400, 400)) {
        std::fprintf(stderr, "cannot write the pictures in %s\n", folder.string().c_str());
        return 1;
    }

    // LoadTexture against the bare decode, alternating so that both see the same caches.
    DibController textures;
    std::vector<double> bare, load;
    bool loaded = true;
    OnMain(display, [&] {
        std::vector<unsigned char> rows;
        for (int i = 0; i < iterations && loaded; ++i) {
            auto t0 = Clock::now();
            loaded = BareDecode(first, rows);
            auto t1 = Clock::now();
            textures.LoadTexture(0, first);
            auto t2 = Clock::now();
            bare.push_back(Microseconds(t1 - t0));
            load.push_back(Microseconds(t2 - t1));
        }
        textures.LoadTexture(1, second);
    });
    if (!loaded || !textures.HasTexture(0) || !textures.HasTexture(1)) return 1;
    std::printf("400x400 RGBA: bare libpng decode %.0f us, LoadTexture %.0f us (%.2f times), median of %d\n",
                Median(bare), Median(load), Median(load) / Median(bare), iterations);

    // Rectangles: row runs, bands handed over, and what the server holds once shown.
    std::unique_ptr<Form> form;
    OnMain(display, [&] {
        form = std::make_unique<Form>("Bench", [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; }, 400,
                                      400, 0, 0, &textures, false);
        form->ShowNoActivate();
    });
    auto bandsOf = [&](int id) { return static_cast<int>(textures.GetTexture(id)->GetRegion().size()); };
    std::printf("%-32s %8s %8s %8s\n", "picture", "runs", "bands", "server");
    auto report = [&](const std::string& name, int id) {
        OnMain(display, [&] { form->SetTexture(id); });
        const int held = WaitForShape(checker, form->Window(), bandsOf(id));
        std::printf("%-32s %8zu %8d %8d\n", name.c_str(), textures.GetTexture(id)->RowRuns().size(), bandsOf(id),
                    held);
    };
    report("400x400 character (generated)", 1);
    report("400x400 character, other arm", 0);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const int id = 2 + static_cast<int>(i);
        OnMain(display, [&] { textures.LoadTexture(id, pictures[i]); });
        if (textures.HasTexture(id)) report(std::filesystem::path(pictures[i]).filename().string(), id);
    }

    // SetTexture switches between the two characters (their band counts differ, so the
    // server's count tells when the new shape has arrived).
    OnMain(display, [&] { form->SetTexture(0); });
    WaitForShape(checker, form->Window(), bandsOf(0));
    std::vector<double> call, served;
    for (int i = 0; i < iterations; ++i) {
        const int id = (i + 1) % 2;
        Clock::time_point t0, t1;
        OnMain(display, [&] {
            t0 = Clock::now();
            form->SetTexture(id);
            t1 = Clock::now();
        });
        WaitForShape(checker, form->Window(), bandsOf(id));
        auto t2 = Clock::now();
        call.push_back(Microseconds(t1 - t0));
        served.push_back(Microseconds(t2 - t0));
    }
    std::printf("SetTexture switch 400x400 (%d and %d bands): call %.0f us, until the server holds the shape %.0f us, "
                "median of %d\n",
                bandsOf(0), bandsOf(1), Median(call), Median(served), iterations);
    OnMain(display, [&] { form.reset(); });
    std::filesystem::remove_all(folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = 50;
    std::vector<std::string> pictures;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
            iterations = std::max(1, std::atoi(argv[++i]));
        } else {
            pictures.emplace_back(argv[i]);
        }
    }
    std::unique_ptr<platform::Display> display = platform::CreateX11Display();
    xcb_connection_t* checker = xcb_connect(nullptr, nullptr);
    if (!display || xcb_connection_has_error(checker)) {
        std::fprintf(stderr, "x11_bench needs an X display\n");
        return 2;
    }
    platform::SetCurrentDisplay(display.get());
    SetTextureLogHook([](const std::string&) {});
    int result = 1;
    std::thread bench([&] {
        result = Bench(display.get(), checker, iterations, pictures);
        display->Quit(0);
    });
    display->Run();
    bench.join();
    SetTextureLogHook(nullptr);
    platform::SetCurrentDisplay(nullptr);
    xcb_disconnect(checker);
    return result;
}
