/*
 * Keeps windows purely as table entries and runs a queue of messages and tasks for them. Post,
 * PostTask and a Send from another thread append to the queue; the loop takes items from the front
 * and runs the task or calls the window's procedure. queueMutex_ guards the queue, the quit
 * request and the waiting senders, stateMutex_ the window table, and the two are not held
 * together. Procedures, tasks and loop predicates run with neither held, so they may call back
 * into the display. Lines from standard input arrive as tasks, and so run in queue order with
 * everything else.
 */
#include "platform/null/null_display.h"

#include <algorithm>
#include <cstdio>

#include "platform/system.h"

namespace platform {

namespace {

// Lead bytes of code page 932. The gap between the two ranges holds single-byte half-width
// katakana, so 0xB1 stands alone while 0x82 takes the next byte with it.
bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

}  // namespace

// Until a loop begins, the constructing thread counts as the main one, so its Send calls are
// delivered directly.
NullDisplay::NullDisplay(bool useStandardStreams)
    : useStandardStreams_(useStandardStreams), mainThread_(std::this_thread::get_id()) {}

NullDisplay::~NullDisplay() {
    // The input callbacks hold a plain pointer to this object, so reading is stopped before the
    // members go.
    EndLoop();
}

// ---------------------------------------------------------------- message loop

int NullDisplay::Run() {
    BeginLoop();
    // The largest time point stands for no deadline, which leaves Quit as the only way out.
    Loop(nullptr, std::chrono::steady_clock::time_point::max());
    int code;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        code = quitCode_;
        // Consumes the request; otherwise the next Run would return at once with the old code.
        quitRequested_ = false;
    }
    EndLoop();
    return code;
}

NullDisplay::LoopEnd NullDisplay::RunLoop(const std::function<bool()>* done,
                                          std::chrono::steady_clock::time_point deadline) {
    BeginLoop();
    LoopEnd end = Loop(done, deadline);
    EndLoop();
    return end;
}

int NullDisplay::HandlePending() {
    size_t count;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // The count is fixed up front, so items queued by the handlers wait for the next call.
        // With three queued and the first posting a fourth, three are handled and one stays; a
        // handler that posts to itself cannot hold the caller here.
        count = queue_.size();
    }
    int handled = 0;
    for (size_t i = 0; i < count; ++i) {
        Item item;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            // A handler may have emptied the queue itself by running a loop of its own.
            if (queue_.empty()) break;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        Handle(item);
        ++handled;
    }
    return handled;
}

void NullDisplay::BeginLoop() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        looping_ = true;
        // The thread running the loop must be the main one: a Send from it would otherwise queue a
        // message and wait for itself.
        mainThread_ = std::this_thread::get_id();
    }
    StartStandardInput();
}

void NullDisplay::EndLoop() {
    {
        // Senders still waiting get 0; their messages are not delivered any more.
        std::lock_guard<std::mutex> lock(queueMutex_);
        looping_ = false;
        // Only sent messages are dropped. Posted messages and tasks keep their order and wait for
        // the next loop.
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->send) {
                it->send->done = true;
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
    }
    sendsDone_.notify_all();
    if (reading_) {
        StopReadingStandardInput();
        reading_ = false;
    }
}

NullDisplay::LoopEnd NullDisplay::Loop(const std::function<bool()>* done,
                                    std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        // Checked before the quit request and the deadline, so Done wins when several hold.
        if (done && (*done)()) return LoopEnd::Done;
        Item item;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            // Quit goes ahead of queued items, which stay in the queue.
            if (quitRequested_) return LoopEnd::Quit;
            if (queue_.empty()) {
                Clock::time_point now = Clock::now();
                // The deadline counts only once the queue is empty: items already waiting are
                // handled first, even late.
                if (now >= deadline) return LoopEnd::Timeout;
                // A predicate may depend on other threads: look at it again now and then.
                Clock::time_point until = done ? std::min(deadline, now + std::chrono::milliseconds(10)) : deadline;
                // A wait without a limit is used here because converting the largest time point
                // for a timed wait can overflow.
                if (until == Clock::time_point::max())
                    queueChanged_.wait(lock);
                else
                    queueChanged_.wait_until(lock, until);
                // Whatever ended the wait, the predicate, quit request, queue and deadline are all
                // looked at afresh.
                continue;
            }
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        Handle(item);
    }
}

