"""Servers that misbehave: one that never answers, one whose body never ends, a gzip bomb,
one that sends a byte every 2 s, and a listener whose backlog is full. Each fetch ends
after its time-out or at the 64 MiB cap, the log says why, memory stays bounded and the
program answers commands afterwards. The cases run side by side, one program each, so
that the suite waits only as long as the longest time-out (30 s)."""

import os
import threading
import time
import unittest

from http_servers import FullBacklog, Hostile, peak_memory_kib
from tavik_env import ProgramDir, thread_sanitized

CAP = 64 << 20
DONE = b"Starting Interupt Thread."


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
            self.file = os.path.getsize(self.prog.path("out.bin")) if os.path.exists(self.prog.path("out.bin")) else None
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
        expected = {
            "silent": [out, wait, b" -> No answer for 10 s.", b" -> Failure"],
            "endless": [out, wait, b" -> The answer is larger than 64 MiB; the rest is not read.",
                        b" -> In -> HTTP/1.0 200 OK"],
            "bomb": [out, wait, b" -> The decoded body is larger than 64 MiB; the rest is not decoded.",
                     b" -> In -> HTTP/1.0 200 OK"],
            "trickle": [out, wait, b" -> The answer took longer than 30 s; it is what arrived.",
                        b" -> In -> HTTP/1.0 200 OK"],
            "backlog": [b" -> No connection within 5 s.", b" -> Failure"],
        }
        for name, case in cases.items():
            with self.subTest(name):
                self.assertEqual(case.lines, expected[name])

        # Lower bounds: the time-out itself; upper ones leave room for a loaded machine.
        bounds = {"silent": (9.5, 20), "trickle": (29.5, 42), "backlog": (4.5, 12)}
        for name, (low, high) in bounds.items():
            self.assertTrue(low < cases[name].seconds < high, "%s took %.1f s" % (name, cases[name].seconds))

        self.assertEqual(cases["endless"].file, CAP)
        self.assertLess(cases["endless"].server.sent, 1 << 30, "the rest was not read")
        self.assertEqual(cases["bomb"].file, CAP)
        self.assertTrue(12 <= cases["trickle"].file <= 15, cases["trickle"].file)  # a byte every 2 s for 30 s
        self.assertIsNone(cases["silent"].file)
        for name in () if thread_sanitized() else ("endless", "bomb"):
            grown = cases[name].after_kib - cases[name].before_kib
            # The body, its decoding and what the allocator keeps: a few times the cap, not
            # the gigabytes the servers offer.
            self.assertLess(grown, 5 * CAP // 1024, "%s: resident memory grew by %d KiB" % (name, grown))
            print("%s: resident high-water mark grew by %d MiB" % (name, grown // 1024))


if __name__ == "__main__":
    unittest.main()
