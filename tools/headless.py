"""Starts an installed tavik for the benchmarks: a copy of the program directory with its
own runtime folder and no display, its output drained so that it never blocks."""

import os
import shutil
import subprocess
import tempfile
import threading
import time


class Headless:
    def __init__(self, stage):
        self.root = tempfile.mkdtemp(prefix="tavik-bench-")
        self.prog = os.path.join(self.root, "prog")
        shutil.copytree(stage, self.prog, symlinks=True)
        self.runtime = os.path.join(self.root, "run")
        os.mkdir(self.runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["XDG_RUNTIME_DIR"] = self.runtime
        self.proc = subprocess.Popen([os.path.join(self.prog, "tavik")], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        for line in self.proc.stdout:
            if line.rstrip(b"\n") == b" -> Tavik By.":
                break
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()
        time.sleep(2)  # let start-up settle

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.flush()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        shutil.rmtree(self.root, ignore_errors=True)
