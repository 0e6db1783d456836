"""Hostile and odd input through the installed program's standard input, command files,
profile files and TIPC: secrets behind aliases, programs outside the program directory,
endless files, over-long lines, NUL bytes, deep install folders, profiles that cannot or
may not be written, and saves that a killed process left unfinished."""

import fcntl
import os
import stat
import unittest

import tipc_lib
from tavik_env import WAIT, ProgramDir

HISTORY = b"sv_consolehistory"


def profile_entries(data):
    return dict(x.split(b",", 1) for x in data.split(b"\r\n")[:-1])


class Running(unittest.TestCase):
    """One program for the cases that need no restart."""

    @classmethod
    def setUpClass(cls):
        cls.prog = ProgramDir()
        cls.prog.add_echoargs()
        os.symlink("/bin", cls.prog.path("bin"))
        cls.prog.write("calls/secret.txt", b"pw FILESECRET\r\n")
        cls.prog.write("calls/nul.txt", b"sv_sstpsender from\0file\r\nsv_proxyport 81\r\n")
        os.mkfifo(cls.prog.path("calls", "fifo"))
        cls.tavik = cls.prog.start()
        cls.tavik.started()

    @classmethod
    def tearDownClass(cls):
        cls.tavik.kill()
        cls.prog.cleanup()

    def answer(self, line, echo=None):
        return self.tavik.answer(line, echo)

    def test_secrets_behind_aliases_are_masked(self):
        self.answer("alias pw sv_proxypassword")
        self.answer("alias outer inner")
        self.answer("alias inner sv_proxypassword")
        cases = [
            ("pw SECRET1", b"pw ********", [b"sv_proxypassword ********", b" -> sv_proxypassword set '********'"]),
            ("outer SECRET2", b"outer ********",
             [b"inner ********", b"sv_proxypassword ********", b" -> sv_proxypassword set '********'"]),
            ("pw", b"pw ********", [b"sv_proxypassword ********", b" -> sv_proxypassword is '********'"]),
            ("alias setpw 'sv_proxypassword SECRET3'", b"alias setpw ********", []),
            ("setpw", b"setpw ********", [b"sv_proxypassword ********", b" -> sv_proxypassword set '********'"]),
            ("alias later 'alias pw2 \\\"sv_proxypassword SECRET4\\\"'", b"alias later ********", []),
            ("registerguimenu Password 'sl; pw SECRET5'", b"registerguimenu Password ********", []),
            ("call calls/secret.txt", b"call calls/secret.txt",
             [b"pw ********", b"sv_proxypassword ********", b" -> sv_proxypassword set '********'"]),
            ("alias pwread pw", b"alias pwread pw", []),  # no value: nothing to hide
        ]
        for line, echo, after in cases:
            with self.subTest(line=line):
                self.assertEqual(self.answer(line, echo), after)
        # Through TIPC: the hand-off line is masked too.
        client = tipc_lib.run_client(self.prog.runtime, "demo", ["pw SECRET6"])
        out, _ = client.communicate(timeout=WAIT)
        self.assertEqual(out.split(b"\n")[-2], b"0 0")
        self.tavik.wait_for(b"TIPC.M demo : pw ********")
        self.answer("sl")  # the log file has caught up
        self.assertNotIn(b"SECRET", self.prog.log())

    def test_system_runs_only_programs_of_the_program_directory(self):
        cases = ["../../../../../../../../bin/sh -c 'touch escaped'",
                 "..\\..\\..\\..\\..\\..\\..\\..\\bin\\sh -c 'touch escaped'",
                 "/bin/sh -c 'touch escaped'",
                 "\\bin\\sh -c 'touch escaped'",
                 "bin/sh -c 'touch escaped'",  # a link inside that leads out
                 "calls/../../prog/../../../../../../../bin/sh -c 'touch escaped'",
                 "calls/..",
                 "calls"]
        for line in cases:
            with self.subTest(line=line):
                self.assertEqual(self.answer("system " + line), [b" -> Command not found."])
        self.assertFalse(os.path.exists(self.prog.path("escaped")))
        self.assertFalse(os.path.exists(os.path.join(self.prog.root, "escaped")))
        out = self.answer("system calls/../echoargs.sh inside")
        self.assertRegex(out[0], rb"^ -> Created Process, Process ID \d+, Thread ID \d+\.$")

    def test_call_reads_only_regular_files(self):
        for target in ["../../../../../../../../dev/zero", "calls/fifo", "calls"]:
            with self.subTest(target=target):
                out = self.answer("call " + target)
                self.assertEqual(len(out), 1, out)
                self.assertTrue(out[0].startswith(b" -> Command file '") and out[0].endswith(b"' not run: it is no readable regular file."), out)
        self.assertEqual(self.answer("call calls/missing.txt"), [])
        self.assertIsNone(self.tavik.proc.poll())

    def test_console_lines_are_cut_at_1023_bytes(self):
        # The rest of a long line is dropped, never run as a line of its own.
        prefix = b"sv_sstpsender "
        cases = [(1023, 1023), (1024, 1023), (70000, 1023), (65536 + 4, 1023)]
        for length, kept in cases:
            with self.subTest(length=length):
                line = prefix + b"A" * (length - len(prefix) - 4) + b"quit"
                out = self.answer(line, line[:kept])
                value = line[len(prefix):kept]
                self.assertEqual(out, [b" -> sv_sstpsender set '" + value + b"'"])
        self.assertIsNone(self.tavik.proc.poll())

    def test_command_and_file_lines_end_at_nul(self):
        self.assertEqual(self.answer(b"sv_sstpsender abc\0def", b"sv_sstpsender abc"),
                         [b" -> sv_sstpsender set 'abc'"])
        self.assertEqual(self.answer("call calls/nul.txt"), [
            b"sv_sstpsender from", b" -> sv_sstpsender set 'from'",
            b"sv_proxyport 81", b" -> sv_proxyport set '81'"])
        self.answer("sl")
        self.assertNotIn(b"\0", self.prog.log())