void NullDisplay::Handle(Item& item) {
    if (item.task) {
        item.task();
        return;
    }
    intptr_t result = Deliver(item.window, item.msg, item.wParam, item.lParam);
    if (item.send) {
        {
            // Result and done flag change under the mutex the sender waits with, so a sender that
            // sees done also sees its result.
            std::lock_guard<std::mutex> lock(queueMutex_);
            item.send->result = result;
            item.send->done = true;
        }
        // All senders share one condition variable and each checks its own request, so waking just
        // one could wake the wrong one.
        sendsDone_.notify_all();
    }
}

void NullDisplay::Quit(int code) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        quitRequested_ = true;
        // If Quit is called again before Run takes the request, the later code replaces this one.
        quitCode_ = code;
    }
    queueChanged_.notify_all();
}

bool NullDisplay::QuitPending() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return quitRequested_;
}

bool NullDisplay::Post(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // Checked when queued only. A window destroyed before its message's turn has no procedure
    // left, and Deliver drops the message.
    if (!IsOurs(window)) return false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back(Item{window, msg, wParam, lParam, {}, {}});
    }
    queueChanged_.notify_all();
    return true;
}

intptr_t NullDisplay::Send(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    bool onMainThread;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        onMainThread = std::this_thread::get_id() == mainThread_;
        if (!onMainThread && !looping_) return 0;
    }
    // Runs at once, ahead of messages already queued.
    if (onMainThread) return Deliver(window, msg, wParam, lParam);
    if (!IsOurs(window)) return 0;
    auto request = std::make_shared<SendRequest>();
    std::unique_lock<std::mutex> lock(queueMutex_);
    // The mutex was released for the window check, and the loop may have ended meanwhile; a
    // request queued now could wait with nobody to answer it.
    if (!looping_) return 0;
    queue_.push_back(Item{window, msg, wParam, lParam, {}, request});
    queueChanged_.notify_all();
    sendsDone_.wait(lock, [&] { return request->done; });
    return request->result;
}

void NullDisplay::PostTask(std::function<void()> task) {
    // An item with an empty task would be taken for a message.
    if (!task) return;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        Item item;
        item.task = std::move(task);
        queue_.push_back(std::move(item));
    }
    queueChanged_.notify_all();
}

intptr_t NullDisplay::Deliver(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // The shared pointer keeps the procedure alive during the call, even if it destroys its own
    // window.
    std::shared_ptr<WindowProc> proc = ProcOf(window);
    if (!proc || !*proc) return 0;
    return (*proc)(msg, wParam, lParam);
}

std::shared_ptr<WindowProc> NullDisplay::ProcOf(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second.proc;
}

bool NullDisplay::IsOursLocked(WindowHandle window) {
    auto it = windows_.find(window);
    // Destroyed windows keep their table entry, so finding the handle is not enough; the procedure
    // tells.
    return it != windows_.end() && it->second.proc != nullptr;
}

bool NullDisplay::IsOurs(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return IsOursLocked(window);
}

// ---------------------------------------------------------------- windows

WindowHandle NullDisplay::OpenWindow(const WindowSpec& desc, WindowProc proc) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Handles count upwards and are not reused, so an old handle cannot come to mean a newer
    // window.
    WindowHandle handle = nextWindow_++;
    WindowEntry& entry = windows_[handle];
    entry.desc = desc;
    entry.rect = {desc.x, desc.y, desc.x + desc.width, desc.y + desc.height};
    entry.proc = std::make_shared<WindowProc>(std::move(proc));
    order_.push_back(handle);
    return handle;
}

void NullDisplay::DestroyWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!IsOursLocked(window)) return;
    WindowEntry& entry = windows_[window];
    entry.visible = false;
    entry.proc.reset();
    if (foreground_ == window) foreground_ = 0;
}

void NullDisplay::Move(WindowHandle window, int x, int y) {
    WindowPos pos{x, y};
    if (!IsOurs(window)) return;
    // The procedure may change pos, a local that is valid only during this call.
    Deliver(window, kWmWindowPosChanging, 0, reinterpret_cast<intptr_t>(&pos));
    std::lock_guard<std::mutex> lock(stateMutex_);
    // The procedure may have destroyed the window while the lock was free.
    if (!IsOursLocked(window)) return;
    Rect& r = windows_[window].rect;
    // The size is kept: {10, 20, 110, 70} moved to (0, 5) becomes {0, 5, 100, 55}.
    r = {pos.x, pos.y, pos.x + r.Width(), pos.y + r.Height()};
}

Rect NullDisplay::WindowRect(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return IsOursLocked(window) ? windows_[window].rect : Rect{};
}

