#!/usr/bin/env python3
"""Floods a headless tavik's SSTP server on loopback: many clients at once, each request on a
new connection, while a TIPC client asks for sc_version now and then. Prints how many
answers were 200, the new Access.log lines, the TIPC round trips during the flood, the
growth of tavik's resident memory and the script shown last.

    python3 tests/e2e/sstp_flood.py PROGRAM_DIR [CLIENTS] [REQUESTS]

Defaults: 50 clients, 10 000 requests in all. The tests run a smaller flood with the same
functions (flood, Probe).
"""

import ctypes
import os
import socket
import sys
import threading
import time

OK = b"SSTP/2.0 200 OK\r\n\r\n"


def request(port, script, host="127.0.0.1", timeout=30):
    """One request on a new connection; returns the answer."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(b"SEND SSTP/2.0\r\nSender: flood\r\nScript: " + script + b"\r\n\r\n")
        answer = b""
        while True:
            chunk = s.recv(64)
            if not chunk:
                return answer
            answer += chunk


def flood(port, clients, requests, deadline_s=600):
    """Sends `requests` requests from `clients` threads at once (scripts "c<client>-<n>");
    returns the number of answers that were exactly 200 and the list of failures."""
    per = [requests // clients + (1 if c < requests % clients else 0) for c in range(clients)]
    good = [0] * clients
    failures = []
    end = time.monotonic() + deadline_s
    start = threading.Barrier(clients)

    def client(c):
        start.wait()
        for n in range(per[c]):
            if time.monotonic() > end:
                failures.append("deadline")
                return
            try:
                answer = request(port, b"c%d-%d" % (c, n))
            except OSError as e:
                failures.append(repr(e))
                continue
            if answer == OK:
                good[c] += 1
            else:
                failures.append(answer)
    threads = [threading.Thread(target=client, args=(c,)) for c in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(good), failures


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Probe:
    """Sends sc_version over TIPC every `interval` seconds on a thread of its own and keeps
    the round-trip times in milliseconds, until stop()."""

    def __init__(self, program_dir, runtime, interval=0.2):
        os.environ["XDG_RUNTIME_DIR"] = runtime
        self.lib = ctypes.CDLL(os.path.join(program_dir, "libtipc.so"))
        self.lib.Send.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
        if self.lib.Connect(b"flood probe") != 0:
            raise RuntimeError("cannot connect to tavik over TIPC")
        self.times, self.answers = [], []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(interval,))
        self._thread.start()

    def _run(self, interval):
        # The first at once: a short flood may be over before the first interval is.
        buffer = ctypes.create_string_buffer(64)
        while True:
            start = time.perf_counter()
            ok = self.lib.Send(b"sc_version", buffer, len(buffer))
            self.times.append((time.perf_counter() - start) * 1000.0)
            self.answers.append(buffer.value if ok == 0 else None)
            if self._stop.wait(interval):
                break

    def stop(self):
        self._stop.set()
        self._thread.join()
        self.lib.Disconnect()


def main():
    from headless import Headless
    from tavik_env import read_file, wait_until

    stage = sys.argv[1]
    clients = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    requests = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    tavik = Headless(stage, settle=0)  # measured after a request of its own
    try:
        port = tavik.start_sstp()
        access = os.path.join(tavik.prog, "log", "Access.log")
        logged = lambda: read_file(access).count(b"\r\n")
        request(port, b"warm-up")
        wait_until(lambda: logged() >= 1, "the warm-up request in Access.log")
        lines_before = logged()
        rss_before = resident_kb(tavik.proc.pid)
        probe = Probe(tavik.prog, tavik.runtime)
        started = time.monotonic()
        good, failures = flood(port, clients, requests)
        seconds = time.monotonic() - started
        probe.stop()
        rss_after = resident_kb(tavik.proc.pid)
        request(port, b"the-last")
        console = os.path.join(tavik.prog, "log", "Console.txt")
        # Each answered request's line goes to Access.log after its answer; the figures below
        # tell what did not come.
        try:
            wait_until(lambda: b"\r\nsay the-last\r\n" in read_file(console) and logged() - lines_before > good,
                       "the last script spoken and every line logged")
        except AssertionError:
            pass
        lines = logged() - lines_before
        log = read_file(console).split(b"\r\n")
        said = [x for x in log if x.startswith(b"say c") or x == b"say the-last"]
        times = sorted(probe.times)
        print("clients %d  requests %d  in %.1f s (%.0f per second)" % (clients, requests, seconds, requests / seconds))
        print("answered 200: %d  failures: %d %r" % (good, len(failures), failures[:3]))
        print("new Access.log lines: %d (one more for the last request)" % lines)
        print("TIPC sc_version during the flood: %d sends, median %.1f ms, max %.1f ms, answers %r"
              % (len(times), times[len(times) // 2] if times else 0, times[-1] if times else 0,
                 sorted(set(probe.answers))))
        print("resident memory: %d kB before, %d kB after (+%d kB)" % (rss_before, rss_after, rss_after - rss_before))
        print("spoken: %d of %d flood scripts and the last; last: %r" % (len(said), requests, said[-1] if said else None))
    finally:
        tavik.stop()


if __name__ == "__main__":
    main()
