#!/usr/bin/env python3
"""Measures the CPU that an idle headless tavik uses: starts the installed program from a
copy of its directory, waits for start-up, then reads the process's CPU time over a period.

    python3 tools/bench_idle.py PROGRAM_DIR [SECONDS]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    stage = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    root = tempfile.mkdtemp(prefix="tavik-bench-")
    try:
        prog = os.path.join(root, "prog")
        shutil.copytree(stage, prog, symlinks=True)
        run = os.path.join(root, "run")
        os.mkdir(run, 0o700)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["XDG_RUNTIME_DIR"] = run
        proc = subprocess.Popen([os.path.join(prog, "tavik")], env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        for line in proc.stdout:
            if line.rstrip(b"\n") == b" -> Tavik By.":
                break
        time.sleep(2)  # let start-up settle
        before, t0 = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(seconds)
        used, elapsed = cpu_seconds(proc.pid) - before, time.monotonic() - t0
        with open("/proc/%d/status" % proc.pid) as f:
            rss = [x for x in f if x.startswith("VmRSS")][0].split()[1]
        proc.stdin.write(b"quit\n")
        proc.stdin.flush()
        proc.wait(timeout=30)
        print("idle CPU over %.0f s: %.3f %% of a core (%.3f s CPU); RSS %s kB"
              % (elapsed, 100.0 * used / elapsed, used, rss))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
