"""Starts an installed tavik for the benchmarks: a copy of the program directory with its
own runtime folder and no display, its output drained so that it never blocks (and, on
request, each line handed over with the time it was read)."""

import os
import queue
import shutil
import socket
import subprocess
import tempfile
import threading
import time


def free_port():
    """A loopback port that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on port %d" % port)


class Headless:
    def __init__(self, stage, keep_lines=False, settle=2.0):
        """settle: seconds of rest after start-up, for a benchmark that measures from then."""
        self.root = tempfile.mkdtemp(prefix="tavik-bench-")
        self.prog = os.path.join(self.root, "prog")
        shutil.copytree(stage, self.prog, symlinks=True)
        self.runtime = os.path.join(self.root, "run")
        os.mkdir(self.runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["XDG_RUNTIME_DIR"] = self.runtime
        self.proc = subprocess.Popen([os.path.join(self.prog, "tavik")], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._read_until(b" -> Tavik By.")
        # Started once the main loop runs a command.
        self.send("sc_version")
        self._read_until(b" -> sc_version is '8'")
        self.lines = queue.Queue() if keep_lines else None
        threading.Thread(target=self._drain, daemon=True).start()
        time.sleep(settle)  # a rest, not a wait for something

    def _read_until(self, wanted):
        for line in self.proc.stdout:
            if line.rstrip(b"\n") == wanted:
                return
        raise RuntimeError("tavik ended before %r" % wanted)

    def _drain(self):
        for line in self.proc.stdout:
            if self.lines is not None:
                self.lines.put((time.perf_counter(), line.rstrip(b"\n")))

    def send(self, line):
        self.proc.stdin.write(line.encode("cp932") + b"\n")
        self.proc.stdin.flush()

    def start_sstp(self):
        """Starts the SSTP server on a free loopback port, waits until it listens and
        returns the port."""
        port = free_port()
        self.send("sv_sstpserverport %d" % port)
        self.send("restart")
        wait_listening(port)
        return port

    def wait_line(self, wanted, timeout=120):
        """The time at which the next line equal to wanted was read (keep_lines only)."""
        deadline = time.monotonic() + timeout
        while True:
            at, line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            if line == wanted:
                return at

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.flush()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        shutil.rmtree(self.root, ignore_errors=True)
