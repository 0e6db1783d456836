#include "platform/null/null_display.h"

#include <algorithm>
#include <cstdio>

#include "platform/system.h"

namespace platform {

namespace {

constexpr size_t kShownLinesKept = 4096;

bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

}  // namespace

NullDisplay::NullDisplay(bool useStandardStreams)
    : useStandardStreams_(useStandardStreams), mainThread_(std::this_thread::get_id()) {}

NullDisplay::~NullDisplay() {
    EndLoop();
}

// ---------------------------------------------------------------- message loop

int NullDisplay::Run() {
    BeginLoop();
    Loop(nullptr, std::chrono::steady_clock::time_point::max());
    int code;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        code = quitCode_;
        quitRequested_ = false;
    }
    EndLoop();
    return code;
}

bool NullDisplay::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    BeginLoop();
    Stop stop = Loop(&done, std::chrono::steady_clock::now() + timeout);
    EndLoop();
    return stop == Stop::Done;
}

void NullDisplay::RunFor(std::chrono::milliseconds duration) {
    BeginLoop();
    Loop(nullptr, std::chrono::steady_clock::now() + duration);
    EndLoop();
}

int NullDisplay::ProcessPending() {
    size_t count;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        count = queue_.size();
    }
    int handled = 0;
    for (size_t i = 0; i < count; ++i) {
        Item item;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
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
        mainThread_ = std::this_thread::get_id();
    }
    StartStandardInput();
}

void NullDisplay::EndLoop() {
    {
        // Senders still waiting get 0; their messages are not delivered any more.
        std::lock_guard<std::mutex> lock(queueMutex_);
        looping_ = false;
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

NullDisplay::Stop NullDisplay::Loop(const std::function<bool()>* done,
                                    std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        if (done && (*done)()) return Stop::Done;
        Item item;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            if (quitRequested_) return Stop::Quit;
            if (queue_.empty()) {
                Clock::time_point now = Clock::now();
                if (now >= deadline) return Stop::Timeout;
                // A predicate may depend on other threads: look at it again now and then.
                Clock::time_point until = done ? std::min(deadline, now + std::chrono::milliseconds(10)) : deadline;
                if (until == Clock::time_point::max())
                    queueChanged_.wait(lock);
                else
                    queueChanged_.wait_until(lock, until);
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
            std::lock_guard<std::mutex> lock(queueMutex_);
            item.send->result = result;
            item.send->done = true;
        }
        sendsDone_.notify_all();
    }
}

void NullDisplay::Quit(int code) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        quitRequested_ = true;
        quitCode_ = code;
    }
    queueChanged_.notify_all();
}

bool NullDisplay::QuitRequested() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return quitRequested_;
}

int NullDisplay::QuitCode() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return quitCode_;
}

bool NullDisplay::Post(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        auto foreign = foreign_.find(window);
        if (foreign != foreign_.end()) {
            foreign->second.push_back({msg, wParam, lParam});
            return true;
        }
        if (!IsOurs(window)) return false;
    }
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
    if (onMainThread) return Deliver(window, msg, wParam, lParam);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!IsOurs(window)) return 0;
    }
    auto request = std::make_shared<SendRequest>();
    std::unique_lock<std::mutex> lock(queueMutex_);
    if (!looping_) return 0;
    queue_.push_back(Item{window, msg, wParam, lParam, {}, request});
    queueChanged_.notify_all();
    sendsDone_.wait(lock, [&] { return request->done; });
    return request->result;
}

void NullDisplay::PostTask(std::function<void()> task) {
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
    std::shared_ptr<WindowProc> proc = ProcOf(window);
    if (!proc || !*proc) return 0;
    return (*proc)(msg, wParam, lParam);
}

std::shared_ptr<WindowProc> NullDisplay::ProcOf(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second.proc;
}

bool NullDisplay::IsOurs(WindowHandle window) {
    auto it = windows_.find(window);
    return it != windows_.end() && !it->second.state.destroyed;
}

// ---------------------------------------------------------------- windows

WindowHandle NullDisplay::OpenWindow(const WindowSpec& desc, WindowProc proc) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    WindowHandle handle = nextWindow_++;
    WindowEntry& entry = windows_[handle];
    entry.state.desc = desc;
    entry.state.rect = {desc.x, desc.y, desc.x + desc.width, desc.y + desc.height};
    entry.proc = std::make_shared<WindowProc>(std::move(proc));
    order_.push_back(handle);
    return handle;
}

