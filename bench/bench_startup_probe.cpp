// Start-up probe for bench/bench_startup.py: starts one program under the X server named
// by DISPLAY and reports, from the server's side, when each of its windows was mapped,
// then its memory a fixed time after the start.
//
//     bench_startup_probe SAMPLE_MS IDLE_MS -- PROGRAM [ARGUMENTS...]
//
// Output, one fact per line, times in milliseconds since just before the program was
// started:
//     map TIME WINDOW INSTANCE     first mapping of a window that has WM_CLASS
//     rss_kb N / private_dirty_kb N / anonymous_kb N   at SAMPLE_MS (smaps_rollup)
//     cpu_start_ms N               CPU time used up to SAMPLE_MS
//     cpu_idle_ms N                CPU time used over the IDLE_MS after that
// The program is then ended with SIGTERM (SIGKILL after 10 s).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point start;

long long SinceStart() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// The instance part of WM_CLASS, or "" when the window has none.
std::string InstanceOf(xcb_connection_t* conn, xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    std::string instance;
    if (reply && reply->format == 8) {
        const char* value = static_cast<const char*>(xcb_get_property_value(reply));
        int length = xcb_get_property_value_length(reply);
        instance.assign(value, strnlen(value, static_cast<size_t>(length)));
        if (instance.empty() && length > 0) instance = "-";
    }
    std::free(reply);
    return instance;
}

void Watch(xcb_connection_t* conn, xcb_window_t window) {
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, window, XCB_CW_EVENT_MASK, &mask);
}

bool IsMapped(xcb_connection_t* conn, xcb_window_t window) {
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), nullptr);
    bool mapped = reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(reply);
    return mapped;
}

std::set<xcb_window_t> reported;

void Report(xcb_connection_t* conn, xcb_window_t window, long long when) {
    if (!reported.insert(window).second) return;
    std::string instance = InstanceOf(conn, window);
    if (instance.empty()) return;  // the window manager's frames
    std::printf("map %.1f 0x%x %s\n", when / 1000.0, window, instance.c_str());
    std::fflush(stdout);
}

// Reads the named fields (kB) of /proc/PID/smaps_rollup.
void PrintMemory(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    long long rss = -1, dirty = 0, anon = -1;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        long long value = 0;
        fields >> key >> value;
        if (key == "Rss:") rss = value;
        else if (key == "Private_Dirty:") dirty = value;
        else if (key == "Anonymous:") anon = value;
    }
    std::printf("rss_kb %lld\nprivate_dirty_kb %lld\nanonymous_kb %lld\n", rss, dirty, anon);
}

long long CpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

// Handles the server's events until the deadline.
void Pump(xcb_connection_t* conn, xcb_window_t root, Clock::time_point until) {
    pollfd fd{xcb_get_file_descriptor(conn), POLLIN, 0};
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn)) {
            long long when = SinceStart();
            switch (event->response_type & 0x7F) {
            case XCB_CREATE_NOTIFY: {
                auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                Watch(conn, created->window);
                // Mapped before the selection took effect: it counts from now.
                if (IsMapped(conn, created->window)) Report(conn, created->window, SinceStart());
                break;
            }
            case XCB_MAP_NOTIFY: {
                auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (mapped->event != root || mapped->window == mapped->event) Report(conn, mapped->window, when);
                break;
            }
            default:
                break;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(conn)) return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return;
        poll(&fd, 1, static_cast<int>(left));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: %s SAMPLE_MS IDLE_MS -- PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const int sampleMs = std::atoi(argv[1]);
    const int idleMs = std::atoi(argv[2]);
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) {
        std::fprintf(stderr, "bench_startup_probe: cannot open the display\n");
        return 2;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, root, XCB_CW_EVENT_MASK, &mask);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));  // selection in place

    pid_t pid = 0;
    start = Clock::now();
    if (posix_spawn(&pid, argv[4], nullptr, nullptr, argv + 4, environ) != 0) {
        std::fprintf(stderr, "bench_startup_probe: cannot start %s\n", argv[4]);
        return 2;
    }
    Pump(conn, root, start + std::chrono::milliseconds(sampleMs));
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        std::printf("exited %d\n", status);
        return 1;
    }
    const long long cpuStart = CpuMs(pid);
    PrintMemory(pid);
    std::printf("cpu_start_ms %lld\n", cpuStart);
    if (idleMs > 0) {
        Pump(conn, root, Clock::now() + std::chrono::milliseconds(idleMs));
        std::printf("cpu_idle_ms %lld\n", CpuMs(pid) - cpuStart);
    }
    std::fflush(stdout);
    kill(pid, SIGTERM);
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) != pid; ++i) usleep(10000);
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    xcb_disconnect(conn);
    return 0;
}
