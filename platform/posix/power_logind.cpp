// Power events from logind: PrepareForSleep(true) before the machine sleeps,
// PrepareForSleep(false) after it woke. Read on a helper thread from a private connection
// to the system bus; a signal counts only when it comes from the bus name's owner. While
// asleep, logind losing its bus name or the bus going away counts as the resume: no
// PrepareForSleep(false) would come any more.
#include <dbus/dbus.h>
#include <errno.h>
#include <poll.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/posix/posix_util.h"
#include "platform/power.h"
#include "platform/system_services.h"

namespace platform {

namespace {

const char* const kLogind = "org.freedesktop.login1";
const char* const kManager = "org.freedesktop.login1.Manager";
const char* const kPath = "/org/freedesktop/login1";
constexpr int kBusCallTimeoutMs = 2000;

class LogindPowerWatch : public PowerWatch {
public:
    explicit LogindPowerWatch(PowerCallback onEvent) : onEvent_(std::move(onEvent)) {
        if (!wake_.Open()) {
            std::fprintf(stderr, "tavik: cannot watch power events: no wake pipe\n");
            return;
        }
        thread_ = std::thread(&LogindPowerWatch::Loop, this);
    }
    ~LogindPowerWatch() override { Close(); }

    void Close() override {
        std::lock_guard<std::mutex> lock(closeMutex_);
        if (!thread_.joinable()) return;
        wake_.Wake();
        thread_.join();
        wake_.Close();
    }

private:
    // Connects; false (silently: many sessions have no system bus) when there is no bus.
    DBusConnection* Connect() {
        DBusError error;
        dbus_error_init(&error);
        dbus_connection_set_change_sigpipe(FALSE);  // the process's signal handling stays as it is
        DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
        if (!bus) {
            dbus_error_free(&error);
            return nullptr;
        }
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
        std::string rule = std::string("type='signal',sender='") + kLogind + "',interface='" + kManager +
                           "',member='PrepareForSleep',path='" + kPath + "'";
        dbus_bus_add_match(bus, rule.c_str(), &error);
        if (dbus_error_is_set(&error)) {
            std::fprintf(stderr, "tavik: cannot watch power events: %s\n", error.message);
            dbus_error_free(&error);
            Disconnect(bus);
            return nullptr;
        }
        rule = std::string("type='signal',sender='") + DBUS_SERVICE_DBUS + "',interface='" + DBUS_INTERFACE_DBUS +
               "',member='NameOwnerChanged',arg0='" + kLogind + "'";
        dbus_bus_add_match(bus, rule.c_str(), &error);
        if (dbus_error_is_set(&error)) {
            std::fprintf(stderr, "tavik: cannot watch logind leaving the bus: %s\n", error.message);
            dbus_error_free(&error);
        }
        return bus;
    }

    static void Disconnect(DBusConnection* bus) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }

    // The unique name that owns logind's bus name now, or empty.
    static std::string LogindOwner(DBusConnection* bus) {
        DBusMessage* call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "GetNameOwner");
        if (!call) return "";
        const char* name = kLogind;
        dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kBusCallTimeoutMs, &error);
        dbus_message_unref(call);
        std::string owner;
        const char* text = nullptr;
        if (reply && dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) owner = text;
        if (reply) dbus_message_unref(reply);
        dbus_error_free(&error);
        return owner;
    }

    void Deliver(PowerEvent event) {
        asleep_ = event == PowerEvent::kSuspend;
        onEvent_(event);
    }

    // Asleep, and no PrepareForSleep(false) will come: the machine has woken without it.
    void WakeIfAsleep() {
        if (asleep_) Deliver(PowerEvent::kResume);
    }

    void Handle(DBusConnection* bus, DBusMessage* message) {
        if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
            const char* sender = dbus_message_get_sender(message);
            const char* name = nullptr;
            const char* before = nullptr;
            const char* after = nullptr;
            DBusError error;
            dbus_error_init(&error);
            const bool read = dbus_message_get_args(message, &error, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                                    &before, DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID);
            dbus_error_free(&error);
            // Only the bus itself tells who owns a name; the logind that put us to sleep is gone.
            if (read && sender && std::string(sender) == DBUS_SERVICE_DBUS && std::string(name) == kLogind &&
                before[0] != '\0')
                WakeIfAsleep();
            return;
        }
        if (!dbus_message_is_signal(message, kManager, "PrepareForSleep") || !dbus_message_has_path(message, kPath))
            return;
        dbus_bool_t sleeping = FALSE;
        DBusError error;
        dbus_error_init(&error);
        bool read = dbus_message_get_args(message, &error, DBUS_TYPE_BOOLEAN, &sleeping, DBUS_TYPE_INVALID);
        dbus_error_free(&error);
        const char* sender = dbus_message_get_sender(message);
        // A signal sent straight to us passes the match rule: it counts only from logind.
        if (!read || !sender || LogindOwner(bus) != sender) return;
        Deliver(sleeping ? PowerEvent::kSuspend : PowerEvent::kResume);
    }

    void Loop() {
        DBusConnection* bus = Connect();
        if (!bus) return;
        int busFd = -1;
        if (!dbus_connection_get_unix_fd(bus, &busFd)) {
            Disconnect(bus);
            return;
        }
        bool closing = false;
        for (;;) {
            while (DBusMessage* message = dbus_connection_pop_message(bus)) {
                Handle(bus, message);
                dbus_message_unref(message);
            }
            if (!dbus_connection_get_is_connected(bus)) break;
            pollfd fds[2] = {{busFd, POLLIN, 0}, {wake_.readFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) {
                closing = true;
                break;
            }
            if (!dbus_connection_read_write(bus, 0)) break;
        }
        if (!closing) WakeIfAsleep();  // the bus went away
        Disconnect(bus);
    }

    PowerCallback onEvent_;
    bool asleep_ = false;  // the helper thread's: the last event delivered was kSuspend
    WakePipe wake_;
    std::mutex closeMutex_;
    std::thread thread_;
};

}  // namespace

namespace {

class LogindPower : public PowerWatchFactory {
public:
    std::unique_ptr<PowerWatch> Watch(PowerCallback onEvent) override {
        return std::make_unique<LogindPowerWatch>(std::move(onEvent));
    }
};

}  // namespace

PowerWatchFactory& system_calls::Power() {
    static LogindPower* power = new LogindPower;  // lives past static destructors
    return *power;
}

}  // namespace platform