class Restarts(unittest.TestCase):
    """Cases that look at what a run leaves behind for the next one."""

    def setUp(self):
        self.prog = ProgramDir()
        self.addCleanup(self.prog.cleanup)

    def run_tavik(self, lines, **start):
        tavik = self.prog.start(**start)
        self.addCleanup(tavik.kill)
        tavik.started()
        for line in lines:
            tavik.send(line)
        self.assertEqual(tavik.quit(), 0)
        return tavik

    def test_nul_ends_autoexec_and_profile_lines(self):
        self.prog.write("autoexec.txt", b"quit\0 now\r\n")
        self.prog.write("profile/System.txt", b"sv_sstpsender,ab\0cd\r\nsv_proxyport,80\r\n")
        tavik = self.prog.start()
        self.addCleanup(tavik.kill)
        self.assertEqual(tavik.wait(), 0)  # quit by its autoexec.txt
        self.assertIn(b"quit", tavik.lines)
        data = self.prog.read("profile/System.txt")
        self.assertNotIn(b"\0", data)
        self.assertEqual(profile_entries(data)[b"sv_sstpsender"], b"ab")
        self.assertEqual(profile_entries(data)[b"sv_proxyport"], b"80")

    def test_history_loads_as_typed_in_order(self):
        self.run_tavik(["sl one", "sl two"])
        sjis = "sl " + "\u3042" * 509  # 1021 bytes: cut to fit, between two characters
        ascii_ = "sl " + "x" * 1020       # 1023 bytes
        self.run_tavik([ascii_, sjis])
        entries = profile_entries(self.prog.read("profile/System.txt"))
        history = [entries[HISTORY + b"%d" % i] for i in range(6)]
        room = 1023 - len(b"sv_consolehistory1,")  # its line feed may come with the next read
        self.assertEqual(history, [b"quit", sjis.encode("cp932")[:room - 1], ascii_.encode("cp932")[:room],
                                   b"quit", b"sl two", b"sl one"])
        self.assertNotIn(HISTORY + b"6", entries)

    def test_deep_install_folder(self):
        self.prog = ProgramDir(folders=["d" * 100, "e" * 100, "f" * 100])
        self.addCleanup(self.prog.cleanup)
        self.assertGreater(len(self.prog.dir), 300)
        self.prog.write("calls/set.txt", b"sv_proxyport 8080\r\n")
        self.prog.add_echoargs()
        tavik = self.run_tavik(["call calls/set.txt", "system echoargs.sh deep",
                                "loadtexture 9 resource/texture/default/kit_smile.png"])
        self.assertIn(b" -> tavi_normal.png as ID 1 -> Success", tavik.lines)
        self.assertIn(b" -> sv_proxyport set '8080'", tavik.lines)
        self.assertIn(b" -> kit_smile.png as ID 9 -> Success", tavik.lines)
        self.assertTrue([x for x in tavik.lines if x.startswith(b" -> Created Process")], tavik.lines[-10:])

    def test_a_failed_window_profile_save_is_logged_once(self):
        os.makedirs(self.prog.path("profile", "Input.txt"))  # cannot be replaced by a file
        tavik = self.run_tavik([])
        failed = [x for x in tavik.lines if x.endswith(b"Input.txt' could not be saved.")]
        self.assertEqual(len(failed), 1, tavik.lines[-12:])

    def test_a_write_protected_profile_is_left_alone(self):
        self.prog.write("profile/System.txt", b"sv_sstpsender,kept\r\n")
        os.chmod(self.prog.path("profile", "System.txt"), 0o400)
        tavik = self.run_tavik(["sv_sstpsender changed"])
        self.assertEqual(self.prog.read("profile/System.txt"), b"sv_sstpsender,kept\r\n")
        self.assertEqual(stat.S_IMODE(os.stat(self.prog.path("profile", "System.txt")).st_mode), 0o400)
        protected = [x for x in tavik.lines if x.endswith(b"System.txt' is write-protected; it is left unchanged.")]
        self.assertEqual(len(protected), 1, tavik.lines[-12:])

    def test_unfinished_saves_are_removed_at_start_up(self):
        stale = ["System.txt.0123456789abcdef~", "Console.txt.fedcba9876543210~"]
        for name in stale + ["Input.txt.00000000000000aa~", "System.txt.backup~"]:
            self.prog.write("profile/" + name, b"partial")
        # One that a live process is still writing stays.
        with open(self.prog.path("profile", "Input.txt.00000000000000aa~"), "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            tavik = self.run_tavik([])
        self.assertIn(b" -> Removed 2 unfinished profile save(s).", tavik.lines)
        left = sorted(x for x in os.listdir(self.prog.path("profile")) if x.endswith("~"))
        self.assertEqual(left, ["Input.txt.00000000000000aa~", "System.txt.backup~"])


if __name__ == "__main__":
    unittest.main()
