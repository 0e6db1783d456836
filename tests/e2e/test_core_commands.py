"""Command lines typed on standard input or read from command files, and what they log,
byte for byte."""

import re
import stat
import unittest

from tavik_env import ProgramDir, wait_until

SL = b" -> |\x83\xd6\x81\x4b\x81\x6a"


class Commands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prog = ProgramDir()
        cls.prog.write("autoexec.txt", b"sv_sstpsender fromautoexec\r\n\r\n alias_with_blank\r\nalias greet say\r\n")
        cls.prog.write("calls/self.txt", b"sl\r\ncall calls/self.txt\r\n")
        cls.prog.write("calls/two.txt", b"sv_proxyport 8080\nsl\n")
        cls.prog.add_echoargs()
        cls.tavik = cls.prog.start()
        cls.tavik.started()

    @classmethod
    def tearDownClass(cls):
        cls.tavik.kill()
        cls.prog.cleanup()

    def answer(self, line):
        """The lines a command logs after its echo."""
        return self.tavik.answer(line)

    def test_console_variables(self):
        cases = [
            ("sv_sstpserverport", [b" -> sv_sstpserverport is '9801'"]),
            ("sv_sstpserverport 1234", [b" -> sv_sstpserverport set '1234'"]),
            ("sv_sstpserverport", [b" -> sv_sstpserverport is '1234'"]),
            ("sv_sstpserverport 9801 extra", [b" -> sv_sstpserverport set '9801'"]),
            ("sv_proxyhost ''", [b" -> sv_proxyhost set ''"]),
            ("sv_proxyhost", [b" -> sv_proxyhost is ''"]),
            ("sv_proxyhost 'a host'", [b" -> sv_proxyhost set 'a host'"]),
            ("SV_PROXYHOST", []),
            ("sv_lastlogin", [b" -> sv_lastlogin is unknown CVar."]),
            ("sv_nothing 1", [b" -> sv_nothing is unknown CVar."]),
            ("sc_version 5", [b" -> sc_version is '8'"]),
            ("sc_nothing", [b" -> sc_nothing is ''"]),
            ("sc_lastmasterleaddata_id", [b" -> sc_lastmasterleaddata_id is '-1'"]),
            ("sc_gui_consolealpha", [b" -> sc_gui_consolealpha is '255'"]),
            ("sc_gui_consolefontcolor", [b" -> sc_gui_consolefontcolor is '65280'"]),
            ("sc_currenttexturealias", [b" -> sc_currenttexturealias is ''"]),
            ("sv_texturename", [b" -> sv_texturename is 'default'"]),
            ("sv_scriptorautohidetime", [b" -> sv_scriptorautohidetime is '8000'"]),
            ("sv_sstpsender", [b" -> sv_sstpsender is 'fromautoexec'"]),
            ("Say hello", []),
            ("Quit", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.answer(line), expected)

    def test_password_is_never_shown(self):
        t = self.tavik
        start = len(t.lines)
        t.send("sv_proxypassword hunter2")
        t.send("sv_proxypassword")
        t.send("sl")
        end = t.wait_for(SL, start=start)
        self.assertEqual(t.lines[start:end], [
            b"sv_proxypassword ********", b" -> sv_proxypassword set '********'",
            b"sv_proxypassword ********", b" -> sv_proxypassword is '********'", b"sl"])
        self.assertNotIn(b"hunter2", self.prog.log())

    def test_aliases(self):
        self.assertEqual(self.answer("alias s2 say"), [])
        self.assertEqual(self.answer("s2 'hello world' more"), [b"say hello world more"])
        self.assertEqual(self.answer("greet hi"), [b"say hi"])  # defined by autoexec.txt
        self.assertEqual(self.answer("alias s2 ''"), [])
        self.assertEqual(self.answer("s2 hello"), [])
        self.answer("alias loopa loopb")
        self.answer("alias loopb loopa")
        out = self.answer("loopa")
        self.assertEqual(len(out), 33, out)
        self.assertEqual(out[0], b"loopb")
        self.assertTrue(out[-1].startswith(b" -> Alias '"), out[-1])

    def test_timeleft(self):
        out = self.answer("timeleft")
        self.assertEqual(len(out), 2, out)
        m1 = re.fullmatch(rb" -> sv_timeleft_saynext is '(\d+):(\d+) \((\d+)\)'", out[0])
        m2 = re.fullmatch(rb" -> sv_timeleft_reload is '(\d+):(\d+) \((\d+)\)'", out[1])
        self.assertTrue(m1 and m2, out)
        ms = int(m1.group(3))
        self.assertTrue(3_000_000 < ms <= 3_600_000, ms)
        self.assertEqual((int(m1.group(1)), int(m1.group(2))), (ms // 60000, ms // 1000 % 60))
        self.assertTrue(500_000 < int(m2.group(3)) <= 600_000)
        self.assertEqual(self.answer("timeleft now"), [b" -> This function is not available now."])

    def test_sl_is_eleven_bytes(self):
        self.assertEqual(self.answer("sl"), [SL])
        self.assertEqual(len(SL), 11)
        self.assertIn(SL + b"\r\n", self.prog.log())

    def test_system(self):
        out = self.answer("system echoargs.sh one 'two words' three")
        self.assertEqual(len(out), 1, out)
        self.assertRegex(out[0], rb"^ -> Created Process, Process ID \d+, Thread ID \d+\.$")
        wait_until(lambda: self.prog.read("args.out").endswith(b"three|"), "echoargs.sh to write args.out")
        self.assertEqual(self.prog.read("args.out"), b"one|two words|three|")
        self.assertEqual(self.answer("system nothere"), [b" -> Command not found."])
        self.assertEqual(self.answer("system"), [b" -> Command not found."])

    def test_missing_texture_sets(self):
        cases = [
            ("changetextureset nothere default default", [b" -> Directory 'nothere' is not exists."]),
            ("changeemotiontextureset nothere", [b" -> Directory 'nothere' is not exists."]),
            ("changescriptortextureset nothere", [b" -> Directory 'nothere' is not exists."]),
            ("changetextureset ''", [b" -> Directory '' is not exists."]),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.answer(line), expected)
        self.assertEqual(self.answer("sv_texturename"), [b" -> sv_texturename is 'default'"])

    def test_pause_resume(self):
        self.assertEqual(self.answer("pause"), [b" -> paused."])
        self.assertEqual(self.answer("resume"), [b" -> resumed."])

    def test_command_files(self):
        self.assertEqual(self.answer("call calls/two.txt"), [b"sv_proxyport 8080", b" -> sv_proxyport set '8080'",
                                                          b"sl", SL])
        out = self.answer("call calls/self.txt")
        self.assertEqual(out.count(b"sl"), 16)
        self.assertEqual(len([x for x in out if x.startswith(b" -> Command file")]), 1, out[-3:])
        self.assertEqual(self.answer("call calls/missing.txt"), [])

    def test_autoexec_lines_were_echoed(self):
        log = self.prog.log_lines()
        self.assertIn(b"sv_sstpsender fromautoexec", log)
        self.assertIn(b" alias_with_blank", log)
        root = log.index(b"Executing Root 'autoexec.txt'.")
        self.assertEqual(log[root + 1:root + 3], [b"sv_sstpsender fromautoexec", b" -> sv_sstpsender set 'fromautoexec'"])


if __name__ == "__main__":
    unittest.main()
