"""A flood of SSTP clients at once against an installed tavik: every connection answered,
one Access.log line each, TIPC still answered, memory flat, the last script the one shown.
The full-sized flood (50 clients, 10 000 requests) is sstp_flood.py."""

import os
import subprocess
import sys
import unittest

import tipc_lib  # first: with a sanitizer build it runs this test again with the runtime preloaded
from tavik_env import STAGE, ProgramDir

import sstp_flood
from sstp_peer import free_port

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(os.environ.get("TAVIK_SOURCE", os.path.join(HERE, "..", "..")), "bench")

CLIENTS = int(os.environ.get("TAVIK_SSTP_CLIENTS", "20"))
REQUESTS = int(os.environ.get("TAVIK_SSTP_REQUESTS", "2000"))


class Flood(unittest.TestCase):
    def test_many_clients_at_once(self):
        prog = ProgramDir()
        self.addCleanup(prog.cleanup)
        tavik = prog.start()
        self.addCleanup(tavik.kill)
        tavik.started()
        port = free_port()
        tavik.run("sv_sstpserverport %d" % port)
        tavik.run("restart", " -> Begining Listen port %d (SSTP)." % port)
        tavik.run("sc_version", " -> sc_version is '8'")
        self.assertEqual(sstp_flood.request(port, b"first"), sstp_flood.OK)
        tavik.wait_for(" -> Ghost Leader : flood")
        rss_before = sstp_flood.resident_kb(tavik.proc.pid)
        logged = prog.read("log/Access.log").count(b"\r\n")

        saved = os.environ.get("XDG_RUNTIME_DIR")
        probe = sstp_flood.Probe(prog.dir, prog.runtime, interval=0.1)
        try:
            good, failures = sstp_flood.flood(port, CLIENTS, REQUESTS)
        finally:
            probe.stop()
            os.environ["XDG_RUNTIME_DIR"] = saved or ""
        rss_after = sstp_flood.resident_kb(tavik.proc.pid)

        self.assertEqual((good, failures[:3]), (REQUESTS, []))
        self.assertEqual(prog.read("log/Access.log").count(b"\r\n") - logged, REQUESTS)
        self.assertTrue(probe.answers, "no TIPC probe was sent during the flood")
        self.assertEqual(set(probe.answers), {b"8"}, "TIPC went unanswered during the flood")
        self.assertLess(max(probe.times), 5000, "TIPC starved by the flood")
        if not tipc_lib.sanitizer_runtime():  # the sanitizer keeps freed memory in quarantine
            self.assertLess(rss_after - rss_before, 10 * 1024, "resident memory grew by %d kB" % (rss_after - rss_before))

        # After the flood the newest script is the one spoken last.
        self.assertEqual(sstp_flood.request(port, b"the-last"), sstp_flood.OK)
        tavik.wait_for("say the-last")
        tavik.run("sc_version", " -> sc_version is '8'")
        said = [x for x in tavik.lines if x.startswith(b"say ")]
        self.assertEqual(said[-1], b"say the-last")
        self.assertEqual(tavik.quit(), 0)


class Tools(unittest.TestCase):
    """Short runs of the flood and of the benchmark against nginx, so that they keep working."""

    def run_tool(self, folder, *argv):
        env = dict(os.environ)
        runtime = tipc_lib.sanitizer_runtime()
        if runtime:  # the tools load libtipc.so too
            env.update(LD_PRELOAD=runtime, ASAN_OPTIONS="detect_leaks=0")
        out = subprocess.run([sys.executable, os.path.join(folder, argv[0])] + list(argv[1:]), capture_output=True,
                             env=env, timeout=240)
        self.assertEqual(out.returncode, 0, out.stderr.decode(errors="replace"))
        return out.stdout.decode()

    def test_flood(self):
        out = self.run_tool(HERE, "sstp_flood.py", STAGE, "5", "200")
        self.assertIn("answered 200: 200  failures: 0 []", out)
        self.assertIn("new Access.log lines: 201", out)

    def test_benchmark_against_nginx(self):
        out = self.run_tool(BENCH, "bench_sstp.py", STAGE, os.environ["TAVIK_BUILD"], "200", "1")
        self.assertRegex(out, r"ratio tavik/nginx \d+\.\d\d")


if __name__ == "__main__":
    unittest.main()
