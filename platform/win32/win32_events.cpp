// The win32 backend's message loop, and the hidden message window through which posts to
// our windows, sends from other threads and tasks reach the main thread in order.
#include <cstdio>

#include "platform/win32/win32_internal.h"

namespace platform::win32 {

// Runs the main thread's message loop and carries work to it from other threads. Post, Send and
// PostTask put a heap record's pointer into the WPARAM of a message to the hidden window. The loop
// dispatches that to MessageWindowProc, which finds the display in the window's user data and
// passes it to MessageWindowMessage; that takes the record back and delivers it or runs the task.
// Records still queued at the end are freed by DrainMessageWindow.
int Win32Display::Run() {
    if (!loop_.Open()) return loop_.QuitCode();
    MSG message;
    while (!loop_.QuitRequested()) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return loop_.Close();
}

// PostQuitMessage acts on the calling thread's queue only, so another thread posts kWake and lets
// the main thread make the call.
void Win32Display::Quit(int code) {
    if (!loop_.RequestQuit(code)) return;
    // PostQuitMessage also ends modal loops (a menu) of the main thread.
    if (OnMainThread()) PostQuitMessage(code);
    else PostMessageA(messageWindow_, kWake, 0, 0);
}

bool Win32Display::Post(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (window == 0) return false;
    if (!IsOurs(window)) return PostMessageA(ToHwnd(window), msg, wParam, lParam) != 0;
    auto* record = new PostedRecord{window, msg, wParam, lParam};
    // Once posted, the record belongs to the queue, and its receiver or DrainMessageWindow deletes
    // it; after a failed post it is still owned here.
    if (PostMessageA(messageWindow_, kPostedMessage, reinterpret_cast<WPARAM>(record), 0)) return true;
    delete record;  // the queue is full
    return false;
}

intptr_t Win32Display::Send(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // The main thread delivers at once, since it would otherwise wait for a message only it can
    // dispatch. Such a send therefore overtakes posts still queued.
    if (OnMainThread()) return Deliver(window, msg, wParam, lParam);
    return loop_.SendAndWait([&](std::shared_ptr<RunLoopState::Call> call) {
        auto* record = new SentRecord{window, msg, wParam, lParam, std::move(call)};
        if (PostMessageA(messageWindow_, kSentMessage, reinterpret_cast<WPARAM>(record), 0)) return true;
        delete record;
        return false;
    });
}

void Win32Display::PostTask(std::function<void()> task) {
    if (!task) return;
    auto* record = new std::function<void()>(std::move(task));
    if (!PostMessageA(messageWindow_, kTask, reinterpret_cast<WPARAM>(record), 0)) {
        std::fprintf(stderr, "tavik: the message queue is full; a task is dropped\n");
        delete record;
    }
}

// The hidden message window's messages.
LRESULT Win32Display::MessageWindowMessage(UINT msg, WPARAM wParam) {
    switch (msg) {
    case kPostedMessage: {
        std::unique_ptr<PostedRecord> record(reinterpret_cast<PostedRecord*>(wParam));
        Deliver(record->window, record->msg, record->wParam, record->lParam);
        return 0;
    }
    case kSentMessage: {
        std::unique_ptr<SentRecord> record(reinterpret_cast<SentRecord*>(wParam));
        loop_.Answer(*record->call,
                     [&] { return Deliver(record->window, record->msg, record->wParam, record->lParam); });
        return 0;
    }
    case kTask: {
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(wParam));
        (*task)();
        return 0;
    }
    case kWake:
        if (loop_.QuitRequested()) PostQuitMessage(loop_.QuitCode());
        return 0;
    default:
        return 0;
    }
}

intptr_t Win32Display::Deliver(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // The window is looked up on delivery, not when the message was queued; if Find has no form
    // for it by then, the message is dropped and the result is 0.
    Form* form = Find(window);
    return form ? form->Call(msg, wParam, lParam) : 0;
}

// Frees the records of messages still queued for the message window.
void Win32Display::DrainMessageWindow() {
    MSG message;
    while (PeekMessageA(&message, messageWindow_, kPostedMessage, kWake, PM_REMOVE)) {
        switch (message.message) {
        case kPostedMessage: delete reinterpret_cast<PostedRecord*>(message.wParam); break;
        case kSentMessage: delete reinterpret_cast<SentRecord*>(message.wParam); break;
        case kTask: delete reinterpret_cast<std::function<void()>*>(message.wParam); break;
        default: break;
        }
    }
}

LRESULT CALLBACK MessageWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* display = reinterpret_cast<Win32Display*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // A new message kind must lie between kPostedMessage and kWake, as this test and
    // DrainMessageWindow's filter both rely on that range.
    if (display && msg >= kPostedMessage && msg <= kWake) return display->MessageWindowMessage(msg, wParam);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace platform::win32