void NullDisplay::DestroyWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!IsOurs(window)) return;
    WindowEntry& entry = windows_[window];
    entry.state.destroyed = true;
    entry.state.visible = false;
    entry.proc.reset();
    std::erase_if(hotKeys_, [&](const HotKey& k) { return k.window == window; });
    if (capture_ == window) capture_ = 0;
    if (foreground_ == window) foreground_ = 0;
    if (focusedEdit_ == window) focusedEdit_ = 0;
}

void NullDisplay::Move(WindowHandle window, int x, int y) {
    WindowPos pos{x, y};
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!IsOurs(window)) return;
    }
    Deliver(window, kWmWindowPosChanging, 0, reinterpret_cast<intptr_t>(&pos));
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!IsOurs(window)) return;
    Rect& r = windows_[window].state.rect;
    r = {pos.x, pos.y, pos.x + r.Width(), pos.y + r.Height()};
}

Rect NullDisplay::WindowRect(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return IsOurs(window) ? windows_[window].state.rect : Rect{};
}

void NullDisplay::Show(WindowHandle window, bool activate) {
    bool shown = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!IsOurs(window)) return;
        shown = windows_[window].state.visible;
    }
    // A window that comes up is painted first, so that it never shows an older picture.
    if (!shown) Deliver(window, kWmPaint, 0, 0);
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!IsOurs(window)) return;
    windows_[window].state.visible = true;
    if (activate) foreground_ = window;
}

void NullDisplay::Hide(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!IsOurs(window)) return;
    windows_[window].state.visible = false;
    if (foreground_ == window) foreground_ = 0;
}

bool NullDisplay::IsVisible(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return IsOurs(window) && windows_[window].state.visible;
}

void NullDisplay::Raise(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (IsOurs(window)) ++windows_[window].state.raises;
}

bool NullDisplay::IsWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return IsOurs(window) || foreign_.count(window) != 0;
}

void NullDisplay::SetShape(WindowHandle window, const std::vector<Rect>& rects) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!IsOurs(window)) return;
    WindowState& s = windows_[window].state;
    s.shaped = true;
    s.shape = rects;
}

void NullDisplay::SetOpacity(WindowHandle window, uint8_t alpha) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (IsOurs(window)) windows_[window].state.opacity = alpha;
}

void NullDisplay::Present(WindowHandle window, const Image& picture) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!IsOurs(window)) return;
    WindowState& s = windows_[window].state;
    s.picture = picture;
    ++s.presentCount;
}

void NullDisplay::PresentAt(WindowHandle window, const Image& picture, int x, int y,
                            const std::vector<Rect>& clip) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!IsOurs(window)) return;
    WindowState& s = windows_[window].state;
    ++s.presentCount;
    if (s.picture.width == 0 || s.picture.height == 0) s.picture.Resize(s.rect.Width(), s.rect.Height());
    Image& screen = s.picture;
    for (const Rect& c : clip) {
        int left = std::max({c.left, x, 0});
        int top = std::max({c.top, y, 0});
        int right = std::min({c.right, x + picture.width, screen.width});
        int bottom = std::min({c.bottom, y + picture.height, screen.height});
        for (int row = top; row < bottom; ++row)
            for (int col = left; col < right; ++col) screen.Row(row)[col] = picture.Row(row - y)[col - x];
    }
}

int NullDisplay::RenderText(Image&, int, int, std::string_view cp932, const TextStyle& style) {
    int advance = 0;
    for (size_t i = 0; i < cp932.size(); ++i) {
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

Rect NullDisplay::WorkArea() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return workArea_;
}

Point NullDisplay::CursorPos() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return cursor_;
}

void NullDisplay::SetCapture(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (IsOurs(window)) capture_ = window;
}

void NullDisplay::ReleaseCapture() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    capture_ = 0;
}

void NullDisplay::TrackPopupMenu(WindowHandle owner, const std::vector<MenuItem>& items, int x, int y) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    lastMenu_ = {owner, items, x, y};
}

WindowHandle NullDisplay::ForegroundWindow() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return foreground_;
}

void NullDisplay::SetForeground(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (IsOurs(window)) foreground_ = window;
}

bool NullDisplay::RegisterHotKey(WindowHandle window, int id, uint32_t modifiers, uint32_t virtualKey) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!IsOurs(window) || takenElsewhere_.count({modifiers, virtualKey})) return false;
    for (const HotKey& k : hotKeys_)
        if ((k.modifiers == modifiers && k.virtualKey == virtualKey) || (k.window == window && k.id == id))
            return false;
    hotKeys_.push_back({window, id, modifiers, virtualKey});
    return true;
}

void NullDisplay::UnregisterHotKey(WindowHandle window, int id) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    std::erase_if(hotKeys_, [&](const HotKey& k) { return k.window == window && k.id == id; });
}

