// The contract every display backend keeps, as one list of checks run against a fresh
// backend: the unit tests run it on null, the desktop tests on x11 (through the probe),
// and a new backend is held to the same. CheckDisplayContract runs the backend's message
// loop once, so the backend must be new and stays stopped afterwards.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/display_scale.h"

namespace display_contract {

struct Result {
    std::string name;
    std::string failure;  // empty: the backend keeps this part of the contract
};

inline std::vector<Result> CheckDisplayContract(platform::Display& display) {
    using namespace platform;
    std::vector<Result> results;
    auto check = [&](const char* name, bool holds, const std::string& why) {
        results.push_back({name, holds ? std::string() : why});
    };
    auto rectText = [](const Rect& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    };

    // What the probe window's procedure saw: messages (by their wParam) and on which thread.
    struct Seen {
        std::vector<uintptr_t> messages;
        bool offMainThread = false;
        WindowPos changing{-1, -1};
    };
    auto seen = std::make_shared<Seen>();
    const std::thread::id mainThread = std::this_thread::get_id();
    WindowSpec desc;
    desc.name = "Contract";
    desc.x = 40;
    desc.y = 50;
    desc.width = 120;
    desc.height = 80;
    const WindowHandle window = display.OpenWindow(desc, [seen, mainThread](uint32_t msg, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        if (std::this_thread::get_id() != mainThread) seen->offMainThread = true;
        if (msg == kWmWindowPosChanging) {
            auto* pos = reinterpret_cast<WindowPos*>(lParam);
            seen->changing = *pos;
            pos->x += 5;  // the procedure may change where the window goes
            return 0;
        }
        if (msg == kWmUser) seen->messages.push_back(wParam);
        return static_cast<intptr_t>(wParam * 11);
    });
    check("OpenWindowGivesAWindow", window != 0 && display.IsWindow(window), "no window");
    if (window == 0) return results;
    check("ANewWindowHasItsSpecRect", display.WindowRect(window) == Rect{40, 50, 160, 130},
          "rect " + rectText(display.WindowRect(window)));
    check("ANewWindowIsHidden", !display.IsVisible(window), "visible");
    display.Show(window, false);
    const bool shown = display.IsVisible(window);
    display.Hide(window);
    check("ShowAndHideChangeVisibility", shown && !display.IsVisible(window), shown ? "still visible" : "not shown");

    display.Move(window, 70, 90);
    check("MoveAsksTheProcedureFirst", seen->changing.x == 70 && seen->changing.y == 90,
          "asked with " + std::to_string(seen->changing.x) + "," + std::to_string(seen->changing.y));

    check("SendOnTheMainThreadCallsTheProcedure", display.Send(window, kWmUser, 3, 0) == 33 && seen->messages == std::vector<uintptr_t>{3},
          "not called directly");
    seen->messages.clear();

    WindowSpec editDesc;
    editDesc.name = "ContractInput";
    editDesc.editLine = true;
    editDesc.takesFocus = true;
    const WindowHandle edit = display.OpenWindow(editDesc, [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 1; });
    const std::string text = "edit \x82\xA0 line";  // with a double-byte character
    if (edit) display.SetEditText(edit, text);
    check("TheEditLineKeepsItsText", edit && display.EditText(edit) == text, edit ? "read back differently" : "no window");
    if (edit) display.DestroyWindow(edit);

    Image picture;
    picture.Resize(64, 16, 0xFFFFFF);
    TextStyle style;
    const int empty = display.RenderText(picture, 0, 0, "", style);
    const int one = display.RenderText(picture, 0, 0, "A", style);
    const int two = display.RenderText(picture, 0, 0, "AA", style);
    check("RenderTextAdvancesWithTheText", empty == 0 && one > 0 && two > one,
          "advances " + std::to_string(empty) + " " + std::to_string(one) + " " + std::to_string(two));
    const Rect work = display.WorkArea();
    check("TheWorkAreaIsNotEmpty", work.Width() > 0 && work.Height() > 0, "work area " + rectText(work));
    const Rect inside = display.WorkAreaAt(Point{work.left + work.Width() / 2, work.top + work.Height() / 2});
    check("TheWorkAreaAtItsMiddleIsItself", inside == work, "work area there " + rectText(inside));
    check("TheScaleIsWhole", display.Scale() >= 1 && display.Scale() <= kMaxDisplayScale,
          "scale " + std::to_string(display.Scale()));

    // The loop: messages posted and sent from another thread arrive on the main thread in
    // order; a sent message waits for its result; Quit ends Run with its code.
    std::thread worker;
    intptr_t sentResult = 0;
    bool posted = true;
    display.PostTask([&] {
        worker = std::thread([&] {
            for (uintptr_t i = 1; i <= 3; ++i) posted = display.Post(window, kWmUser, i, 0) && posted;
            sentResult = display.Send(window, kWmUser, 4, 0);
            display.PostTask([&] { display.Quit(7); });
        });
    });
    const int code = display.Run();
    if (worker.joinable()) worker.join();
    check("RunEndsWithTheCodeGivenToQuit", code == 7, "code " + std::to_string(code));
    check("PostedAndSentMessagesArriveInOrder",
          posted && seen->messages == std::vector<uintptr_t>{1, 2, 3, 4} && !seen->offMainThread,
          std::string(seen->offMainThread ? "off the main thread; " : "") + std::to_string(seen->messages.size()) +
              " messages");
    check("ASendFromAnotherThreadWaitsForItsResult", sentResult == 44, "result " + std::to_string(sentResult));

    // Once Run has ended, a Send from another thread returns 0 at once.
    auto late = std::make_shared<std::promise<intptr_t>>();
    std::future<intptr_t> answer = late->get_future();
    std::thread([&display, window, late] { late->set_value(display.Send(window, kWmUser, 5, 0)); }).detach();
    const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    check("SendAfterRunReturnsAtOnce", answered && answer.get() == 0, answered ? "delivered" : "blocked");

    display.DestroyWindow(window);
    check("ADestroyedWindowIsGone", !display.IsWindow(window) && display.Send(window, kWmUser, 6, 0) == 0 &&
                                        seen->messages.size() == 4,
          "still answers");
    return results;
}

}  // namespace display_contract
