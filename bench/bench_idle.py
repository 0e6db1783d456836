#!/usr/bin/env python3
"""Measures the CPU that an idle headless tavik uses: starts the installed program from a
copy of its directory, waits for start-up, then reads the process's CPU time over a period.
With --speech it first switches speaking aloud on and has a character say something (the
speech engine then stays open, connected to the session's sound server).

    python3 bench/bench_idle.py PROGRAM_DIR [SECONDS] [--speech]
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from headless import Headless  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    args = [a for a in sys.argv[1:] if a != "--speech"]
    speech = len(args) < len(sys.argv) - 1
    seconds = float(args[1]) if len(args) > 1 else 30.0
    tavik = Headless(args[0])
    try:
        pid = tavik.proc.pid
        if speech:
            tavik.send("speech 1")
            tavik.send("say 'Hello there.'")
            time.sleep(5)  # said, and the engine idle again
        before, t0 = cpu_seconds(pid), time.monotonic()
        time.sleep(seconds)  # the period measured
        used, elapsed = cpu_seconds(pid) - before, time.monotonic() - t0
        with open("/proc/%d/status" % pid) as f:
            rss = [x for x in f if x.startswith("VmRSS")][0].split()[1]
        print("idle CPU%s over %.0f s: %.3f %% of a core (%.3f s CPU); RSS %s kB"
              % (" (speech on, after speaking)" if speech else "", elapsed, 100.0 * used / elapsed, used, rss))
    finally:
        tavik.stop()


if __name__ == "__main__":
    main()
