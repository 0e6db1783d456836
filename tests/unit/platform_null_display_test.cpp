// The null display: its message loop (posting, sending across threads, quitting) and the
// window state that the rest of the program relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "test_display.h"
#include "platform_fd_redirect.h"
#include "test_support.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A display with one window that records every message it receives.
struct NullDisplayTest : ::testing::Test {
    test_display::Display display;
    // The message and its lParam, in order of arrival; wParam is not kept.
    std::vector<std::pair<uint32_t, intptr_t>> received;
    WindowHandle window = 0;

    void SetUp() override {
        WindowSpec desc;
        desc.name = "Texture0";
        desc.x = 100;
        desc.y = 200;
        window = display.OpenWindow(desc, [this](uint32_t msg, uintptr_t, intptr_t lParam) -> intptr_t {
            received.push_back({msg, lParam});
            // The sum lets a sender predict its result, and it differs from the 0 that Send gives
            // when nobody handles the message.
            return static_cast<intptr_t>(msg) + lParam;
        });
        ASSERT_NE(window, 0u);
    }
};

// Messages and tasks share one queue, so the quit task takes effect after the two posts before it.
// The third post is already queued when Run starts but stands behind the quit, which is why only
// lParam 0 and 1 arrive.
TEST_F(NullDisplayTest, PostedMessagesAndTasksRunInOrderOnTheLoopThread) {
    std::thread::id loopThread;
    std::vector<std::string> order;
    display.Post(window, kWmUser, 0, 0);
    display.PostTask([&] { order.push_back("task"); });
    display.Post(window, kWmUser, 0, 1);
    display.PostTask([&] {
        loopThread = std::this_thread::get_id();
        display.Quit(7);
    });
    display.Post(window, kWmUser, 0, 2);  // after the quit: not handled by this run

    EXPECT_EQ(display.Run(), 7);
    EXPECT_EQ(loopThread, std::this_thread::get_id());
    EXPECT_EQ(order, std::vector<std::string>{"task"});
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].second, 0);
    EXPECT_EQ(received[1].second, 1);
    EXPECT_FALSE(display.QuitRequested());  // Run took the quit
}

// Run must not clear an earlier quit when it starts; it returns the pending code 3.
TEST_F(NullDisplayTest, QuitBeforeRunIsNotLost) {
    display.Quit(3);
    EXPECT_EQ(display.Run(), 3);
}

TEST_F(NullDisplayTest, SendFromAnotherThreadWaitsForTheMainThread) {
    std::atomic<intptr_t> result{-1};
    std::promise<void> running;
    // This task can only run inside Run, so the promise tells the sender that the loop is serving.
    display.PostTask([&] { running.set_value(); });
    std::thread sender([&] {
        running.get_future().wait();  // a Send before Run would return at once
        display.Post(window, kWmUser, 0, 10);  // posted before the send: handled first
        // Send blocks until the window procedure has returned, so the Quit below cannot overtake
        // it. The procedure runs on the loop thread, so received needs no lock.
        result = display.Send(window, kWmUser, 0, 20);
        display.Quit(0);
    });
    EXPECT_EQ(display.Run(), 0);
    sender.join();
    EXPECT_EQ(result.load(), static_cast<intptr_t>(kWmUser) + 20);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].second, 10);
    EXPECT_EQ(received[1].second, 20);
}

