// Every shared platform header beside <windows.h>, whose macros (CreateWindow, DrawText,
// WM_PAINT, min, near, interface, ...) must meet none of our names: built once with
// <windows.h> first (its macros rewrite our declarations) and once with it last (they
// rewrite the calls below). Compiled with a Windows cross compiler. The message, key and
// modifier constants keep the numbers Windows gives them: hook windows receive those.
#ifdef WINDOWS_H_FIRST
#include <windows.h>
#endif

#include "platform/autostart.h"
#include "platform/display.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/mailslot.h"
#include "platform/messages.h"
#include "platform/null/null_display.h"
#include "platform/power.h"
#include "platform/services.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "platform/timer.h"

#ifndef WINDOWS_H_FIRST
#include <windows.h>
#endif

namespace p = platform;

static_assert(p::kWmDestroy == WM_DESTROY && p::kWmPaint == WM_PAINT && p::kWmClose == WM_CLOSE);
static_assert(p::kWmWindowPosChanging == WM_WINDOWPOSCHANGING && p::kWmKeyDown == WM_KEYDOWN);
static_assert(p::kWmCommand == WM_COMMAND && p::kWmCtlColorEdit == WM_CTLCOLOREDIT);
static_assert(p::kWmMouseMove == WM_MOUSEMOVE && p::kWmLButtonDown == WM_LBUTTONDOWN &&
              p::kWmLButtonUp == WM_LBUTTONUP && p::kWmRButtonDown == WM_RBUTTONDOWN &&
              p::kWmRButtonUp == WM_RBUTTONUP);
static_assert(p::kWmPowerBroadcast == WM_POWERBROADCAST && p::kWmHotKey == WM_HOTKEY && p::kWmUser == WM_USER);
static_assert(p::kPbtApmSuspend == PBT_APMSUSPEND && p::kPbtApmResumeSuspend == PBT_APMRESUMESUSPEND);
static_assert(p::kVkTab == VK_TAB && p::kVkReturn == VK_RETURN && p::kVkControl == VK_CONTROL &&
              p::kVkSpace == VK_SPACE && p::kVkEnd == VK_END && p::kVkHome == VK_HOME);
static_assert(p::kVkLeft == VK_LEFT && p::kVkUp == VK_UP && p::kVkRight == VK_RIGHT && p::kVkDown == VK_DOWN);
static_assert(p::kModAlt == MOD_ALT && p::kModControl == MOD_CONTROL && p::kModShift == MOD_SHIFT);

// Calls through the interfaces, so that names used (not only declared) meet the macros too.
[[maybe_unused]] static void UseEverything(p::Display& display, p::TimerService& timers,
                                           p::MailslotReader& reader, p::TcpConnection& connection) {
    p::WindowHandle window = display.OpenWindow(p::WindowSpec{}, nullptr);
    p::Image picture;
    display.RenderText(picture, 0, 0, "x", p::TextStyle{});
    display.Present(window, picture);
    display.TrackPopupMenu(window, {}, 0, 0);
    display.RegisterHotKey(window, 1, p::kModControl, p::kVkSpace);
    display.DestroyWindow(window);
    timers.Kill(timers.StartOneShot(1, [] {}));
    char buffer[16];
    reader.Read(buffer, sizeof buffer, 0);
    p::CreateMailslotReader("name");
    p::OpenMailslot("name");
    p::StartProgram("a", {}, nullptr, nullptr);
    p::OpenDocument("a");
    p::AcquireInstanceLock("name");
    if (std::FILE* file = p::OpenFile(p::PathBytes(p::NativePath("a")), "rb")) std::fclose(file);
    p::IsNameLeadByte(0x81);
    p::CreateDisplay();
    p::Ipv4Address address;
    p::Sockets().Resolve("localhost", address);
    std::unique_ptr<p::TcpListener> listener = p::Sockets().Listen(address, 0, 1);
    listener->Accept(0);
    listener->Close();
    p::Sockets().Connect(address, 1, 0);
    connection.WaitReadable(0);
    connection.Receive(buffer, sizeof buffer, 0);
    connection.Send(buffer, sizeof buffer, 0);
    connection.Shutdown();
    connection.Close();
    const p::ServiceTable& calls = p::Services();
    std::vector<p::DirectoryEntry> entries;
    calls.listDirectory("a", entries);
    if (calls.fileStatus("a").type == p::FileType::Regular) {
        const p::FileHandle file = calls.openForReading("a");
        calls.readFile(file, buffer, sizeof buffer, 0);
        calls.closeFile(file);
    }
    calls.createDirectory("a");
    calls.mailslots->RemoveStale();
    calls.timers->Create();
    calls.power->Watch([](p::PowerEvent) {});
    calls.startAtLogin->Entry();
    p::ServiceOverride sockets(&p::ServiceTable::sockets, calls.sockets);
    p::ReplaceServices(nullptr);
}