// ---------------------------------------------------------------- edit line

std::string NullDisplay::EditText(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return IsOurs(window) ? windows_[window].state.editText : std::string();
}

void NullDisplay::SetEditText(WindowHandle window, const std::string& cp932) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (IsOurs(window)) windows_[window].state.editText = cp932;
}

void NullDisplay::FocusEdit(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (IsOurs(window)) focusedEdit_ = window;
}

void NullDisplay::SetEditColors(WindowHandle window, uint32_t backColor, uint32_t textColor) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!IsOurs(window)) return;
    windows_[window].state.editBackColor = backColor;
    windows_[window].state.editTextColor = textColor;
}

// ---------------------------------------------------------------- console log and input

void NullDisplay::LogLineShown(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex_);
    shownLines_.push_back(line);
    if (shownLines_.size() > kShownLinesKept) shownLines_.pop_front();
    if (!useStandardStreams_) return;
    // Text from the network must not reach the terminal as control sequences.
    std::string shown = line;
    for (char& c : shown) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) c = '?';
    }
    WriteStandardOutput(shown + "\n");
}

void NullDisplay::StartStandardInput() {
    if (!useStandardStreams_ || reading_) return;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (inputEnded_) return;
    }
    reading_ = true;
    StartReadingStandardInput(
        [this](std::string line) { PostTask([this, line = std::move(line)] { ConsoleLineRead(line); }); },
        [this] {
            std::lock_guard<std::mutex> lock(queueMutex_);
            inputEnded_ = true;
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
        for (auto it = order_.rbegin(); it != order_.rend() && !input; ++it)
            if (IsOurs(*it) && windows_[*it].state.desc.editLine) input = *it;
    }
    if (!input) return false;
    SetEditText(input, line);
    Deliver(input, kWmKeyDown, kVkReturn, 0);
    return true;
}

// ---------------------------------------------------------------- test interface

NullDisplay::WindowState NullDisplay::Window(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = windows_.find(window);
    return it == windows_.end() ? WindowState{} : it->second.state;
}

std::vector<WindowHandle> NullDisplay::Windows() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return order_;
}

WindowHandle NullDisplay::FindWindowNamed(const std::string& name) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    for (auto it = order_.rbegin(); it != order_.rend(); ++it)
        if (IsOurs(*it) && windows_[*it].state.desc.name == name) return *it;
    return 0;
}

WindowHandle NullDisplay::CaptureWindow() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return capture_;
}

WindowHandle NullDisplay::FocusedEdit() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return focusedEdit_;
}

void NullDisplay::SetWorkArea(const Rect& area) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    workArea_ = area;
}

void NullDisplay::SetCursorPos(int x, int y) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    cursor_ = {x, y};
}

NullDisplay::Menu NullDisplay::LastMenu() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return lastMenu_;
}

bool NullDisplay::ChooseMenuItem(uint32_t id) {
    WindowHandle owner = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        for (const MenuItem& item : lastMenu_.items)
            if (!item.separator && item.id == id) owner = lastMenu_.owner;
    }
    if (!owner) return false;
    Deliver(owner, kWmCommand, id, 0);
    return true;
}

std::vector<NullDisplay::HotKey> NullDisplay::HotKeys() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return hotKeys_;
}

bool NullDisplay::PressHotKey(uint32_t modifiers, uint32_t virtualKey) {
    HotKey found;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        for (const HotKey& k : hotKeys_)
            if (k.modifiers == modifiers && k.virtualKey == virtualKey) found = k;
    }
    if (!found.window) return false;
    Deliver(found.window, kWmHotKey, static_cast<uintptr_t>(found.id),
            static_cast<intptr_t>(modifiers | (virtualKey << 16)));
    return true;
}

void NullDisplay::TakeHotKeyElsewhere(uint32_t modifiers, uint32_t virtualKey) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    takenElsewhere_.insert({modifiers, virtualKey});
}

WindowHandle NullDisplay::AddForeignWindow() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    WindowHandle handle = nextForeign_++;
    foreign_[handle];
    return handle;
}

void NullDisplay::RemoveForeignWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    foreign_.erase(window);
}

std::vector<NullDisplay::PostedMessage> NullDisplay::ForeignMessages(WindowHandle window) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = foreign_.find(window);
    return it == foreign_.end() ? std::vector<PostedMessage>{} : it->second;
}

std::vector<std::string> NullDisplay::ShownLines() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return {shownLines_.begin(), shownLines_.end()};
}

std::unique_ptr<Display> CreateNullDisplay(bool useStandardStreams) {
    return std::make_unique<NullDisplay>(useStandardStreams);
}

}  // namespace platform
