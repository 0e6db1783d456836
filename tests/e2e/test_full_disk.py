"""A full disk: the log on a small tmpfs that fills up loses no profile, and profile/ on a
full tmpfs keeps the old System.txt whole. Needs root for the mounts (skipped without)."""

import os
import subprocess
import unittest

from tavik_env import ProgramDir


def mount_tmpfs(test, path, size):
    os.makedirs(path, exist_ok=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", path], capture_output=True)
    if done.returncode != 0:
        test.skipTest("cannot mount a tmpfs: %s" % done.stderr.decode(errors="replace").strip())
    test.addCleanup(subprocess.run, ["umount", "-l", path])


def fill(path):
    """Writes into path until the file system is full."""
    with open(os.path.join(path, "filler"), "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 4096)
        except OSError:
            pass


class FullDisk(unittest.TestCase):
    def test_full_log_loses_no_profile(self):
        prog = ProgramDir()
        self.addCleanup(prog.cleanup)
        mount_tmpfs(self, prog.path("log"), "256k")
        tavik = prog.start_for(self)
        fill(prog.path("log"))
        # Logged lines that find no room, and the settings after them.
        for i in range(200):
            tavik.send("say line %d %s" % (i, "x" * 200))
        tavik.run("sv_sstpsender after-full-log", last=" -> sv_sstpsender set 'after-full-log'")
        self.assertEqual(tavik.quit(), 0)
        self.assertIn(b"sv_sstpsender,after-full-log\r\n", prog.read("profile/System.txt"))
        # Told once, on standard output alone.
        told = [x for x in tavik.lines if x.endswith(b"Console.txt' could not be written; lines are missing from it.")]
        self.assertEqual(len(told), 1, told)

    def test_full_profile_folder_keeps_the_old_file(self):
        prog = ProgramDir()
        self.addCleanup(prog.cleanup)
        mount_tmpfs(self, prog.path("profile"), "128k")
        tavik = prog.start_for(self)
        tavik.run("sv_sstpsender old-value")
        self.assertEqual(tavik.quit(), 0)
        old = prog.read("profile/System.txt")
        self.assertIn(b"sv_sstpsender,old-value\r\n", old)

        fill(prog.path("profile"))
        tavik = prog.start_for(self)
        tavik.run("sv_sstpsender new-value")
        self.assertEqual(tavik.quit(), 0)
        now = prog.read("profile/System.txt")
        self.assertEqual(now, old, "the old file is kept whole when the new one finds no room")
        self.assertIn(b"System.txt' could not be saved.\r\n", prog.read("log/Console.txt"),
                      "the last save, at shutdown, is logged")
        leftovers = [n for n in os.listdir(prog.path("profile")) if n.endswith("~")]
        self.assertEqual(leftovers, [], "no unfinished save is left behind")


if __name__ == "__main__":
    unittest.main()
