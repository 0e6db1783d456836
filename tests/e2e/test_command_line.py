"""The command line and start at login: --help and --version answer and end, anything
unknown gets the usage line and exit code 2; the autostart entry is written and removed
from the command line and from the console."""

import os
import subprocess
import unittest

from tavik_env import WAIT, ProgramDir

USAGE = b"usage: tavik [--help] [--version] [--headless] [--start-at-login | --no-start-at-login]"


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.prog = ProgramDir()
        self.addCleanup(self.prog.cleanup)
        self.config = os.path.join(self.prog.root, "config")
        self.entry = os.path.join(self.config, "autostart", "tavik.desktop")

    def tavik(self, *args):
        return subprocess.run([self.prog.path("tavik")] + list(args), env=self.prog.env(extra={"XDG_CONFIG_HOME": self.config}),
                              cwd=self.prog.root, stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)

    def entry_lines(self):
        with open(self.entry, "rb") as f:
            return f.read().split(b"\n")

    def test_options_that_answer_and_end(self):
        cases = [  # arguments, exit code, standard output (its start), standard error
            (["--help"], 0, USAGE + b"\n", b""),
            (["-h"], 0, USAGE + b"\n", b""),
            (["--version"], 0, b"tavik 1.0.0\n", b""),
            (["--bogus"], 2, b"", b"tavik: unknown option '--bogus'\n" + USAGE + b"\n"),
            (["autoexec.txt"], 2, b"", b"tavik: unknown option 'autoexec.txt'\n" + USAGE + b"\n"),
            (["--version", "--later"], 2, b"", b"tavik: unknown option '--later'\n" + USAGE + b"\n"),
            (["--version", "--help"], 2, b"", b"tavik: one option at a time\n" + USAGE + b"\n"),
            (["--headless", "--version"], 2, b"", b"tavik: one option at a time\n" + USAGE + b"\n"),
            (["--headless", "-x"], 2, b"", b"tavik: unknown option '-x'\n" + USAGE + b"\n"),
        ]
        for args, code, out, err in cases:
            with self.subTest(args):
                done = self.tavik(*args)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertTrue(done.stdout.startswith(out), done.stdout)
                if not out:
                    self.assertEqual(done.stdout, b"")
                self.assertEqual(done.stderr, err)
                self.assertFalse(os.path.exists(self.prog.path("log")), "tavik did not start")
        self.assertIn(b"--start-at-login", self.tavik("--help").stdout.split(USAGE)[1])

    def test_start_at_login_from_the_command_line(self):
        for _ in range(2):  # twice: the second run finds the entry and keeps it
            done = self.tavik("--start-at-login")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout, b"tavik starts at login: " + self.entry.encode() + b"\n")
        lines = self.entry_lines()
        self.assertEqual(lines[0], b"[Desktop Entry]")
        for wanted in (b"Type=Application", b"Name=tavik", b"Exec=" + self.prog.path("tavik").encode()):
            self.assertIn(wanted, lines)
        for _ in range(2):
            done = self.tavik("--no-start-at-login")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout, b"tavik no longer starts at login\n")
            self.assertFalse(os.path.exists(self.entry))
        # A file where the autostart folder belongs: a clear failure, exit code 1.
        os.rmdir(os.path.join(self.config, "autostart"))
        open(os.path.join(self.config, "autostart"), "w").close()
        done = self.tavik("--start-at-login")
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stderr.startswith(b"tavik: start at login cannot be changed: "), done.stderr)

    def test_start_at_login_from_the_console(self):
        tavik = self.prog.start(env={"XDG_CONFIG_HOME": self.config})
        self.addCleanup(tavik.kill)
        tavik.started()
        on = " -> Start at login: on, '%s'." % self.entry
        steps = [  # command, its answer, the entry there afterwards
            ("sc_startatlogin", " -> sc_startatlogin is '0'", False),
            ("startatlogin", on, True),
            ("sc_startatlogin", " -> sc_startatlogin is '1'", True),
            ("startatlogin 1", on, True),
            ("startatlogin", " -> Start at login: off.", False),
            ("startatlogin 0", " -> Start at login: off.", False),
            ("startatlogin yes", " -> Start at login: 'yes' is neither 1 nor 0.", False),
        ]
        for command, answer, there in steps:
            self.assertEqual(tavik.run(command, answer)[-1], answer.encode(), command)
            self.assertEqual(os.path.exists(self.entry), there, command)
        self.assertEqual(tavik.quit(), 0)


if __name__ == "__main__":
    unittest.main()