TEST_F(NullDisplayTest, SendReturnsAtOnceWhenTheLoopDoesNotRun) {
    // Before the first Run, between runs and after the end, a sender must never hang.
    auto sendFromThread = [&] {
        // The send needs a thread of its own: on the main thread it would call the procedure
        // directly and give a result other than 0.
        return std::async(std::launch::async, [&] { return display.Send(window, kWmUser, 0, 1); });
    };
    auto before = sendFromThread();
    ASSERT_EQ(before.wait_for(10s), std::future_status::ready);
    // A handled message would have returned kWmUser + 1, so 0 shows that the procedure did not
    // run.
    EXPECT_EQ(before.get(), 0);

    // With the quit already pending, Run returns directly and leaves the display in the state
    // after a finished run.
    display.Quit(0);
    display.Run();
    auto after = sendFromThread();
    ASSERT_EQ(after.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(after.get(), 0);
    EXPECT_TRUE(received.empty());
}

TEST_F(NullDisplayTest, EndOfLoopReleasesAWaitingSender) {
    // The main thread is busy in a message and quits; the sender queued behind it is let go.
    std::future<intptr_t> sent;
    // Enter is called right before Send, and the task checks Blocked before it quits, so the quit
    // meets a sender that is already waiting.
    test_support::BlockingCall sending;
    display.PostTask([&] {
        sent = std::async(std::launch::async, [&] {
            sending.Enter();
            return display.Send(window, kWmUser, 0, 5);
        });
        EXPECT_TRUE(sending.Blocked());
        // The loop thread is still inside this task, so it cannot have served the send; the end of
        // Run has to release the sender with 0.
        display.Quit(0);
    });
    display.Run();
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(sent.get(), 0);
    EXPECT_TRUE(received.empty());
}

// No loop runs here, yet the result comes back, so the call does not go through the queue.
TEST_F(NullDisplayTest, SendOnTheMainThreadCallsTheProcedureDirectly) {
    EXPECT_EQ(display.Send(window, kWmUser, 0, 4), static_cast<intptr_t>(kWmUser) + 4);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(NullDisplayTest, MessagesToWindowsNotOursOrDestroyed) {
    // For handle 0 or an unknown handle, Post reports false and Send returns 0, with no procedure
    // called.
    EXPECT_FALSE(display.Post(0, kWmUser, 0, 0));
    EXPECT_FALSE(display.Post(window + 999, kWmUser, 0, 0));
    EXPECT_EQ(display.Send(window + 999, kWmUser, 0, 0), 0);

    // A foreign window is a valid target without a procedure in this test: what is posted to it is
    // kept for ForeignMessages. Once removed, its handle is refused like an unknown one.
    WindowHandle hook = display.AddForeignWindow();
    EXPECT_TRUE(display.IsWindow(hook));
    EXPECT_TRUE(display.Post(hook, kWmLButtonDown, 1, 2));
    ASSERT_EQ(display.ForeignMessages(hook).size(), 1u);
    EXPECT_EQ(display.ForeignMessages(hook)[0].msg, static_cast<uint32_t>(kWmLButtonDown));
    display.RemoveForeignWindow(hook);
    EXPECT_FALSE(display.IsWindow(hook));
    EXPECT_FALSE(display.Post(hook, kWmLButtonDown, 1, 2));

    // A message queued before the window was destroyed is not delivered afterwards.
    EXPECT_TRUE(display.Post(window, kWmUser, 0, 0));
    // The post above was accepted while the window existed, so the loop has to check the window
    // again on delivery.
    display.DestroyWindow(window);
    EXPECT_FALSE(display.IsWindow(window));
    EXPECT_FALSE(display.Post(window, kWmUser, 0, 0));
    display.ProcessPending();
    EXPECT_TRUE(received.empty());
}

TEST(NullDisplay, MoveLetsTheProcedureAdjustThePosition) {
    test_display::Display d;
    WindowSpec desc;
    desc.width = 400;
    desc.height = 32;
    int seen = 0;
    WindowHandle w = d.OpenWindow(desc, [&](uint32_t msg, uintptr_t, intptr_t lParam) -> intptr_t {
        // Move passes the planned position by pointer before applying it, and the procedure edits
        // it in place. The requested y of 60 becomes 1048, and the 400 by 32 window ends at 450
        // and 1080.
        if (msg == kWmWindowPosChanging) {
            auto* pos = reinterpret_cast<WindowPos*>(lParam);
            seen = pos->x;
            pos->y = 1080 - 32;  // pin the bottom edge to the work area
        }
        return 0;
    });
    d.Move(w, 50, 60);
    EXPECT_EQ(seen, 50);
    EXPECT_EQ(d.WindowRect(w), (Rect{50, 1048, 450, 1080}));  // size unchanged
}

TEST_F(NullDisplayTest, WindowStateIsKept) {
    // The rectangle holds left, top, right and bottom. The fixture gives no size, so the window at
    // (100, 200) shows the default of 400 by 400.
    EXPECT_EQ(display.WindowRect(window), (Rect{100, 200, 500, 600}));
    EXPECT_FALSE(display.IsVisible(window));  // created hidden
    // The second argument asks for activation: without it the window becomes visible but the
    // foreground window stays as it was.
    display.Show(window, false);
    EXPECT_TRUE(display.IsVisible(window));
    EXPECT_EQ(display.ForegroundWindow(), 0u);  // shown without activating
    display.Show(window, true);
    EXPECT_EQ(display.ForegroundWindow(), window);
    display.Hide(window);
    EXPECT_FALSE(display.IsVisible(window));

    display.SetShape(window, {{0, 0, 10, 5}, {2, 5, 8, 9}});
    display.SetOpacity(window, 128);
    test_display::Display::WindowState s = display.Window(window);
    EXPECT_TRUE(s.shaped);
    EXPECT_EQ(s.shape.size(), 2u);
    EXPECT_EQ(s.opacity, 128);
    // An empty list is not the same as having no shape: the window stays shaped and covers
    // nothing, instead of becoming a full rectangle again.
    display.SetShape(window, {});
    EXPECT_TRUE(display.Window(window).shaped);
    EXPECT_TRUE(display.Window(window).shape.empty());  // an empty window

    display.SetCapture(window);
    EXPECT_EQ(display.CaptureWindow(), window);
    display.ReleaseCapture();
    EXPECT_EQ(display.CaptureWindow(), 0u);
}

TEST_F(NullDisplayTest, PresentAtPaintsOnlyInsideTheClip) {
    Image back;
    back.Resize(4, 3, 0x111111);
    display.Present(window, back);
    Image patch;
    patch.Resize(2, 2, 0xABCDEF);
    // The patch lands at (1, 1); the clip admits only its left column, plus a part
    // outside the patch that must stay untouched.
    display.PresentAt(window, patch, 1, 1, {{0, 0, 2, 3}});
    const Image& shown = display.Window(window).picture;
    // Three rows of four pixels. The patch covers columns 1 and 2 of rows 1 and 2, and the clip,
    // given in window coordinates, ends before column 2, so only column 1 changes.
    std::vector<uint32_t> expected = {
        0x111111, 0x111111, 0x111111, 0x111111,  //
        0x111111, 0xABCDEF, 0x111111, 0x111111,  //
        0x111111, 0xABCDEF, 0x111111, 0x111111,
    };
    EXPECT_EQ(shown.pixels, expected);
    // Present and PresentAt each count as one.
    EXPECT_EQ(display.Window(window).presentCount, 2);
}

// A single-byte character is half the pixel height wide and a two-byte one the full height, so
// "abc" at 12 gives 3 * 6 = 18 and the mixed text 6 + 12 + 6 = 24.
TEST_F(NullDisplayTest, DrawTextAdvancesByCharacterWidth) {
    struct Case {
        std::string text;
        int pixelHeight;
        int advance;
    };
    // The mixed text is split into two literals because the b would otherwise be read as another
    // digit of the hex escape.
    const Case cases[] = {
        {"abc", 12, 18},
        {"\x82\xA0\x82\xA2", 12, 24},       // two full-width characters
        {"a\x82\xA0" "b", 12, 24},          // mixed
        {"\x82", 12, 6},                    // a lone lead byte at the end is one cell
        {"\xB1\xB2", 12, 12},               // half-width katakana are single bytes
        {"ab", 16, 16},
    };
    Image target;
    for (const Case& c : cases) {
        EXPECT_EQ(display.RenderText(target, 0, 0, c.text, {FontFace::Gothic, c.pixelHeight}), c.advance) << c.text;
    }
}

TEST_F(NullDisplayTest, MenuChoiceArrivesAsCommand) {
    // Each item gives a separator flag, a command ID and a label.
    display.TrackPopupMenu(window, {{false, 11, "Hide"}, {true, 0, ""}, {false, 12, "Quit"}}, 300, 400);
    EXPECT_EQ(display.LastMenu().owner, window);
    EXPECT_EQ(display.LastMenu().items.size(), 3u);
    // Neither an unknown ID nor the separator's ID 0 is accepted, and the owner receives no
    // message for them.
    EXPECT_FALSE(display.ChooseMenuItem(99));
    EXPECT_FALSE(display.ChooseMenuItem(0));  // the separator cannot be chosen
    EXPECT_TRUE(received.empty());
    // The command reaches the owner within this call; no loop has to run.
    EXPECT_TRUE(display.ChooseMenuItem(12));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, static_cast<uint32_t>(kWmCommand));
}

TEST_F(NullDisplayTest, HotKeysAreExclusive) {
    WindowHandle other = display.OpenWindow({}, nullptr);
    // The combination belongs to one window at a time, so the other window is refused it even
    // under a different ID. The pair of window and ID must be unique too, so ID 0 cannot take a
    // second combination although that one is free.
    EXPECT_TRUE(display.RegisterHotKey(window, 0, kModAlt | kModControl, kVkSpace));
    EXPECT_FALSE(display.RegisterHotKey(other, 5, kModAlt | kModControl, kVkSpace));  // taken
    EXPECT_FALSE(display.RegisterHotKey(window, 0, kModShift, kVkSpace));            // same ID
    // Marks the combination as held outside this display, so registering it fails even with an
    // unused ID.
    display.TakeHotKeyElsewhere(kModControl | kModShift, kVkReturn);
    EXPECT_FALSE(display.RegisterHotKey(window, 3, kModControl | kModShift, kVkReturn));

    EXPECT_TRUE(display.PressHotKey(kModAlt | kModControl, kVkSpace));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, static_cast<uint32_t>(kWmHotKey));
    // Unregistering frees the combination, so pressing it finds no owner and the other window can
    // then take it.
    display.UnregisterHotKey(window, 0);
    EXPECT_FALSE(display.PressHotKey(kModAlt | kModControl, kVkSpace));
    EXPECT_TRUE(display.RegisterHotKey(other, 5, kModAlt | kModControl, kVkSpace));
}