void NullDisplay::Show(WindowHandle window, bool activate) {
    bool shown = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!IsOursLocked(window)) return;
        shown = windows_[window].visible;
    }
    // A window that comes up is painted first, so that it never shows an older picture.
    if (!shown) Deliver(window, kWmPaint, 0, 0);
    std::lock_guard<std::mutex> lock(stateMutex_);
    // The paint above ran without the lock and may have destroyed the window.
    if (!IsOursLocked(window)) return;
    windows_[window].visible = true;
    if (activate) foreground_ = window;
}

void NullDisplay::Hide(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!IsOursLocked(window)) return;
    windows_[window].visible = false;
    // No other window takes over the foreground; it becomes 0, meaning none.
    if (foreground_ == window) foreground_ = 0;
}

bool NullDisplay::IsVisible(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return IsOursLocked(window) && windows_[window].visible;
}

bool NullDisplay::IsWindow(WindowHandle window) { return IsOurs(window); }

int NullDisplay::RenderText(Image&, int, int, std::string_view cp932, const TextStyle& style) {
    int advance = 0;
    for (size_t i = 0; i < cp932.size(); ++i) {
        // At a pixel height of 16, the bytes 0x82 0xA0 0x41 advance 16 + 8 = 24. A lead byte that
        // ends the text has no partner and counts as a single one.
        if (IsLeadByte(static_cast<unsigned char>(cp932[i])) && i + 1 < cp932.size()) {
            advance += style.pixelHeight;
            ++i;
        } else {
            advance += style.pixelHeight / 2;
        }
    }
    return advance;
}

// ---------------------------------------------------------------- desktop and input

WindowHandle NullDisplay::ForegroundWindow() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return foreground_;
}

void NullDisplay::SetForeground(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (IsOursLocked(window)) foreground_ = window;
}

bool NullDisplay::RegisterHotKey(WindowHandle window, int, uint32_t, uint32_t) { return IsOurs(window); }

// ---------------------------------------------------------------- edit line

std::string NullDisplay::EditText(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return IsOursLocked(window) ? windows_[window].editText : std::string();
}

void NullDisplay::SetEditText(WindowHandle window, const std::string& cp932) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (IsOursLocked(window)) windows_[window].editText = cp932;
}

// ---------------------------------------------------------------- console log and input

void NullDisplay::LogLineShown(const std::string& line) { WriteLine(line); }

void NullDisplay::TranscriptLine(const std::string& line) { WriteLine(line); }

void NullDisplay::WriteLine(const std::string& line) {
    if (!useStandardStreams_) return;
    std::lock_guard<std::mutex> lock(logMutex_);
    // Text from the network must not reach the terminal as control sequences.
    std::string shown = line;
    for (char& c : shown) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Each replaced byte becomes one '?', so ESC "[2J" prints as "?[2J". A line break inside
        // the text is replaced too, which keeps one call to one output line; bytes from 0x80 up
        // pass unchanged.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) c = '?';
    }
    WriteStandardOutput(shown + "\n");
}

void NullDisplay::StartStandardInput() {
    if (!useStandardStreams_ || reading_) return;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Once input has ended, later loops do not start reading again.
        if (inputEnded_) return;
    }
    reading_ = true;
    // Both callbacks leave the real work to queued tasks, so lines read before the end are handled
    // before the Quit.
    StartReadingStandardInput(
        [this](std::string line) { PostTask([this, line = std::move(line)] { ConsoleLineRead(line); }); },
        [this] {
            {
                std::lock_guard<std::mutex> lock(queueMutex_);
                inputEnded_ = true;
            }
            // Nobody can type quit any more: the end of input is taken as it.
            PostTask([this] { Quit(0); });
        });
}

void NullDisplay::ConsoleLineRead(const std::string& line) {
    if (!EnterConsoleLine(line))
        std::fprintf(stderr, "tavik: no console input window; line ignored: %s\n", line.c_str());
}

bool NullDisplay::EnterConsoleLine(const std::string& line) {
    WindowHandle input = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Searches from the newest window back; order_ still lists destroyed ones, which are
        // skipped.
        for (auto it = order_.rbegin(); it != order_.rend() && !input; ++it)
            if (IsOursLocked(*it) && windows_[*it].desc.editLine) input = *it;
    }
    if (!input) return false;
    // The text must be in place before the key arrives, since the procedure may read it back on
    // Return. Both calls take stateMutex_ themselves, hence the block above that releases it.
    SetEditText(input, line);
    Deliver(input, kWmKeyDown, kVkReturn, 0);
    return true;
}

std::unique_ptr<Display> CreateNullDisplay(bool useStandardStreams) {
    return std::make_unique<NullDisplay>(useStandardStreams);
}

}  // namespace platform
