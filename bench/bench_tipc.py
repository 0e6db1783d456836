#!/usr/bin/env python3
"""Round-trip time of Send on an idle headless tavik: starts the installed program from a
copy of its directory (own runtime folder, no display), loads its libtipc.so with ctypes,
sends one command after another and prints the median, 99th percentile and maximum.

    python3 bench/bench_tipc.py PROGRAM_DIR [SENDS] [COMMAND]

One command runs per 50 ms tick. Sends are spaced by a random pause of 0-50 ms, so that
they arrive at random moments of the tick: a median near 25 ms and a maximum near 50 ms
is what an idle tavik should give. Back to back (the second figure) every send arrives
just after the tick that answered the one before and waits nearly a whole tick.
"""

import ctypes
import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from headless import Headless  # noqa: E402


def main():
    stage = sys.argv[1]
    sends = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    command = (sys.argv[3] if len(sys.argv) > 3 else "sc_version").encode("cp932")
    tavik = Headless(stage)
    try:
        run, prog = tavik.runtime, tavik.prog
        os.environ["XDG_RUNTIME_DIR"] = run
        lib = ctypes.CDLL(os.path.join(prog, "libtipc.so"))
        lib.Send.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
        if lib.Connect(b"bench") != 0:
            sys.exit("cannot connect to tavik")
        buffer = ctypes.create_string_buffer(4097)
        print("sends %d  command %r" % (sends, command.decode("cp932")))
        for label, pause in (("random pauses", 0.05), ("back to back", 0.0)):
            times = []
            for _ in range(sends):
                time.sleep(random.uniform(0, pause))  # pauses between sends: what is measured
                start = time.perf_counter()
                if lib.Send(command, buffer, len(buffer)) != 0:
                    sys.exit("Send failed")
                times.append((time.perf_counter() - start) * 1000.0)
            times.sort()
            p99 = times[min(len(times) - 1, int(round(0.99 * (len(times) - 1))))]
            print("%-14s median %.1f ms  p99 %.1f ms  max %.1f ms  min %.1f ms  (reply %r)"
                  % (label, statistics.median(times), p99, times[-1], times[0], buffer.value.decode("cp932")))
        lib.Disconnect()
    finally:
        tavik.stop()


if __name__ == "__main__":
    main()
