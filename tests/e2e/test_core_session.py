"""A headless tavik started, driven and stopped as a user does it."""

import os
import pty
import signal
import stat
import subprocess
import unittest

from tavik_env import START_WAIT, ProgramDir, built_with_x11, ctime_like

STARTUP_LINES = [
    b"Creating Animation, SSTP, Other Classes.",
    b"Creating Form Classes.",
    b"Creating DIB Controler.",
    b"Creating Texture Forms.",
    b"Creating Scriptor Forms.",
    b"Creating Emotion Forms.",
    b"changetextureset default default default",
]


class Session(unittest.TestCase):
    def setUp(self):
        self.prog = ProgramDir()
        self.addCleanup(self.prog.cleanup)

    def start(self):
        tavik = self.prog.start()
        self.addCleanup(tavik.kill)
        tavik.started()
        return tavik

    def test_startup_lines_first_and_last_login(self):
        tavik = self.start()
        lines = tavik.lines
        self.assertEqual(lines[:len(STARTUP_LINES)], STARTUP_LINES)
        for later in (b"Executing Root 'autoexec.txt'.", b"Starting Interupt Thread.",
                      b"Entering Main Loop.", b" ", b"First Login.", b" -> Tavik By."):
            self.assertIn(later, lines)
        order = [lines.index(x) for x in (b"Executing Root 'autoexec.txt'.", b"Starting Interupt Thread.",
                                          b"Entering Main Loop.", b"First Login.", b" -> Tavik By.")]
        self.assertEqual(order, sorted(order))
        self.assertEqual(tavik.quit(), 0)
        self.assertIn(b"Stopping Interupt Thread.", tavik.lines)

        second = self.start()
        logins = [x for x in second.lines if x.startswith(b"Last Login: ")]
        self.assertEqual(len(logins), 1, second.lines)
        self.assertTrue(ctime_like(logins[0][len(b"Last Login: "):].decode()), logins[0])
        self.assertEqual(second.quit(), 0)

        # The file holds both runs, every non-empty line with CR LF, no empty lines.
        log = self.prog.log_lines()
        self.assertEqual(log.count(b"First Login."), 1)
        self.assertEqual(sum(1 for x in log if x.startswith(b"Last Login: ")), 1)
        self.assertNotIn(b"", log)
        self.assertLess(log.index(b"First Login."), [i for i, x in enumerate(log) if x.startswith(b"Last Login")][0])

    def test_second_instance_exits_with_1_and_leaves_the_log_alone(self):
        tavik = self.start()
        before = self.prog.log()
        second = self.prog.start(stdin=False)
        self.assertEqual(second.wait(), 1)
        self.assertEqual(second.lines, [])
        self.assertEqual(self.prog.log(), before)
        self.assertEqual(tavik.quit(), 0)

    def test_sigterm_and_end_of_input_end_it_as_quit_does(self):
        for how in ("end of input", "SIGTERM"):
            with self.subTest(how):
                tavik = self.start()
                if how == "SIGTERM":
                    tavik.signal(signal.SIGTERM)
                else:
                    tavik.proc.stdin.close()
                self.assertEqual(tavik.wait(), 0)
                self.assertIn(b"Stopping Interupt Thread.", tavik.lines)
                self.assertTrue(os.path.exists(self.prog.path("profile", "System.txt")))

    def test_lines_piped_in_are_run_before_the_end_of_input_ends_it(self):
        run = subprocess.run([self.prog.path("tavik"), "--headless"], input=b"sc_version\nsv_end\n",
                             cwd=self.prog.root, env=self.prog.env(), capture_output=True, timeout=START_WAIT)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.split(b"\n")
        self.assertLess(lines.index(b" -> sc_version is '8'"), lines.index(b" -> sv_end is unknown CVar."))
        self.assertLess(lines.index(b" -> sv_end is unknown CVar."), lines.index(b"Stopping Interupt Thread."))

    @unittest.skipUnless(built_with_x11(), "a build without the x11 backend opens no display")
    def test_a_display_that_cannot_be_opened_is_told_once_and_it_runs_headless(self):
        free = next(n for n in range(9871, 9999) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        cases = [(":%d" % free, "no X server accepts the connection"), ("no:display:here", "that is no display name")]
        for display, why in cases:
            with self.subTest(display):
                run = subprocess.run([self.prog.path("tavik")], input=b"sc_version\n", cwd=self.prog.root,
                                     env=self.prog.env(display), capture_output=True, timeout=START_WAIT)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr.decode(), 'tavik: cannot open the display "%s" (%s); running headless on '
                                 "the standard streams\n" % (display, why))
                self.assertIn(b" -> sc_version is '8'\n", run.stdout)

    def test_ctrl_d_at_a_terminal_ends_it(self):
        controller, terminal = pty.openpty()
        self.addCleanup(os.close, controller)
        proc = subprocess.Popen([self.prog.path("tavik")], cwd=self.prog.root, env=self.prog.env(),
                                stdin=terminal, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(terminal)
        self.addCleanup(proc.kill)
        # The line is typed before tavik reads: the terminal holds it, then Ctrl+D on an empty line.
        os.write(controller, b"sc_version\n\x04")
        self.assertEqual(proc.wait(timeout=START_WAIT), 0)
        self.assertIn(b" -> sc_version is '8'\r\n", self.prog.log())

    def test_system_profile_is_sorted_private_and_keeps_foreign_keys(self):
        history = b"".join(b"sv_consolehistory%d,line %d\r\n" % (i, i) for i in range(40))
        foreign = b"sv_saypointer_0123456789abcdef0123456789abcdef,77\r\nzz_unknown,kept\r\n"
        self.prog.write("profile/System.txt", history + foreign + b"sv_sstpserverport,1234\r\n")
        tavik = self.start()
        self.assertEqual(tavik.run("sv_sstpserverport", " -> sv_sstpserverport is '1234'")[-1],
                         b" -> sv_sstpserverport is '1234'")
        tavik.run("sv_sstpsender 'a b'", " -> sv_sstpsender set 'a b'")
        self.assertEqual(tavik.quit(), 0)

        data = self.prog.read("profile/System.txt")
        self.assertTrue(data.endswith(b"\r\n"))
        lines = data.split(b"\r\n")[:-1]
        keys = [x.split(b",", 1)[0] for x in lines]
        self.assertEqual(keys, sorted(keys))
        self.assertEqual(len(keys), len(set(keys)))
        entries = dict(x.split(b",", 1) for x in lines)
        self.assertEqual(entries[b"zz_unknown"], b"kept")
        self.assertEqual(entries[b"sv_saypointer_0123456789abcdef0123456789abcdef"], b"77")
        self.assertEqual(entries[b"sv_consolehistory39"], b"line 39")  # beyond the 32 loaded
        self.assertEqual(entries[b"sv_sstpsender"], b"a b")
        self.assertEqual(entries[b"sv_sstpserverport"], b"1234")
        # Newest first: the lines of this run (quit included), then those it loaded.
        self.assertEqual([entries[b"sv_consolehistory%d" % i] for i in range(4)],
                         [b"quit", b"sv_sstpsender 'a b'", b"sv_sstpserverport", b"line 0"])
        self.assertEqual(entries[b"sv_consolehistory31"], b"line 28")
        self.assertTrue(ctime_like(entries[b"sv_lastlogin"].decode()))
        self.assertEqual(stat.S_IMODE(os.stat(self.prog.path("profile", "System.txt")).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.prog.path("profile")).st_mode), 0o700)
        self.assertEqual([x for x in os.listdir(self.prog.path("profile")) if x.startswith(".")], [])

    def test_history_keeps_the_newest_32_and_never_the_password(self):
        tavik = self.start()
        for i in range(40):
            tavik.send("sl %d" % i)
        tavik.send("sv_proxypassword secret")
        tavik.wait_for(" -> sv_proxypassword set '********'")
        self.assertEqual(tavik.quit(), 0)
        entries = dict(x.split(b",", 1) for x in self.prog.read("profile/System.txt").split(b"\r\n")[:-1])
        history = [entries[b"sv_consolehistory%d" % i] for i in range(32)]
        self.assertEqual(history, [b"quit"] + [b"sl %d" % i for i in range(39, 8, -1)])
        self.assertNotIn(b"sv_consolehistory32", entries)
        self.assertEqual(entries[b"sv_proxypassword"], b"secret")
        self.assertNotIn(b"secret", self.prog.log())


if __name__ == "__main__":
    unittest.main()
