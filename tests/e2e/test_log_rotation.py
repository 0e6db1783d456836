"""The console log is rotated once it passes 8 MB: the full file becomes log/Console.1.txt
(replacing an older one) between two lines, and no line is lost or cut."""

import unittest

from tavik_env import ProgramDir

LIMIT = 8 * 1024 * 1024


def filler(size):
    """size bytes of complete CR LF lines."""
    line = b"an earlier session's line " + b"." * 70 + b"\r\n"
    data = line * (size // len(line))
    rest = size - len(data)
    return data + (b"x" * (rest - 2) + b"\r\n" if rest >= 2 else b"")


class LogRotation(unittest.TestCase):
    def setUp(self):
        self.prog = ProgramDir()
        self.addCleanup(self.prog.cleanup)

    def session(self):
        tavik = self.prog.start()
        self.addCleanup(tavik.kill)
        tavik.started()
        for line in ("sv_scriptorautohidetime", 'alias hello "say hi"', "timeleft"):
            tavik.run(line)
        self.assertEqual(tavik.quit(), 0)
        # The log file holds every non-empty line the console showed.
        return b"".join(line + b"\r\n" for line in tavik.lines if line)

    def test_rotation_during_a_session_keeps_every_line_whole(self):
        cases = [  # bytes already in the log, an older previous part
            ("passes the limit during start-up", LIMIT - 300, None),
            ("already past it", LIMIT + 5, b"an older part\r\n"),
        ]
        for label, before, older in cases:
            with self.subTest(label):
                old = filler(before)
                self.prog.write("log/Console.txt", old)
                if older is not None:
                    self.prog.write("log/Console.1.txt", older)
                shown = self.session()
                previous, current = self.prog.read("log/Console.1.txt"), self.prog.read("log/Console.txt")
                self.assertTrue(previous + current == old + shown, "nothing lost, nothing doubled")
                self.assertTrue(previous.startswith(old))
                self.assertGreaterEqual(len(previous), LIMIT)
                self.assertTrue(previous.endswith(b"\r\n") and current.endswith(b"\r\n"))
                # The first line past the limit was the last one written to the old file.
                self.assertLess(len(previous) - len(old), max(before, LIMIT) - before + 300)
                self.assertLess(len(current), LIMIT)

    def test_a_log_below_the_limit_grows(self):
        old = filler(LIMIT - 100000)
        self.prog.write("log/Console.txt", old)
        shown = self.session()
        self.assertEqual(self.prog.read("log/Console.1.txt"), b"")
        self.assertTrue(self.prog.read("log/Console.txt") == old + shown)


if __name__ == "__main__":
    unittest.main()
