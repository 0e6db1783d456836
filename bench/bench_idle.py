#!/usr/bin/env python3
"""Measures the CPU that an idle tavik uses: starts the installed program from a copy of its
directory, waits for start-up, then reads the process's CPU time over a period.

    python3 bench/bench_idle.py PROGRAM_DIR [SECONDS] [--desktop | --screen-reader | --speech]

Headless by default. --desktop runs it through the x11 backend on a private X desktop (Xvfb
and openbox); --screen-reader the same with the desktop's AT-SPI stack on (its accessibility
bus, ScreenReaderEnabled set) and a screen reader's client listening for events, so that the
toolkit's accessibility bridge runs. On a desktop the measuring starts once the greeting of
the shipped autoexec.txt has played and its balloons have hidden themselves. --speech
(headless) first switches speaking aloud on and has a character say something: the speech
engine then stays open, connected to the session's sound server.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from headless import Headless  # noqa: E402

DESKTOP_SETTLE = 15  # seconds: the greeting plays for about 6, its balloons hide 8 after


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(pid, seconds):
    before, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)  # the period measured
    used, elapsed = cpu_seconds(pid) - before, time.monotonic() - t0
    with open("/proc/%d/status" % pid) as f:
        rss = [x for x in f if x.startswith("VmRSS")][0].split()[1]
    return used, elapsed, rss


def on_desktop(stage, seconds, screen_reader):
    os.environ["TAVIK_STAGE"] = os.path.abspath(stage)
    from tavik_env import ProgramDir
    from test_x11_screen_reader import AccessibleDesktop, Listener
    from xsession import Desktop, XSession

    x = AccessibleDesktop().start() if screen_reader else XSession().start()
    program = ProgramDir(keep_autoexec=True)
    listener = tavik = None
    try:
        if screen_reader:
            x.set_status("ScreenReaderEnabled", True)
            listener = Listener(x)
        tavik = Desktop(x, program).start()
        if screen_reader:
            x.wait_until(lambda: x.accessible_tree("tavik"), "tavik on the accessibility bus")
        time.sleep(DESKTOP_SETTLE)
        return measure(tavik.proc.pid, seconds)
    finally:
        if tavik:
            tavik.quit()
            tavik.kill()
        if listener:
            listener.close()
        program.cleanup()
        x.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program_dir")
    parser.add_argument("seconds", nargs="?", type=float, default=30.0)
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--desktop", action="store_true")
    mode.add_argument("--screen-reader", action="store_true")
    mode.add_argument("--speech", action="store_true")
    args = parser.parse_args()
    if args.desktop or args.screen_reader:
        used, elapsed, rss = on_desktop(args.program_dir, args.seconds, args.screen_reader)
    else:
        tavik = Headless(args.program_dir)
        try:
            if args.speech:
                tavik.send("speech 1")
                tavik.send("say 'Hello there.'")
                time.sleep(5)  # said, and the engine idle again
            used, elapsed, rss = measure(tavik.proc.pid, args.seconds)
        finally:
            tavik.stop()
    print("idle CPU%s over %.0f s: %.3f %% of a core (%.3f s CPU); RSS %s kB"
          % (" (speech on, after speaking)" if args.speech else "", elapsed, 100.0 * used / elapsed, used, rss))


if __name__ == "__main__":
    main()
