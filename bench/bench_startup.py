#!/usr/bin/env python3
"""Start-up time and memory of the desktop program against two plain Qt programs, measured
side by side on one private X desktop (Xvfb + openbox), the programs started in turn:

- tavik: the installed program with its default characters (a fresh copy of the program
  directory for every start);
- one window: a bare Qt program, one frameless 400 x 400 window and a 20 ms timer;
- eight windows: a plain Qt program that shows the same eight windows with the same
  pictures, shapes and one line of text in the same font.

For each: median and spread over the starts of the time to the first window mapped, to
the characters mapped (tavik: both texture windows) or all windows mapped (baselines),
resident and private dirty memory SAMPLE seconds after the start, and the CPU used up to
then. The ratios the start-up goals are set in come last.

    python3 bench/bench_startup.py BUILD_DIR PROGRAM_DIR [--starts N] [--sample S] [--idle S]
                                   [--other OTHER_PROGRAM_DIR]
    python3 bench/bench_startup.py BUILD_DIR PROGRAM_DIR --smoke    # one quick start each

--other adds a second installed program directory (an earlier build, say) to the same
run, started in turn with the others, so that before and after are measured side by side.

BUILD_DIR holds bench/bench_startup_probe and the two baselines; PROGRAM_DIR is an
installed program directory (cmake --install BUILD_DIR --prefix PROGRAM_DIR).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from xsession import XSession  # noqa: E402

TAVIK_CHARACTERS = {"Texture0", "Texture1"}
EIGHT = 8


def run_probe(session, probe, argv, sample_ms, idle_ms, cwd, env_extra):
    env = session.env(**env_extra)
    out = subprocess.run([probe, str(sample_ms), str(idle_ms), "--"] + argv, cwd=cwd, env=env,
                         capture_output=True, text=True, timeout=sample_ms / 1000 + idle_ms / 1000 + 60)
    maps, facts = [], {}
    for line in out.stdout.splitlines():
        parts = line.split()
        if parts and parts[0] == "map":
            maps.append((float(parts[1]), parts[3]))
        elif len(parts) == 2:
            facts[parts[0]] = float(parts[1])
    if out.returncode != 0 or "rss_kb" not in facts:
        raise RuntimeError("%s: probe failed (%d): %s %s" % (argv[0], out.returncode, out.stdout, out.stderr))
    return maps, facts


def tavik_start(session, probe, stage, sample_ms, idle_ms):
    root = tempfile.mkdtemp(prefix="tavik-bench-")
    try:
        prog = os.path.join(root, "prog")
        shutil.copytree(stage, prog, symlinks=True)
        run = os.path.join(root, "run")
        os.mkdir(run, 0o700)
        maps, facts = run_probe(session, probe, [os.path.join(prog, "tavik")], sample_ms, idle_ms, prog,
                                {"XDG_RUNTIME_DIR": run})
    finally:
        shutil.rmtree(root, ignore_errors=True)
    seen, done = set(), None
    for when, name in maps:
        seen.add(name)
        if done is None and TAVIK_CHARACTERS <= seen:
            done = when
    return summarise(maps, done, facts)


def baseline_start(session, probe, argv, count, sample_ms, idle_ms):
    maps, facts = run_probe(session, probe, argv, sample_ms, idle_ms, None, {})
    done = maps[count - 1][0] if len(maps) >= count else None
    return summarise(maps, done, facts)


def summarise(maps, done, facts):
    if not maps or done is None:
        raise RuntimeError("not every window was mapped: %s" % maps)
    result = {"first_ms": maps[0][0], "all_ms": done}
    result["rss_mb"] = facts["rss_kb"] / 1024
    result["dirty_mb"] = facts["private_dirty_kb"] / 1024
    result["cpu_start_ms"] = facts["cpu_start_ms"]
    if "cpu_idle_ms" in facts:
        result["cpu_idle_ms"] = facts["cpu_idle_ms"]
    return result


def spread(values):
    values = sorted(values)
    if len(values) < 4:
        return "%.1f-%.1f" % (values[0], values[-1])
    q = statistics.quantiles(values, n=4)
    return "%.1f-%.1f" % (q[0], q[2])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("program_dir")
    parser.add_argument("--starts", type=int, default=20)
    parser.add_argument("--sample", type=float, default=5.0, help="seconds after the start to read memory")
    parser.add_argument("--idle", type=float, default=0.0, help="seconds of idle CPU measured after that")
    parser.add_argument("--smoke", action="store_true", help="one start each, memory after one second")
    parser.add_argument("--other", help="a second program directory measured in the same run")
    args = parser.parse_args()
    if args.smoke:
        args.starts, args.sample, args.idle = 1, 1.0, 0.0
    bench = os.path.join(os.path.abspath(args.build_dir), "bench")
    probe = os.path.join(bench, "bench_startup_probe")
    stage = os.path.abspath(args.program_dir)
    resource = os.path.join(stage, "resource")
    sample_ms, idle_ms = int(args.sample * 1000), int(args.idle * 1000)

    programs = [
        ("tavik", lambda s: tavik_start(s, probe, stage, sample_ms, idle_ms)),
    ]
    if args.other:
        other = os.path.abspath(args.other)
        programs.append(("tavik other", lambda s: tavik_start(s, probe, other, sample_ms, idle_ms)))
    programs += [
        ("one window", lambda s: baseline_start(s, probe, [os.path.join(bench, "bench_one_window")], 1,
                                                sample_ms, idle_ms)),
        ("eight windows", lambda s: baseline_start(s, probe, [os.path.join(bench, "bench_eight_windows"),
                                                              resource], EIGHT, sample_ms, idle_ms)),
    ]
    results = {name: [] for name, _ in programs}
    session = XSession().start()
    try:
        for round_ in range(args.starts):
            # Turn the order each round so that no program always follows the same one.
            turn = round_ % len(programs)
            for name, start in programs[turn:] + programs[:turn]:
                results[name].append(start(session))
    finally:
        session.stop()

    keys = [("first_ms", "first window ms"), ("all_ms", "all/characters ms"), ("rss_mb", "RSS MB"),
            ("dirty_mb", "private dirty MB"), ("cpu_start_ms", "CPU to sample ms")]
    if idle_ms:
        keys.append(("cpu_idle_ms", "idle CPU ms"))
    print("%d starts each; median (quartiles); memory %.1f s after the start" % (args.starts, args.sample))
    print("%-14s" % "" + "".join("%-24s" % label for _, label in keys))
    med = {}
    for name, _ in programs:
        row = "%-14s" % name
        for key, _ in keys:
            values = [r[key] for r in results[name]]
            med[(name, key)] = statistics.median(values)
            row += "%-24s" % ("%.1f (%s)" % (med[(name, key)], spread(values)))
        print(row)
    if args.other:
        print("tavik / tavik other, characters mapped: %.2f x; private dirty: %.2f x; RSS: %.2f x"
              % (med[("tavik", "all_ms")] / med[("tavik other", "all_ms")],
                 med[("tavik", "dirty_mb")] / med[("tavik other", "dirty_mb")],
                 med[("tavik", "rss_mb")] / med[("tavik other", "rss_mb")]))
    print("tavik characters / eight windows all mapped: %.2f x" % (med[("tavik", "all_ms")] /
                                                                    med[("eight windows", "all_ms")]))
    print("tavik characters / one window mapped:        %.2f x" % (med[("tavik", "all_ms")] /
                                                                    med[("one window", "all_ms")]))
    print("tavik private dirty / eight windows:         %.2f x" % (med[("tavik", "dirty_mb")] /
                                                                    med[("eight windows", "dirty_mb")]))
    print("tavik RSS / one window:                      %.2f x" % (med[("tavik", "rss_mb")] /
                                                                    med[("one window", "rss_mb")]))
    if idle_ms:
        for name, _ in programs:
            print("idle CPU %-14s %.3f %% of a core" % (name, 100.0 * med[(name, "cpu_idle_ms")] / idle_ms))


if __name__ == "__main__":
    main()
