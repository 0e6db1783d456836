"""Suspend and resume as the session reports them: a private system bus (dbus-daemon) on
which this test plays logind and sends PrepareForSleep, and another client that pretends to."""


import ctypes
import os
import re
import subprocess
import time
import unittest

import tipc_lib
from tavik_env import WAIT, ProgramDir, wait_until

LOGIND = b"org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
SIGNAL = "org.freedesktop.login1.Manager.PrepareForSleep"
STOP = b"Stopping Interupt Thread."
START = b"Starting Interupt Thread."

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>custom</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class FakeLogind:
    """A bus connection that owns logind's name and sends its PrepareForSleep signal
    (libdbus through ctypes)."""

    def __init__(self, address):
        lib = self.lib = ctypes.CDLL("libdbus-1.so.3")
        for name in ("dbus_connection_open_private", "dbus_message_new_signal"):
            getattr(lib, name).restype = ctypes.c_void_p
        self.error = ctypes.create_string_buffer(64)  # DBusError
        lib.dbus_error_init(self.error)
        self.connection = ctypes.c_void_p(lib.dbus_connection_open_private(address.encode(), self.error))
        if not self.connection or not lib.dbus_bus_register(self.connection, self.error):
            raise RuntimeError("cannot connect to " + address)
        if lib.dbus_bus_request_name(self.connection, LOGIND, 4, self.error) != 1:  # do not queue; primary owner
            raise RuntimeError("cannot own " + LOGIND.decode())

    def prepare_for_sleep(self, sleeping):
        lib = self.lib
        message = ctypes.c_void_p(lib.dbus_message_new_signal(PATH.encode(), SIGNAL.rsplit(".", 1)[0].encode(),
                                                              b"PrepareForSleep"))
        value = ctypes.c_uint32(1 if sleeping else 0)
        lib.dbus_message_append_args(message, ctypes.c_int(ord("b")), ctypes.byref(value), ctypes.c_int(0))
        lib.dbus_connection_send(self.connection, message, None)
        lib.dbus_connection_flush(self.connection)
        lib.dbus_message_unref(message)

    def close(self):
        if not self.connection:
            return
        self.lib.dbus_connection_close(self.connection)
        self.lib.dbus_connection_unref(self.connection)
        self.lib.dbus_error_free(self.error)
        self.connection = None


class PowerEvents(unittest.TestCase):
    def setUp(self):
        self.prog = ProgramDir()
        self.addCleanup(self.prog.cleanup)
        config = os.path.join(self.prog.root, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % os.path.join(self.prog.root, "bus"))
        self.daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_daemon)
        self.address = self.daemon.stdout.readline().decode().strip()
        self.assertTrue(self.address.startswith("unix:"), self.address)
        self.logind = FakeLogind(self.address)
        self.addCleanup(self.logind.close)

    def stop_daemon(self):
        if self.daemon.poll() is not None:
            return
        self.daemon.terminate()
        self.daemon.wait(timeout=WAIT)
        self.daemon.stdout.close()

    def bus_call(self, method, *args):
        out = subprocess.run(["dbus-send", "--bus=" + self.address, "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus." + method] + list(args),
                             capture_output=True, timeout=WAIT, check=True).stdout.decode()
        return re.findall(r'(?:string|uint32) "?([^"\s]+)"?', out)

    def tavik_bus_name(self, pid):
        for name in self.bus_call("ListNames"):
            if name.startswith(":") and self.bus_call("GetConnectionUnixProcessID", "string:" + name) == [str(pid)]:
                return name
        return None

    def spoof(self, sleeping, destination=None):
        """Another client sends logind's signal (dbus-send owns no name)."""
        subprocess.run(["dbus-send", "--bus=" + self.address, "--type=signal"] +
                       (["--dest=" + destination] if destination else []) +
                       [PATH, SIGNAL, "boolean:" + ("true" if sleeping else "false")], timeout=WAIT, check=True)

    def count(self, tavik, line, start):
        return tavik.lines[start:].count(line)

    def asleep(self):
        """A tavik that logind has put to sleep."""
        tavik = self.prog.start(env={"DBUS_SYSTEM_BUS_ADDRESS": self.address})
        self.addCleanup(tavik.kill)
        begin = tavik.started()
        # tavik subscribes on a thread of its own: say it until it listens (repeats change nothing).
        def stopped():
            self.logind.prepare_for_sleep(True)
            return STOP in tavik.lines[begin:]
        wait_until(stopped, "tavik to stop its timers", interval=0.2)
        self.assertEqual(self.count(tavik, STOP, begin), 1, tavik.lines[begin:])
        return tavik, begin

    def assert_ticks_run(self):
        client = tipc_lib.run_client(self.prog.runtime, "power", ["sc_version"])
        out, _ = client.communicate(timeout=WAIT)
        self.assertEqual(out.split(b"\n")[-2], b"0 8")

    def test_prepare_for_sleep_stops_and_starts_the_timers(self):
        tavik, begin = self.asleep()
        name = self.tavik_bus_name(tavik.proc.pid)
        self.assertIsNotNone(name)

        # Another client's PrepareForSleep counts for nothing, sent to everyone or to tavik alone.
        asleep = len(tavik.lines)
        self.spoof(False)
        self.spoof(False, destination=name)
        time.sleep(1)  # a second in which they must wake nothing
        self.assertEqual(self.count(tavik, START, asleep), 0, tavik.lines[asleep:])

        self.logind.prepare_for_sleep(False)
        tavik.wait_for(START, start=asleep)
        self.assert_ticks_run()
        self.assertEqual(tavik.quit(), 0)
        self.assertEqual(self.count(tavik, START, asleep), 1)

    def test_logind_or_the_bus_gone_while_asleep_is_a_resume(self):
        for what, gone in [("logind leaves the bus", lambda: self.logind.close()), ("the bus ends", self.stop_daemon)]:
            if not self.logind.connection:
                self.logind = FakeLogind(self.address)
                self.addCleanup(self.logind.close)
            tavik, begin = self.asleep()
            asleep = len(tavik.lines)
            gone()
            tavik.wait_for(START, start=asleep)
            self.assert_ticks_run()
            self.assertEqual(tavik.quit(), 0, what)
            self.assertEqual(self.count(tavik, START, asleep), 1, what)


if __name__ == "__main__":
    unittest.main()