TEST_F(NullDisplayTest, ConsoleLineGoesToTheEditLineWindow) {
    WindowSpec desc;
    desc.name = "Input";
    desc.editLine = true;
    std::string seenText;
    WindowHandle input = 0;
    // The procedure captures the handle by reference and reads it only on Return, by which time
    // OpenWindow has returned and assigned it.
    input = display.OpenWindow(desc, [&](uint32_t msg, uintptr_t wParam, intptr_t) -> intptr_t {
        if (msg == kWmKeyDown && wParam == kVkReturn) seenText = display.EditText(input);
        return 1;
    });
    // The line is put into the edit window's text before the Return key is sent, so the procedure
    // can read it with EditText.
    EXPECT_TRUE(display.EnterConsoleLine("say hello"));
    EXPECT_EQ(seenText, "say hello");
    EXPECT_TRUE(received.empty());  // the other window saw nothing
}

TEST_F(NullDisplayTest, RunUntilServesOtherThreads) {
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        while (!stop) {
            // Send returns 0 while no loop serves it, so only handled messages count as ticks.
            if (display.Send(window, kWmUser, 0, 1) != 0) ++ticks;
            std::this_thread::sleep_for(1ms);  // a timer's pace
        }
    });
    // The condition and the window procedure both run on this thread, so received can be read
    // without a lock.
    EXPECT_TRUE(display.RunUntil([&] { return received.size() >= 5; }, 30s));
    stop = true;
    // A send still in flight is not left waiting once RunUntil has returned, so the join can
    // finish.
    timer.join();
    EXPECT_GE(ticks.load(), 5);
    EXPECT_FALSE(display.RunUntil([] { return false; }, 20ms));  // times out
}

