"""Servers that misbehave: one that never answers, one whose body never ends, a gzip bomb,
one that sends a byte every 2 s, one that falls silent after its first bytes, one that
cuts a gzip body, one that announces more than the cap, and a listener whose backlog is
full. Each fetch ends after its time-out or at the 64 MiB cap as
a failure, the log says why, the old file stays whole, memory stays bounded and the
program answers commands afterwards. Servers that keep the connection open after a whole
framed answer end the fetch at once. The cases run side by side, one program each, so
that the suite waits only as long as the longest time-out (30 s)."""

import os
import re
import threading
import time
import unittest

from http_servers import FullBacklog, Hostile, peak_memory_kib
from tavik_env import ProgramDir, thread_sanitized

CAP = 64 << 20
DONE = b"Starting Interupt Thread."
OLD = b"the old file"


class Case:
    def __init__(self, server):
        self.server = server
        self.prog = ProgramDir()
        self.tavik = self.prog.start()
        self.error = None

    def run(self):
        try:
            t = self.tavik
            t.started()
            with open(self.prog.path("out.bin"), "wb") as f:
                f.write(OLD)
            self.before_kib = peak_memory_kib(t.proc.pid)
            start = len(t.lines)
            began = time.monotonic()
            command = "wget %s %s" % (self.server.url("/x"), self.prog.path("out.bin"))
            t.send(command)
            echo = t.wait_for(command, start=start)
            end = t.wait_for(DONE, start=echo, timeout=90)
            self.seconds = time.monotonic() - began
            self.lines = t.lines[echo + 3:end]  # after "Stopping ..." and "Getting HTTP Resource."
            self.after_kib = peak_memory_kib(t.proc.pid)
            answered = len(t.lines)
            t.send("sc_version")
            t.wait_for(b" -> sc_version is '8'", start=answered, timeout=10)
            with open(self.prog.path("out.bin"), "rb") as f:
                self.file = f.read()
        except Exception as error:  # reported by the test
            self.error = error

    def stop(self):
        self.tavik.kill()
        self.prog.cleanup()
        self.server.stop()


class HostileServers(unittest.TestCase):
    def test_every_fetch_ends_and_says_why(self):
        cases = {
            "silent": Case(Hostile("silent")),
            "endless": Case(Hostile("endless")),
            "bomb": Case(Hostile("bomb")),
            "trickle": Case(Hostile("trickle")),
            "stall": Case(Hostile("stall")),
            "held": Case(Hostile("held")),
            "held-chunked": Case(Hostile("held-chunked")),
            "held-304": Case(Hostile("held-304")),
            "gzip-cut": Case(Hostile("gzip-cut")),
            "announced": Case(Hostile("announced")),
            "backlog": Case(FullBacklog()),
        }
        for case in cases.values():
            self.addCleanup(case.stop)
        threads = [threading.Thread(target=c.run) for c in cases.values()]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for name, case in cases.items():
            if case.error:
                raise AssertionError("%s: %s" % (name, case.error))

        out = b" -> Out -> GET /x HTTP/1.0"
        wait = b" -> Waiting Server Response."
        failure = b" -> Failure"
        expected = {
            "silent": [out, wait, b" -> No answer for 10 s.", failure],
            "endless": [out, wait, b" -> The answer is larger than 64 MiB; it is not used.", failure],
            "bomb": [out, wait, b" -> The decoded body is larger than 64 MiB; it is not used.", failure],
            # The header and a byte every 2 s: how many arrived depends on the machine.
            "trickle": [out, wait, re.compile(rb" -> The answer took longer than 30 s \(3[0-5] bytes arrived\); "
                                              rb"it is not used\.$"), failure],
            "stall": [out, wait, b" -> The server sent nothing for 10 s (24 bytes arrived); it is not used.", failure],
            "held": [out, wait, b" -> In -> HTTP/1.1 200 OK"],
            "held-chunked": [out, wait, b" -> In -> HTTP/1.1 200 OK"],
            "held-304": [out, wait, b" -> In -> HTTP/1.1 304 Not Modified"],
            "gzip-cut": [out, wait, b" -> The answer ended before the end of its gzip body; it is not used.", failure],
            "announced": [out, wait, b" -> The answer is larger than 64 MiB; it is not used.", failure],
            "backlog": [b" -> No connection within 5 s.", failure],
        }
        for name, case in cases.items():
            with self.subTest(name):
                self.assertEqual(len(case.lines), len(expected[name]), case.lines)
                for line, want in zip(case.lines, expected[name]):
                    if isinstance(want, bytes):
                        self.assertEqual(line, want)
                    else:
                        self.assertRegex(line, want)

        # Lower bounds: the time-out itself; upper ones leave room for a loaded machine.
        bounds = {"silent": (9.5, 20), "stall": (9.5, 20), "trickle": (29.5, 42), "backlog": (4.5, 12),
                  "held": (0, 3), "held-chunked": (0, 3), "held-304": (0, 3), "announced": (0, 3)}
        for name, (low, high) in bounds.items():
            self.assertTrue(low < cases[name].seconds < high, "%s took %.1f s" % (name, cases[name].seconds))

        self.assertLess(cases["endless"].server.sent, 1 << 30, "the rest was not read")
        self.assertLess(cases["announced"].server.sent, 16 << 20, "a body announced past the cap was read")
        for name, case in cases.items():
            with self.subTest(name):
                self.assertEqual(case.file, {"held": b"whole", "held-chunked": b"whole", "held-304": b""}.get(name, OLD))
        for name in () if thread_sanitized() else ("endless", "bomb"):
            grown = cases[name].after_kib - cases[name].before_kib
            # The body, its decoding and what the allocator keeps: a few times the cap, not
            # the gigabytes the servers offer.
            self.assertLess(grown, 5 * CAP // 1024, "%s: resident memory grew by %d KiB" % (name, grown))
            print("%s: resident high-water mark grew by %d MiB" % (name, grown // 1024))


if __name__ == "__main__":
    unittest.main()
