#!/usr/bin/env python3
"""Memory of the master-script queue: a headless tavik reloads master lists served by
nginx on loopback and the resident memory is read from /proc after each step: the
high-water mark (VmHWM) after the reload, the resident size (VmRSS) once the queue is
filled and again after it is emptied (a reload of a one-line list replaces it). The
goal is a high-water mark of at most 2 x the list + 30 MB for every list the 64 MiB cap
admits. A fresh program for each list, so that each high-water mark is its own.

    python3 bench/bench_master_list.py PROGRAM_DIR

Lists: 64 MiB of nothing but line feeds; a realistic list of 1.5 M entries (about 53 MB:
an ID, an author and a say script of 20 to 50 bytes with an escape or two); 64 MiB of the
shortest entries ("1\\ta\\tb", past the queue's bound); 64 MiB of malformed lines.
"""

import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from http_servers import Nginx  # noqa: E402
from headless import Headless  # noqa: E402

CAP = 64 << 20
MB = 1000 * 1000


def status(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def realistic(count):
    rng = random.Random(21)
    words = ["hello", "today", "the", "weather", "is", "fine", "\\n", "\\w8", "\\s[1]", "tavik", "good", "night"]
    lines = []
    for i in range(count):
        script = ""
        while len(script) < rng.randint(8, 22):
            script += rng.choice(words) + " "
        lines.append("%d\tauthor%d\t%s\\e" % (1000000 + i, rng.randint(0, 99), script))
    return ("\n".join(lines) + "\n").encode()


def main():
    stage = sys.argv[1]
    nginx = Nginx()
    lists = {
        "line feeds": b"\n" * CAP,
        "1.5 M entries": realistic(1500000),
        "shortest entries": (b"1\ta\tb\n" * (CAP // 6 + 1))[:CAP],
        "malformed lines": (b"1\ta\n" * (CAP // 4))[:CAP],
    }
    nginx.put("small", b"1\ta\tb\n")
    try:
        print("%-18s %9s %10s %10s %10s %10s %8s" % ("list", "size MB", "base MB", "HWM MB", "goal MB", "filled MB",
                                                    "emptied"))
        for name, body in lists.items():
            nginx.put("list", body)
            tavik = Headless(stage, keep_lines=True)
            try:
                pid = tavik.proc.pid
                base = status(pid, "VmRSS")
                began = time.perf_counter()
                tavik.send("sv_masterurl " + nginx.url("/list"))
                tavik.send("reload")
                tavik.send("sc_version")
                tavik.wait_line(b" -> sc_version is '8'")
                took = time.perf_counter() - began
                hwm = status(pid, "VmHWM")
                filled = status(pid, "VmRSS")
                tavik.send("sv_masterurl " + nginx.url("/small"))
                tavik.send("reload")
                tavik.send("sc_version")
                tavik.wait_line(b" -> sc_version is '8'")
                emptied = status(pid, "VmRSS")
            finally:
                tavik.stop()
            goal = 2 * len(body) + 30 * MB
            print("%-18s %9.1f %10.1f %10.1f %10.1f %10.1f %8.1f  %s, reload %.2f s" % (
                name, len(body) / MB, base / MB, hwm / MB, goal / MB, filled / MB, emptied / MB,
                "ok" if hwm <= goal else "OVER", took))
    finally:
        nginx.stop()


if __name__ == "__main__":
    main()
