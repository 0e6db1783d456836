"""What a run leaves behind survives the ways runs end and meet: a second shutdown signal, a
second tavik on the same program folder, a log cut short, links in the folders."""

import os
import signal
import time
import unittest

from tavik_env import WAIT, ProgramDir


def profile_entries(data):
    return dict(x.split(b",", 1) for x in data.split(b"\r\n")[:-1] if b"," in x)


class Lasting(unittest.TestCase):
    def setUp(self):
        self.prog = ProgramDir()
        self.addCleanup(self.prog.cleanup)

    def start(self, **kwargs):
        tavik = self.prog.start(**kwargs)
        self.addCleanup(tavik.kill)
        tavik.started()
        return tavik

    def test_a_second_shutdown_signal_waits_for_the_saves(self):
        # A closing terminal then a logout; Ctrl+C twice with a long profile to save.
        long_profile = b"".join(b"zz_key%06d,value %d\r\n" % (i, i) for i in range(100000))
        cases = [("HUP then TERM", signal.SIGHUP, 0.003, signal.SIGTERM, None),
                 ("INT twice, a long profile", signal.SIGINT, 0.05, signal.SIGINT, long_profile)]
        for what, first, pause, second, profile in cases:
            if profile is not None:
                self.prog.write("profile/System.txt", profile)
            tavik = self.start()
            tavik.run("sv_sstpsender '%s'" % what, " -> sv_sstpsender set '%s'" % what)
            tavik.signal(first)
            time.sleep(pause)  # the second signal a moment after the first: the case
            tavik.signal(second)
            self.assertEqual(tavik.wait(), 0, what)
            entries = profile_entries(self.prog.read("profile/System.txt"))
            self.assertEqual(entries.get(b"sv_sstpsender"), what.encode(), what)
            if profile is not None:
                self.assertEqual(entries.get(b"zz_key099999"), b"value 99999", what)

    def test_a_log_cut_in_the_middle_of_a_line_leaves_that_line_alone(self):
        self.prog.write("log/Console.txt", b"a whole line\r\nthe last line, cut sho")
        tavik = self.start()
        self.assertEqual(tavik.quit(), 0)
        lines = self.prog.log_lines()
        self.assertEqual(lines[:3], [b"a whole line", b"the last line, cut sho", tavik.lines[0]])

    def test_one_tavik_per_program_folder_whatever_its_runtime_folder(self):
        tavik = self.start()
        before = self.prog.log()
        other = os.path.join(self.prog.root, "other-run")
        os.mkdir(other, 0o700)
        second = self.prog.start(stdin=False, env={"XDG_RUNTIME_DIR": other})
        self.assertEqual(second.wait(), 1)
        self.assertEqual(second.lines, [])
        self.assertIn(b"another tavik is running", second.stderr())
        self.assertEqual(self.prog.log(), before)
        self.assertEqual(tavik.quit(), 0)
        # Once the first has ended, the folder is free again.
        third = self.start(env={"XDG_RUNTIME_DIR": other})
        self.assertEqual(third.quit(), 0)

    def test_a_linked_lock_file_is_named_as_the_problem(self):
        target = os.path.join(self.prog.root, "elsewhere")
        for folder, name in [(os.path.join(self.prog.runtime, "tavik"), "Tavik.lock"), (self.prog.dir, "Tavik.lock")]:
            os.makedirs(folder, mode=0o700, exist_ok=True)
            link = os.path.join(folder, name)
            os.symlink(target, link)
            tavik = self.prog.start(stdin=False)
            self.assertEqual(tavik.wait(), 1, link)
            err = tavik.stderr()
            self.assertIn(b"is a symbolic link", err, link)
            self.assertNotIn(b"another tavik is running", err, link)
            self.assertFalse(os.path.exists(target), link)
            os.unlink(link)

    def test_what_the_profile_holds_is_saved_back_as_it_was(self):
        # A value as long as a profile line can hold under its key, and a linked System.txt
        # (a settings folder kept elsewhere): both are still there, unchanged, after a run.
        elsewhere = os.path.join(self.prog.root, "settings")
        os.mkdir(elsewhere, 0o700)
        kept = os.path.join(elsewhere, "System.txt")
        value = b"u" * (1023 - len(b"sv_proxyusername,"))
        with open(kept, "wb") as f:
            f.write(b"sv_proxyusername," + value + b"\r\nzz_foreign,kept\r\n")
        os.makedirs(self.prog.path("profile"), mode=0o700)
        link = self.prog.path("profile", "System.txt")
        os.symlink(kept, link)
        for run in range(2):
            tavik = self.start()
            tavik.run("sv_sstpsender 'run %d'" % run, " -> sv_sstpsender set 'run %d'" % run)
            self.assertEqual(tavik.quit(), 0)
            self.assertEqual([x for x in tavik.lines if b"longer than" in x], [], run)
            self.assertTrue(os.path.islink(link), run)
            entries = profile_entries(self.prog.read("profile/System.txt"))
            self.assertEqual(entries[b"sv_proxyusername"], value, run)
            self.assertEqual(entries[b"zz_foreign"], b"kept", run)
            self.assertEqual(entries[b"sv_sstpsender"], b"run %d" % run, run)
        self.assertEqual(len(value), 1006)


if __name__ == "__main__":
    unittest.main()
