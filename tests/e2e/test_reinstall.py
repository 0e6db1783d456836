"""Installing over an earlier program directory as tools/run.sh does it: the program's
files are replaced, but the autoexec.txt files and resources a user has changed stay, the
new version beside them as NAME.new."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

from tavik_env import WAIT

SOURCE = os.environ.get("TAVIK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("TAVIK_BUILD", "")
SET = "resource/texture/default/autoexec.txt"


class Reinstall(unittest.TestCase):
    def setUp(self):
        if not os.path.isfile(os.path.join(BUILD, "CMakeCache.txt")):
            self.skipTest("TAVIK_BUILD names no build tree")
        self.root = tempfile.mkdtemp(prefix="tavik-reinstall-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.prefix = os.path.join(self.root, "tavik")

    def install(self):
        run = subprocess.run(["bash", os.path.join(SOURCE, "tools", "install-program.sh"), BUILD, self.prefix],
                             capture_output=True, timeout=WAIT, env=dict(os.environ, TMPDIR=self.root))
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.decode().splitlines()

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def read(self, relative):
        with open(self.path(relative), "rb") as f:
            return f.read()

    def write(self, relative, data):
        with open(self.path(relative), "wb") as f:
            f.write(data)

    def test_changed_files_stay_and_the_program_is_replaced(self):
        self.assertEqual(self.install(), [])
        shipped = {name: self.read(name) for name in ("autoexec.txt", SET, "tavik")}
        # The user edits the root autoexec.txt and the set's; tavik has written its folders.
        self.write("autoexec.txt", b"say mine\r\n")
        self.write(SET, shipped[SET] + b"sv_textureauthor me\r\n")
        os.makedirs(self.path("profile"))
        self.write("profile/System.txt", b"sv_sstpserverport,1234\r\n")
        # An older version of a file the user never touched, as its install recorded it.
        old = b"an older greeting\r\n"
        self.write("resource/texture/default/blink_tavi.txt", old)
        with open(self.path(".installed.sha256")) as f:
            record = f.read().splitlines()
        with open(self.path(".installed.sha256"), "w") as f:
            for line in record:
                if line.endswith("  resource/texture/default/blink_tavi.txt"):
                    line = hashlib.sha256(old).hexdigest() + line[64:]
                f.write(line + "\n")
        self.write("tavik", b"a broken program")

        said = self.install()
        self.assertEqual(sorted(said), ["kept your %s; the new one is %s.new" % (n, n) for n in ("autoexec.txt", SET)])
        self.assertEqual(self.read("autoexec.txt"), b"say mine\r\n")
        self.assertEqual(self.read("autoexec.txt.new"), shipped["autoexec.txt"])
        self.assertTrue(self.read(SET).endswith(b"sv_textureauthor me\r\n"))
        self.assertEqual(self.read(SET + ".new"), shipped[SET])
        self.assertNotEqual(self.read("resource/texture/default/blink_tavi.txt"), old)
        self.assertEqual(self.read("tavik"), shipped["tavik"])
        self.assertTrue(os.access(self.path("tavik"), os.X_OK))
        self.assertEqual(self.read("profile/System.txt"), b"sv_sstpserverport,1234\r\n")

        # Still the user's on the next install: the record holds the shipped version.
        self.assertEqual(len(self.install()), 2)
        self.assertEqual(self.read("autoexec.txt"), b"say mine\r\n")
        # Once the user takes the new version, installs replace it again.
        shutil.copy(self.path("autoexec.txt.new"), self.path("autoexec.txt"))
        self.assertEqual(self.install(), ["kept your %s; the new one is %s.new" % (SET, SET)])

    def test_a_directory_installed_without_a_record_keeps_what_differs(self):
        self.install()
        os.remove(self.path(".installed.sha256"))
        self.write("autoexec.txt", b"say mine\r\n")
        self.assertEqual(self.install(), ["kept your autoexec.txt; the new one is autoexec.txt.new"])
        self.assertEqual(self.read("autoexec.txt"), b"say mine\r\n")


if __name__ == "__main__":
    unittest.main()
