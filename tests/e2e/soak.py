#!/usr/bin/env python3
"""Soak: an installed headless tavik driven for a long time the way its users and peer
programs drive it, one command a second on average: say scripts with escapes, texture and
texture-set changes, animation pipelines, settings over TIPC, and SSTP requests on loopback
when the program has an SSTP server. Resident memory is taken after the first minute (or
the warm-up given) and at the end, with the open descriptors and threads, each time with
the program brought to rest first (animations disarmed, speech stopped).

    tests/e2e/soak.py STAGE [--minutes M] [--warmup SECONDS] [--seed S]

Prints the figures and exits non-zero when the memory at the end is more than 2 MB above
the warm-up figure, or it holds more descriptors or threads, or a TIPC answer was wrong."""

import argparse
import ctypes
import os
import random
import socket
import sys
import time

from headless import Headless

MEMORY_GROWTH_KB = 2048
EMOTION_SHOW_SECONDS = 2  # an emotion overlay hides itself after this, on a one-shot timer
PIPELINES = 16  # animation pipelines
REST_ANIMATION = "soak_rest.txt"  # an animation that disarms its pipeline
SSTP_PORT = 0  # 0: a free loopback port chosen at start


def status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return {"rss_kb": int(fields["VmRSS"].split()[0]), "threads": int(fields["Threads"]),
            "fds": len(os.listdir("/proc/%d/fd" % pid))}


def resident(pid, seconds=2.0):
    """The program's lasting threads and descriptors: the counts seen most often over a few
    seconds (threads come and go while it works, and even when idle one may end and start
    again), with the memory at the end of them."""
    samples = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        samples.append(status(pid))
        time.sleep(0.1)  # the sampling's pace
    def usual(key):
        counts = [x[key] for x in samples]
        return max(set(counts), key=lambda c: (counts.count(c), -c))
    return {"rss_kb": samples[-1]["rss_kb"], "threads": usual("threads"), "fds": usual("fds")}


class Driver:
    def __init__(self, tavik, rng):
        self.tavik = tavik
        self.rng = rng
        os.environ["XDG_RUNTIME_DIR"] = tavik.runtime
        self.tipc = ctypes.CDLL(os.path.join(tavik.prog, "libtipc.so"))
        self.tipc.Send.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
        if self.tipc.Connect(b"soak") != 0:
            raise RuntimeError("cannot connect to tavik over TIPC")
        self.answer = ctypes.create_string_buffer(4097)
        self.sstp_port = tavik.start_sstp()
        self.counts = {"commands": 0, "tipc": 0, "tipc wrong": 0, "sstp": 0, "sstp refused": 0}
        self.serial = 0

    def command(self, line):
        self.tavik.proc.stdin.write(line.encode("cp932") + b"\n")
        self.tavik.proc.stdin.flush()

    def tipc_round(self):
        self.serial += 1
        value = "soak-%d" % self.serial
        ok = self.tipc.Send(("sv_sstpsender " + value).encode(), self.answer, len(self.answer)) == 0
        ok = ok and self.tipc.Send(b"sv_sstpsender", self.answer, len(self.answer)) == 0
        self.counts["tipc"] += 2
        if not ok or self.answer.value.decode() != value:
            self.counts["tipc wrong"] += 1

    def sstp_round(self):
        request = b"SEND SSTP/2.0\r\nSender: soak\r\nScript: hello <w,100>from the soak\r\n\r\n"
        self.counts["sstp"] += 1
        try:
            with socket.create_connection(("127.0.0.1", self.sstp_port), timeout=10) as s:
                s.sendall(request)
                while s.recv(4096):
                    pass
        except OSError:
            self.counts["sstp refused"] += 1

    def actions(self):
        r = self.rng
        return [
            lambda: self.command('say "Hello <w,%d>there<n>%s<c,1>and you<c,0><e,joy>"' % (r.randint(0, 300), "x" * r.randint(0, 40))),
            lambda: self.command("settexture 0 %d %s" % (r.randint(0, 1), r.choice(["normal", "smile", "surprised", "blink"]))),
            lambda: self.command("changetextureset default default default"),
            lambda: self.command("registeranimation 0 resource/texture/default/blink_tavi.txt"),
            lambda: self.command("unregisteranimation 1"),
            lambda: self.command("break"),
            lambda: self.command("home"),
            self.tipc_round,
            self.sstp_round,
        ]

    def step(self):
        """One action, chosen at random."""
        self.rng.choice(self.actions())()
        self.counts["commands"] += 1

    def each_once(self):
        """Every action once, so that what the program makes on first use (a thread, a
        cache) is there before the warm-up figures."""
        for action in self.actions():
            action()
            self.counts["commands"] += 1

    def quiet(self):
        """Brings the program to the same rest before each measurement. The thread of a
        one-shot timer is there or not by the moment: an emotion overlay's hide, and the
        wake-up before an armed animation pipeline is next due on a form that shows its base
        texture (cleared pipelines stay armed; texture changes decide the rest). So every
        pipeline is disarmed (registered from a file with no interval), speech stopped, and
        the overlays' hide timers run out."""
        with open(os.path.join(self.tavik.prog, REST_ANIMATION), "w") as f:
            f.write("interval,0\r\n")
        for pipeline in range(PIPELINES):
            self.command("registeranimation %d %s" % (pipeline, REST_ANIMATION))
        self.command("break")
        time.sleep(EMOTION_SHOW_SECONDS + 1)  # the overlays' hide timers run out: nothing outside shows it

    def close(self):
        self.tipc.Disconnect()


def soak(stage, seconds, warmup, seed, check_memory=True):
    rng = random.Random(seed)
    tavik = Headless(stage, settle=0)  # measured only after the warm-up
    try:
        driver = Driver(tavik, rng)
        driver.each_once()
        start = time.monotonic()
        first = None
        while time.monotonic() - start < seconds:
            driver.step()
            time.sleep(rng.uniform(0, 2))  # one a second on average
            if first is None and time.monotonic() - start >= warmup:
                driver.quiet()
                first = resident(tavik.proc.pid)
        # The last speech, answers and the threads they started settle (at most ten seconds).
        driver.quiet()
        for _ in range(5):
            last = resident(tavik.proc.pid)
            if first is None or (last["threads"] <= first["threads"] and last["fds"] <= first["fds"]):
                break
        driver.close()
        alive = tavik.proc.poll() is None
    finally:
        tavik.stop()
    first = first or last
    result = dict(driver.counts)
    result.update({"seconds": int(seconds), "rss after warm-up kB": first["rss_kb"], "rss at end kB": last["rss_kb"],
                   "fds": "%d -> %d" % (first["fds"], last["fds"]),
                   "threads": "%d -> %d" % (first["threads"], last["threads"]), "alive": alive})
    problems = []
    if not alive:
        problems.append("tavik ended")
    if check_memory and last["rss_kb"] - first["rss_kb"] > MEMORY_GROWTH_KB:
        problems.append("memory grew by %d kB" % (last["rss_kb"] - first["rss_kb"]))
    # Short-lived threads come and go; more lasting ones or descriptors at the end are a leak.
    if last["fds"] > first["fds"] or last["threads"] > first["threads"]:
        problems.append("more descriptors or threads than after the warm-up")
    if driver.counts["tipc wrong"]:
        problems.append("wrong TIPC answers")
    return result, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("stage")
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--warmup", type=float, default=60)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    result, problems = soak(os.path.abspath(args.stage), args.minutes * 60, args.warmup, args.seed)
    print("seed %d: " % args.seed + ", ".join("%s %s" % (k, v) for k, v in result.items()))
    for problem in problems:
        print("FAILED: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
