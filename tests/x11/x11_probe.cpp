// Drives the x11 backend through the Display interface for the desktop tests: reads one
// command per line from standard input, answers on standard output, and reports the
// messages its windows receive. With --hook it is instead a bare X client with one window
// that prints the client messages it receives (a hook window of another program); with
// --shape ID it prints the rectangles of that window's bounding shape, one "x y w h" a line;
// with --strut TOP RIGHT [BOTTOM] it is a panel that reserves TOP pixels at the top of the
// screen, RIGHT pixels at its right edge and BOTTOM at its bottom, so that the work area is
// smaller than the screen; with --contract it runs the display contract on a fresh backend
// and prints one line a check.
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/x11/x11_display.h"
#include "tests/contract/display_contract.h"

using namespace platform;

namespace {

// Held for a whole line, because the reader thread in main and the code that runs on the display's
// loop both print. Without it an answer and a window message could mix within one line.
std::mutex outLock;
void Say(const std::string& line) {
    std::lock_guard<std::mutex> guard(outLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks, so each line is flushed at once. A test that waits
    // for an answer before its next command would otherwise hang.
    std::fflush(stdout);
}

// Two lower-case digits a byte, so text with spaces or line breaks stays one field of an answer:
// "A\n" becomes "410a". Empty text becomes "-", which keeps the field present, and Unhex turns it
// back.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// Reverses Hex, two digits at a time. The input must be hex digits or "-"; a last digit without a
// partner is left out.
std::string Unhex(const std::string& text) {
    std::string out;
    if (text == "-") return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// Row runs of a filled disc, merged into bands (equal runs on neighbouring rows).
std::vector<Rect> DiscBands(int width, int height, int radius) {
    // A 7 by 7 area with radius 3 has its centre at (3, 3) and gives five bands for seven rows:
    // {3,0,4,1}, {1,1,6,3}, {0,3,7,4}, {1,4,6,6} and {3,6,4,7}. Rows 1 and 2 merge, as do rows 4
    // and 5.
    std::vector<Rect> bands;
    int cx = width / 2, cy = height / 2;
    for (int y = 0; y < height; ++y) {
        int dy = y - cy;
        // Start values that no pixel can have: right stays -1 when the row misses the disc, and
        // such a row gets no band.
        int left = width, right = -1;
        for (int x = 0; x < width; ++x) {
            int dx = x - cx;
            if (dx * dx + dy * dy <= radius * radius) {
                left = std::min(left, x);
                right = x;
            }
        }
        if (right < 0) continue;
        // A band grows only when it ends exactly at this row and has the same run. The run's right
        // is its last pixel, while a Rect ends one past it, hence the + 1.
        if (!bands.empty() && bands.back().bottom == y && bands.back().left == left && bands.back().right == right + 1)
            bands.back().bottom = y + 1;
        else
            bands.push_back(Rect{left, y, right + 1, y + 1});
    }
    return bands;
}

// What the probe remembers of a window. The picture holds the content between commands: fill,
// rectfill and text change it and present it whole, so earlier drawing stays until it is painted
// over.
struct ProbeWindow {
    std::string name;
    Image picture;
    bool dragging = false;
    // Where the button went down, relative to the window; it has meaning only while dragging is
    // set.
    Point anchor;
    // From 0 up, the y that a position change is forced to; negative means that the window is not
    // pinned.
    int pinY = -1;
};

// Carries out commands and answers window messages, both working on windows_. The map has no lock,
// which is why the reader thread hands its lines over with PostTask and does not call Execute
// itself.
class Probe {
public:
    explicit Probe(Display* display) : d_(display) {}

    void Execute(const std::string& line);
    std::atomic<int> ticks{0};
    std::thread tickThread;
    // Set by main after Run has returned and before it joins tickThread. The loop looks at it once
    // a pass, so the join may take one more 20 ms sleep.
    std::atomic<bool> tickStop{false};

private:
    intptr_t Proc(WindowHandle h, uint32_t msg, uintptr_t wParam, intptr_t lParam);

    Display* d_;
    std::map<WindowHandle, ProbeWindow> windows_;
};

// A case that returns chooses its own answer and its own output, if it has one. The cases that
// break do their work first and then share the report at the end, so a drag still prints each of
// its mouse messages.
intptr_t Probe::Proc(WindowHandle h, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    ProbeWindow& w = windows_[h];
    std::ostringstream out;
    switch (msg) {
        case kWmUser:
            // Counted without a line of output, since a tick every 20 ms would bury the other
            // answers. The tickcount command and the exit line give the total.
            ++ticks;
            return 1;
        case kWmWindowPosChanging: {
            // lParam carries a pointer here, and the pinned y is written into the caller's
            // structure. x and the other fields stay as they were proposed.
            auto* pos = reinterpret_cast<WindowPos*>(lParam);
            if (w.pinY >= 0) pos->y = w.pinY;
            return 0;
        }
        case kWmLButtonDown:
            d_->SetCapture(h);
            w.dragging = true;
            w.anchor = Point{PointParamX(lParam), PointParamY(lParam)};
            break;
        case kWmMouseMove:
            if (w.dragging) {
                // The screen position is used and not the message's own, which is relative to a
                // window that moves during the drag. After a press at (5, 8), a cursor at (205,
                // 108) puts the window at (200, 100), so the same spot stays under the pointer.
                Point c = d_->CursorPos();
                d_->Move(h, c.x - w.anchor.x, c.y - w.anchor.y);
            }
            break;
        case kWmLButtonUp:
            d_->ReleaseCapture();
            w.dragging = false;
            break;
        case kWmKeyDown:
            out << "key " << w.name << ' ' << wParam << ' ' << lParam;
            Say(out.str());
            // Tab and Up are answered with 0, other keys with 1. The key line is out before this
            // choice, so every key is reported either way.
            if (wParam == kVkTab || wParam == kVkUp) return 0;
            if (wParam == kVkReturn) {
                // The text is read before it is cleared, so the line shows what was entered; an
                // empty edit line gives "enter -".
                Say("enter " + Hex(d_->EditText(h)));
                d_->SetEditText(h, "");
            }
            return 1;
        case kWmHotKey:
            out << "hotkey-msg " << w.name << ' ' << wParam;
            Say(out.str());
            return 0;
        case kWmCommand:
            out << "command " << w.name << ' ' << wParam;
            Say(out.str());
            return 0;
        default:
            break;
    }
    // Within this range lParam packs a position, which is split into x and y; for other messages
    // it is printed as it came. The message number is in hex, and std::dec follows because
    // std::hex would otherwise stay in force for the numbers after it.
    if (msg >= kWmMouseMove && msg <= kWmRButtonUp) {
        out << "mouse " << w.name << ' ' << std::hex << msg << std::dec << ' ' << wParam << ' ' << PointParamX(lParam)
            << ' ' << PointParamY(lParam);
    } else {
        out << "msg " << w.name << ' ' << std::hex << msg << std::dec << ' ' << wParam << ' ' << lParam;
    }
    Say(out.str());
    return 0;
}

// Commands that need no window come first and return; after them the handle is read as the first
// argument for the rest. A branch that prints its own answer returns, while the others run on to
// the "ok" at the end. An argument left off the end of the line keeps its initial value, so
// opacity without a number sets 255.
void Probe::Execute(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    WindowHandle h = 0;
    // Captures h by reference, so it looks up the handle that is read further down. An unknown
    // handle gets a new entry with an empty picture.
    auto window = [&]() -> ProbeWindow& { return windows_[h]; };
    if (cmd == "create") {
        WindowSpec desc;
        int focus = 0, edit = 0;
        in >> desc.name >> desc.x >> desc.y >> desc.width >> desc.height >> focus >> edit;
        desc.takesFocus = focus != 0;
        desc.editLine = edit != 0;
        // The handler is needed before the handle exists, so it finds its window by name. Messages
        // that arrive while OpenWindow still runs match no entry and are answered with 0. Names
        // must be unique, because the first match takes the message. The name is copied, since
        // desc ends with this call.
        WindowHandle created = d_->OpenWindow(desc, [this, name = desc.name](uint32_t m, uintptr_t w, intptr_t l) {
            for (auto& [handle, pw] : windows_)
                if (pw.name == name) return Proc(handle, m, w, l);
            return intptr_t{0};
        });
        windows_[created].name = desc.name;
        // The picture takes the window's size and is presented straight away, so later drawing
        // commands have pixels to work on.
        windows_[created].picture.Resize(desc.width, desc.height, 0);
        d_->Present(created, windows_[created].picture);
        Say("handle " + std::to_string(created));
        return;
    }
    if (cmd == "workarea") {
        Rect a = d_->WorkArea();
        Say("workarea " + std::to_string(a.left) + ' ' + std::to_string(a.top) + ' ' + std::to_string(a.right) + ' ' +
            std::to_string(a.bottom));
        return;
    }
    if (cmd == "cursor") {
        Point p = d_->CursorPos();
        Say("cursor " + std::to_string(p.x) + ' ' + std::to_string(p.y));
        return;
    }
    if (cmd == "measure") {
        int face = 0;
        std::string hex;
        in >> face >> hex;
        // Only the advance is wanted; the drawing goes into this throwaway image and no window
        // changes.
        Image scratch;
        scratch.Resize(64, 16, 0);
        TextStyle style;
        style.face = face ? FontFace::ProportionalGothic : FontFace::Gothic;
        Say("advance " + std::to_string(d_->RenderText(scratch, 0, 0, Unhex(hex), style)));
        return;
    }
    if (cmd == "foreground") {
        Say("foreground " + std::to_string(d_->ForegroundWindow()));
        return;
    }
    if (cmd == "release") {
        d_->ReleaseCapture();
        Say("ok");
        return;
    }
    if (cmd == "tickcount") {
        Say("ticks " + std::to_string(ticks.load()));
        return;
    }
    if (cmd == "quit") {
        int code = 0;
        in >> code;
        d_->Quit(code);
        return;
    }
    in >> h;
    if (cmd == "show") {
        int activate = 0;
        in >> activate;
        d_->Show(h, activate != 0);
    } else if (cmd == "hide") {
        d_->Hide(h);
    } else if (cmd == "visible") {
        Say(std::string("visible ") + (d_->IsVisible(h) ? "1" : "0"));
        return;
    } else if (cmd == "iswindow") {
        Say(std::string("iswindow ") + (d_->IsWindow(h) ? "1" : "0"));
        return;
    } else if (cmd == "move") {
        int x = 0, y = 0;
        in >> x >> y;
        d_->Move(h, x, y);
    } else if (cmd == "pin") {
        in >> window().pinY;
    } else if (cmd == "rect") {
        Rect r = d_->WindowRect(h);
        Say("rect " + std::to_string(r.left) + ' ' + std::to_string(r.top) + ' ' + std::to_string(r.right) + ' ' +
            std::to_string(r.bottom));
        return;
    } else if (cmd == "shape") {
        int count = 0;
        in >> count;
        // Each rectangle is given by its edges (left, top, right, bottom), not by width and
        // height. A count of 0 passes an empty list.
        std::vector<Rect> rects;
        for (int i = 0; i < count; ++i) {
            Rect r;
            in >> r.left >> r.top >> r.right >> r.bottom;
            rects.push_back(r);
        }
        d_->SetShape(h, rects);
    } else if (cmd == "shapedisc") {
        int radius = 0;
        in >> radius;
        auto bands = DiscBands(window().picture.width, window().picture.height, radius);
        // The clock starts after the bands are computed, so the time covers the SetShape call
        // alone.
        auto start = std::chrono::steady_clock::now();
        d_->SetShape(h, bands);
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        Say("bands " + std::to_string(bands.size()) + " us " + std::to_string(us.count()));
        return;
    } else if (cmd == "opacity") {
        int alpha = 255;
        in >> alpha;
        d_->SetOpacity(h, static_cast<uint8_t>(alpha));
    } else if (cmd == "fill") {
        std::string rgb;
        in >> rgb;
        auto& pic = window().picture;
        std::fill(pic.pixels.begin(), pic.pixels.end(), static_cast<uint32_t>(std::stoul(rgb, nullptr, 16)));
        d_->Present(h, pic);
    } else if (cmd == "rectfill") {  // rectfill h x y w h rrggbb: into the picture, then Present
        int x = 0, y = 0, w = 0, hh = 0;
        std::string rgb;
        in >> x >> y >> w >> hh >> rgb;
        auto& pic = window().picture;
        // The loops stop at the right and bottom edges: in a picture 100 wide, x 90 with w 20
        // fills columns 90 to 99. x and y themselves must not be negative.
        for (int row = y; row < y + hh && row < pic.height; ++row)
            for (int col = x; col < x + w && col < pic.width; ++col)
                pic.Row(row)[col] = static_cast<uint32_t>(std::stoul(rgb, nullptr, 16));
        d_->Present(h, pic);
    } else if (cmd == "overlay") {  // overlay h x y w h rrggbb: PresentAt, clipped to its own square
        int x = 0, y = 0, w = 0, hh = 0;
        std::string rgb;
        in >> x >> y >> w >> hh >> rgb;
        // Drawn in an image of its own, so the window's stored picture does not change. The next
        // fill, rectfill or text presents that picture without the overlay.
        Image pic;
        pic.Resize(w, hh, static_cast<uint32_t>(std::stoul(rgb, nullptr, 16)));
        d_->PresentAt(h, pic, x, y, {Rect{x, y, x + w, y + hh}});
    } else if (cmd == "text") {  // text h face x y hex: black on white cells, then Present
        int face = 0, x = 0, y = 0;
        std::string hex;
        in >> face >> x >> y >> hex;
        TextStyle style;
        style.face = face ? FontFace::ProportionalGothic : FontFace::Gothic;
        int advance = d_->RenderText(window().picture, x, y, Unhex(hex), style);
        d_->Present(h, window().picture);
        Say("advance " + std::to_string(advance));
        return;
    } else if (cmd == "menu") {  // menu h x y caption|caption|-|... (hex captions, "-" separator)
        int x = 0, y = 0;
        std::string desc;
        in >> x >> y >> desc;
        std::vector<MenuItem> items;
        std::stringstream parts(desc);
        std::string part;
        uint32_t id = 0;
        while (std::getline(parts, part, '|')) {
            MenuItem item;
            if (part == "-") item.separator = true;
            else item.caption = Unhex(part), item.id = id;
            // Separators use up a number too, so an ID is the entry's place in the list: "41|-|42"
            // gives "A" ID 0 and "B" ID 2.
            ++id;
            items.push_back(item);
        }
        // The two lines bracket the call: whatever is printed between them was printed while
        // TrackPopupMenu was running.
        Say("menu open");
        d_->TrackPopupMenu(h, items, x, y);
        Say("menu closed");
        return;
    } else if (cmd == "hotkey") {
        int id = 0;
        uint32_t mods = 0, vk = 0;
        in >> id >> mods >> vk;
        Say(std::string("hotkey ") + (d_->RegisterHotKey(h, id, mods, vk) ? "1" : "0"));
        return;
    } else if (cmd == "unhotkey") {
        int id = 0;
        in >> id;
        d_->UnregisterHotKey(h, id);
    } else if (cmd == "post") {
        uint32_t msg = 0;
        uintptr_t w = 0;
        intptr_t l = 0;
        in >> msg >> w >> l;
        // Reports only what Post returned; a delivered message gets its own line from Proc.
        // Numbers are read in decimal but Proc prints the message in hex, so 1030 shows up as 406.
        Say(std::string("post ") + (d_->Post(h, msg, w, l) ? "1" : "0"));
        return;
    } else if (cmd == "edittext") {
        Say("edittext " + Hex(d_->EditText(h)));
        return;
    } else if (cmd == "setedit") {
        std::string hex;
        in >> hex;
        d_->SetEditText(h, Unhex(hex));
    } else if (cmd == "focus") {
        d_->FocusEdit(h);
    } else if (cmd == "setfg") {
        d_->SetForeground(h);
    } else if (cmd == "editcolors") {
        uint32_t back = 0, text = 0;
        in >> back >> text;
        d_->SetEditColors(h, back, text);
    } else if (cmd == "capture") {
        d_->SetCapture(h);
    } else if (cmd == "destroy") {
        d_->DestroyWindow(h);
    } else if (cmd == "ticks") {  // a timer thread sending the 20 ms tick, as the program's does
        // The handle is copied into the thread, because h ends with this call. Give this command
        // at most once a run: assigning to a std::thread that is still joinable terminates the
        // process.
        tickThread = std::thread([this, h] {
            while (!tickStop) {
                d_->Send(h, kWmUser, 0, 2);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the tick's pace
            }
        });
    } else {
        Say("error unknown command " + cmd);
        return;
    }
    Say("ok");
}

// Counts the rectangles of a window's bounding shape as the X server holds them.
int ServerShapeRectangles(xcb_connection_t* c, xcb_window_t w) {
    xcb_shape_get_rectangles_reply_t* reply =
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, w, XCB_SHAPE_SK_BOUNDING), nullptr);
    // -1 tells a failed request, such as one for a window that does not exist, from a shape with
    // no rectangles, which gives 0.
    int count = reply ? reply->rectangles_len : -1;
    std::free(reply);
    return count;
}

// A bare X client: one window; prints its ID, then every client message it receives.
int RunHook() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so the error has to be asked for. Exit
    // code 2 means that no X server was reached.
    if (!c || xcb_connection_has_error(c)) return 2;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t w = xcb_generate_id(c);
    // The window is never mapped and selects no events. It needs neither: an event sent with an
    // empty mask goes to the client that created the window.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    // A round trip: the server has made the window before another client hears of it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    Say("hook " + std::to_string(w));
    // A separate thread, because the main one blocks in xcb_wait_for_event and would not notice
    // the end of input.
    std::thread([] {  // end when the test closes our standard input
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        std::_Exit(0);
    }).detach();
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        // The top bit of response_type marks an event made by another client's SendEvent. A client
        // message (33) therefore arrives as 161, and the mask brings it back to 33; the line below
        // prints the bit as 1 or 0.
        if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
            auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
            // Atom numbers differ from server to server, so the type is printed by name. This
            // costs a round trip, during which xcb keeps further events queued.
            xcb_get_atom_name_reply_t* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, m->type), nullptr);
            std::string atom = name ? std::string(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name)) : "?";
            std::free(name);
            Say("client " + atom + ' ' + std::to_string(m->format) + ' ' + std::to_string(e->response_type & 0x80 ? 1 : 0) +
                ' ' + std::to_string(m->data.data32[0]) + ' ' + std::to_string(m->data.data32[1]) + ' ' +
                std::to_string(m->data.data32[2]));
        }
        std::free(e);
    }
    return 0;
}

