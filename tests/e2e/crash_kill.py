#!/usr/bin/env python3
"""Kills an installed tavik with SIGKILL at random moments while it changes its settings and
quits (saving them), round after round in one program directory, and checks after every
round that profile/System.txt is either the file from before the round or the whole new
one: never empty, cut short or a mixture of the two.

    tests/e2e/crash_kill.py STAGE [--rounds N] [--seed S]

STAGE is an installed program directory (cmake --install build --prefix STAGE). Prints one
line of counts and exits non-zero at the first round that breaks the rule (its file is
kept and named)."""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PROFILE = os.path.join("profile", "System.txt")
# Set in this order each round; the file holds them sorted, so a file that is new at its
# start and old at its end (or the other way round) shows.
MARKERS = ("sv_sstpsender", "sv_proxyhost", "sv_scriptorautohidetime")
STORED_AS = {"sv_scriptorautohidetime": "sv_scriptorclosetime"}
FILLER = 24  # commands between the markers: the kill lands at every stage of the run


def parse(data, prefix=b"sv_"):
    """The entries of a whole profile file, or None when it is not one."""
    if not data or not data.endswith(b"\r\n"):
        return None
    entries = {}
    for line in data[:-2].split(b"\r\n"):
        key, sep, value = line.partition(b",")
        if not sep or not key.startswith(prefix):
            return None
        entries[key.decode("cp932")] = value.decode("cp932")
    return entries


def commands(round_no):
    lines = ["%s r%d" % (MARKERS[0], round_no)]
    lines += ["sc_version"] * (FILLER // 2)
    lines.append("%s r%d" % (MARKERS[1], round_no))
    lines += ["sc_version"] * (FILLER // 2)
    lines.append("%s %d" % (MARKERS[2], 1000 + round_no))
    lines.append("quit")
    return ("\n".join(lines) + "\n").encode()


def is_new(entries, old_entries, round_no):
    if entries is None:
        return False
    want = {STORED_AS.get(MARKERS[0], MARKERS[0]): "r%d" % round_no,
            STORED_AS.get(MARKERS[1], MARKERS[1]): "r%d" % round_no,
            STORED_AS[MARKERS[2]]: "%d" % (1000 + round_no)}
    if any(entries.get(k) != v for k, v in want.items()):
        return False
    # Nothing lost: every key the old file had is still there.
    return old_entries is None or set(old_entries) <= set(entries)


class Program:
    def __init__(self, stage):
        self.root = tempfile.mkdtemp(prefix="tavik-crash-")
        self.dir = os.path.join(self.root, "prog")
        shutil.copytree(stage, self.dir, symlinks=True)
        if os.path.exists(os.path.join(self.dir, "autoexec.txt")):
            os.remove(os.path.join(self.dir, "autoexec.txt"))
        runtime = os.path.join(self.root, "run")
        os.mkdir(runtime, 0o700)
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env["XDG_RUNTIME_DIR"] = runtime

    def read_profile(self):
        try:
            with open(os.path.join(self.dir, PROFILE), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def run(self, stdin, kill_after=None):
        """Runs tavik with stdin; kills it after kill_after seconds unless it ended first.
        Returns (seconds it ran, True when it was killed)."""
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(self.dir, "tavik")], cwd=self.root, env=self.env,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proc.stdin.write(stdin)
        proc.stdin.close()
        killed = False
        if kill_after is not None:
            try:
                proc.wait(timeout=kill_after)
            except subprocess.TimeoutExpired:
                proc.send_signal(signal.SIGKILL)
                killed = True
        proc.wait(timeout=60)
        return time.monotonic() - start, killed

    def broken_window_profiles(self):
        """The other profile files (windows, console) that are not whole files."""
        broken = []
        for name in os.listdir(os.path.join(self.dir, "profile")):
            if name.endswith(".txt") and name != "System.txt":
                with open(os.path.join(self.dir, "profile", name), "rb") as f:
                    if parse(f.read(), prefix=b"") is None:
                        broken.append(name)
        return broken

    def stray_files(self):
        return sorted(n for n in os.listdir(os.path.join(self.dir, "profile")) if n.endswith("~"))

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def run(stage, rounds, seed, keep_failure=True):
    """The crash test; returns a dict of counts (failures included)."""
    rng = random.Random(seed)
    program = Program(stage)
    counts = {"rounds": 0, "killed": 0, "old": 0, "new": 0, "failures": 0, "stray temporary files": 0}
    try:
        # A clean first round gives the old file of round 1 and the time a round takes.
        durations = [program.run(commands(0))[0] for _ in range(3)]
        # Where the kills change from leaving the old file to leaving the new one: the
        # moment of the save, followed round by round.
        boundary = 0.9 * min(durations)
        for round_no in range(1, rounds + 1):
            if rng.random() < 0.2:
                delay = rng.uniform(0, 1.05 * max(durations[-9:]))  # anywhere in the run
            else:
                delay = max(0.0, rng.gauss(boundary, 0.0005))
            old = program.read_profile()
            old_entries = parse(old)
            took, killed = program.run(commands(round_no), kill_after=delay)
            if not killed:
                durations.append(took)
            now = program.read_profile()
            counts["rounds"] += 1
            counts["killed"] += killed
            broken = program.broken_window_profiles()
            if now == old and not broken:
                counts["old"] += 1
                if killed:
                    boundary += 0.0002
            elif is_new(parse(now), old_entries, round_no) and not broken:
                counts["new"] += 1
                boundary = max(0.0, boundary - 0.0002)
            else:
                counts["failures"] += 1
                where = os.path.join(program.root, "failed-round-%d" % round_no)
                with open(where, "wb") as f:
                    f.write(now or b"")
                counts["first failure"] = "round %d (killed after %.1f ms): %s %s" % (
                    round_no, delay * 1000, where, " ".join(broken))
                break
        counts["stray temporary files"] = len(program.stray_files())
    finally:
        if not (keep_failure and counts["failures"]):
            program.cleanup()
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("stage")
    parser.add_argument("--rounds", type=int, default=500)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    counts = run(os.path.abspath(args.stage), args.rounds, args.seed)
    print("seed %d: " % args.seed + ", ".join("%s %s" % (k, v) for k, v in counts.items()))
    return 1 if counts["failures"] else 0


if __name__ == "__main__":
    sys.exit(main())
