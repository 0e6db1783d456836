"""The 64-bit tavik.exe on a desktop under Wine (the X server with its window manager that
tools/test-windows.sh starts), as a user runs it: its start-up lines byte for byte as the
Linux program writes them, TIPC round trips from the 64-bit and the 32-bit C client,
sendsstp to its own SSTP port, and the default character with its balloon on the screen."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from wine_program import STAGE, WAIT, Program, read_log

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from sstp_peer import access_line, free_port  # noqa: E402

# The Linux program (headless) whose start-up lines tavik.exe must write too.
LINUX_TAVIK = os.environ.get("TAVIK_LINUX_TAVIK", "")
BY = b" -> Tavik By."


def start_up(lines):
    return lines[:lines.index(BY) + 1]


def linux_start_up_lines():
    """The start-up lines of the Linux program in the same program directory."""
    root = tempfile.mkdtemp(prefix="tavik-linux-")
    try:
        prog = os.path.join(root, "prog")
        shutil.copytree(STAGE, prog, ignore=shutil.ignore_patterns("*.exe", "*.dll", "lib", "include"))
        shutil.copy(LINUX_TAVIK, prog)
        run = os.path.join(root, "run")
        os.mkdir(run, 0o700)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(root, "config"))
        proc = subprocess.Popen([os.path.join(prog, "tavik")], cwd=root, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log = os.path.join(prog, "log", "Console.txt")
        deadline = time.monotonic() + WAIT
        while BY not in read_log(log) and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        proc.communicate(b"quit\n", timeout=WAIT)
        return start_up(read_log(log))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def top_level_windows():
    """Name -> (x, y, width, height) of the named top-level windows on the X screen."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    found = {}
    for name, w, h, x, y in re.findall(r'"([^"]*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', tree):
        found[name] = (int(x), int(y), int(w), int(h))
    return found


class Screen:
    """A screenshot: its pixels, every second one of every second row looked at."""

    def __init__(self):
        root = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, check=True).stdout
        self.width, self.height = (int(re.search(name + r": (\d+)", root).group(1)) for name in ("Width", "Height"))
        self.data = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], capture_output=True,
                                   check=True).stdout

    def points(self, rect, test):
        """The points of the rectangle (x, y, width, height), on the screen, whose colour passes test."""
        x0, y0, w, h = rect
        found = []
        for y in range(max(y0, 0), min(y0 + h, self.height), 2):
            for x in range(max(x0, 0), min(x0 + w, self.width), 2):
                i = (y * self.width + x) * 3
                if test(tuple(self.data[i:i + 3])):
                    found.append((x, y))
        return found


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs the X server of tools/test-windows.sh")
class Desktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = Program(windowed=True, keep_autoexec=True)
        cls.program.started()

    @classmethod
    def tearDownClass(cls):
        try:
            assert cls.program.quit() == 0, "tavik.exe did not end with 0"
        finally:
            cls.program.cleanup()

    def test_start_up_lines_as_on_linux(self):
        if not LINUX_TAVIK:
            self.skipTest("no Linux program to compare with (TAVIK_LINUX_TAVIK)")
        # Nothing in them differs by nature: no times, no absolute paths.
        self.assertEqual(start_up(self.program.log()), linux_start_up_lines())

    def test_tipc_round_trips_from_both_word_sizes(self):
        answers = ["version 1.0.0.2", "before-connect -1", "0 8", "0 0", "disconnect 0 0", "after-disconnect -1"]
        for name, run in (("demo", self.program.client), ("demo32", self.program.client32)):
            done = run(name, "sc_version", "say hello")
            if done is None:
                self.skipTest("no 32-bit client (TAVIK_CLIENT32, TAVIK_TIPC32)")
            self.assertEqual(done, (0, answers), name)
            self.program.wait_for(("TIPC.M %s : say hello" % name).encode())

    def test_sendsstp_to_its_own_port(self):
        port = free_port()
        self.program.client("sstp", "sv_sstpsender Me", "sv_sstpserverport %d" % port, "restart")
        self.program.wait_for(b" -> Begining Listen port %d (SSTP)." % port)
        command = b"sendsstp 127.0.0.1 %d Hello hi" % port
        self.assertEqual(self.program.client("sstp", command.decode())[1][2], "0 0")
        at = self.program.wait_for(b"TIPC.M sstp : " + command)
        end = self.program.wait_for(b" -> Ghost Leader : Me", at)
        self.assertEqual(self.program.log()[at + 1:end + 1],
                         [b"Out {", b"SEND SSTP/2.0", b"User-Agent: Tavik/1.0", b"Sender: Me", b"Script: Hello",
                          b"Echo: hi", b"}", b"Waiting Server Response.", b"hi", b"In {", b"SSTP/2.0 200 OK", b"}",
                          b"say Hello", b" -> Ghost Leader : Me"])
        with open(os.path.join(self.program.dir, "log", "Access.log"), "rb") as f:
            self.assertRegex(f.read(), access_line("127.0.0.1", "200", 19))

    def test_the_default_character_and_its_balloon_on_the_screen(self):
        self.program.client("shot", "break", "sv_scriptorautohidetime 60000", "say 'Hello from Wine!'")
        white = lambda p: min(p) >= 0xF0
        dark = lambda p: max(p) < 0x60

        def shown():
            windows = top_level_windows()
            body, balloon = windows.get("Texture0"), windows.get("Scriptor0")
            if not body or not balloon:
                return False
            screen = Screen()
            # The character: a good part of its window is not the black desktop.
            if len(screen.points(body, lambda p: p != (0, 0, 0))) * 4 * 20 < body[2] * body[3]:
                return False
            # The balloon: white, with dark text inside its white part.
            inside = screen.points(balloon, white)
            if len(inside) * 4 * 10 < balloon[2] * balloon[3]:
                return False
            left, top = min(p[0] for p in inside) + 6, min(p[1] for p in inside) + 6
            right, bottom = max(p[0] for p in inside) - 6, max(p[1] for p in inside) - 6
            return len(screen.points((left, top, right - left, bottom - top), dark)) >= 10

        deadline = time.monotonic() + WAIT
        while not shown():
            self.assertLess(time.monotonic(), deadline, "no character with its balloon on the screen")
            time.sleep(0.2)


if __name__ == "__main__":
    unittest.main()