// Looks up an atom with a round trip and creates it when the server does not have it yet, as the 0
// asks. A failed request gives XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// A dock window along the top edge (along the bottom when it reserves only the bottom) with
// struts on the top, the right and the bottom; lives until the test closes our standard input.
int RunStrut(int top, int right, int bottom) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) return 2;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    xcb_window_t w = xcb_generate_id(c);
    // With TOP 0 and BOTTOM 30 on a screen 768 high, the window sits at y 738 and is 30 high. When
    // both are 0 it lies at the top with height 1, because X refuses a window of height 0.
    const bool atBottom = top == 0 && bottom > 0;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, static_cast<int16_t>(atBottom ? height - bottom : 0),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(std::max(atBottom ? bottom : top, 1)), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const xcb_atom_t dock = Atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    // Type and struts are set before the window is mapped, so a window manager finds them when it
    // first handles the window.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
    // left, right, top, bottom, then the start and end of each along its edge
    const uint32_t strut[12] = {0, static_cast<uint32_t>(right), static_cast<uint32_t>(top), static_cast<uint32_t>(bottom),
                                0, 0, 0, static_cast<uint32_t>(height - 1), 0, static_cast<uint32_t>(width - 1),
                                0, static_cast<uint32_t>(width - 1)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                        strut);
    // The older property has just the four widths, which are the first four values of the same
    // array. It serves window managers that do not read the partial one.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut);
    xcb_map_window(c, w);
    // xcb holds requests back in a buffer, and the loop below waits on standard input only.
    // Without the flush the window might never appear.
    xcb_flush(c);
    Say("strut " + std::to_string(w));
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    // Closing the connection makes the server destroy the window, and its reservation goes with
    // it.
    xcb_disconnect(c);
    return 0;
}