TEST(NullDisplayStreams, StandardInputFeedsTheConsoleAndItsEndQuits) {
    // Both descriptors are replaced before the display is created and restored after its scope
    // ends, so it only ever meets the pipes.
    RedirectedFd input(STDIN_FILENO);
    RedirectedFd output(STDOUT_FILENO);
    int exitCode;
    std::vector<std::string> handled;
    {
        test_display::Display display(true);
        WindowSpec desc;
        desc.name = "Input";
        desc.editLine = true;
        WindowHandle console = 0;
        console = display.OpenWindow(desc, [&](uint32_t msg, uintptr_t wParam, intptr_t lParam) -> intptr_t {
            // Only Return with an lParam of 0 counts as an entered line; other messages are
            // answered with 1 and leave no trace.
            if (msg != kWmKeyDown || wParam != kVkReturn || lParam != 0) return 1;
            std::string line = display.EditText(console);
            handled.push_back(line);
            display.LogLineShown(" -> " + line);
            return 1;
        });
        // The end of input ends the loop with 0, after every line read before it.
        input.Write("say hello\r\n\x82\xA0\nlast\n");
        // Closing the writing end is what lets Run return, because nothing here calls Quit.
        input.CloseTestEnd();
        exitCode = display.Run();
    }
    // Restoring drops the last writing end of the output pipe, which ReadAvailable needs on
    // Windows, where it reads up to the end of the pipe.
    output.Restore();
    input.Restore();
    EXPECT_EQ(exitCode, 0);
    // The carriage return goes with the line break, and the bytes of the two-byte character arrive
    // unchanged.
    EXPECT_EQ(handled, (std::vector<std::string>{"say hello", "\x82\xA0", "last"}));
    EXPECT_EQ(output.ReadAvailable(), " -> say hello\n -> \x82\xA0\n -> last\n");
}

TEST(NullDisplayStreams, WithoutStandardStreamsNeitherIsTouched) {
    RedirectedFd input(STDIN_FILENO);
    RedirectedFd output(STDOUT_FILENO);
    std::vector<std::string> handled;
    {
        // Created without the argument that connects the standard streams.
        test_display::Display display;
        WindowSpec desc;
        desc.editLine = true;
        display.OpenWindow(desc, [&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
            if (msg == kWmKeyDown) handled.push_back("key");
            return 1;
        });
        // Were standard input read, this line would reach the edit window as a key message and be
        // recorded in handled.
        input.Write("quit\n");
        display.LogLineShown("hello");
        // The line is still kept for the test to look up, although nothing goes to standard
        // output.
        EXPECT_EQ(display.ShownLines(), std::vector<std::string>{"hello"});
        // Gives the loop time in which a display that reads standard input would have picked up
        // the waiting line.
        display.RunFor(50ms);
    }
    output.Restore();
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(output.ReadAvailable(), "");
}

}  // namespace