// Prints the bounding shape of another client's window as the X server holds it.
int PrintShape(const char* id) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) return 2;
    // Base 0 takes the ID in decimal or with 0x, so both the handles printed here and the hex IDs
    // of X tools work.
    const auto w = static_cast<xcb_window_t>(std::strtoul(id, nullptr, 0));
    xcb_shape_get_rectangles_reply_t* reply =
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, w, XCB_SHAPE_SK_BOUNDING), nullptr);
    if (!reply) {
        std::fprintf(stderr, "no window %s\n", id);
        xcb_disconnect(c);
        return 1;
    }
    // Points into the reply, so the reply is freed only after the loop.
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
        std::printf("%d %d %d %d\n", r[i].x, r[i].y, r[i].width, r[i].height);
    std::free(reply);
    xcb_disconnect(c);
    return 0;
}

}  // namespace

// The modes that talk to X directly return before a backend is created. A mode given too few
// arguments is not recognised and ends up in command mode. Exit code 3 means that no backend could
// be made.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--hook") == 0) return RunHook();
    if (argc > 2 && std::strcmp(argv[1], "--shape") == 0) return PrintShape(argv[2]);
    if (argc > 3 && std::strcmp(argv[1], "--strut") == 0)
        return RunStrut(std::atoi(argv[2]), std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0);
    std::unique_ptr<Display> display = CreateX11Display();
    if (!display) {
        Say("no display");
        return 3;
    }
    if (argc > 1 && std::strcmp(argv[1], "--contract") == 0) {
        for (const auto& result : display_contract::CheckDisplayContract(*display))
            Say("contract " + result.name + (result.failure.empty() ? " ok" : " FAIL " + result.failure));
        Say("contract done");
        // std::_Exit runs no destructors and flushes nothing, so the backend is closed and the
        // output flushed by hand first.
        display.reset();
        std::fflush(stdout);
        std::_Exit(0);
    }
    // A second connection, used by the reader thread alone, so shaperects shows what the server
    // holds and not what the backend believes.
    xcb_connection_t* checker = xcb_connect(nullptr, nullptr);
    Probe probe(display.get());
    Display* d = display.get();
    // The detached thread keeps a reference to probe and a plain pointer to the display. probe
    // stays in place because main leaves through std::_Exit and never unwinds its stack.
    std::thread([d, &probe, checker] {
        std::string line;
        while (std::getline(std::cin, line)) {
            // Answered right here and not through PostTask, so it works while the loop is busy but
            // can overtake commands sent before it. A test should wait for the earlier answer
            // first. The prefix is 11 characters long, and the number starts after it.
            if (line.rfind("shaperects ", 0) == 0) {
                xcb_window_t w = static_cast<xcb_window_t>(std::stoul(line.substr(11)));
                Say("shaperects " + std::to_string(ServerShapeRectangles(checker, w)));
                continue;
            }
            // The line is copied into the task, because the next getline overwrites it.
            d->PostTask([&probe, line] { probe.Execute(line); });
        }
        // The end of input counts as "quit 0", so the probe does not outlive the test that started
        // it.
        d->Quit(0);
    }).detach();
    Say("ready");
    int code = d->Run();
    probe.tickStop = true;
    if (probe.tickThread.joinable()) probe.tickThread.join();  // its Send returns at once now
    // Printed after the join, when no tick can be added, so the count is final.
    Say("exit " + std::to_string(code) + " ticks " + std::to_string(probe.ticks.load()));
    display.reset();
    std::fflush(stdout);
    std::_Exit(code);  // the reader thread may still block on standard input
}
