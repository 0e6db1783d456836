"""tipc.dll and tavik.exe of a Windows build, under Wine: the DLL's export table, C programs
built against tipc.h and the import library driving a headless tavik.exe, and the files
tavik.exe finds and writes in its program directory."""

import os
import subprocess
import time
import unittest

from wine_program import STAGE, Program

OBJDUMP = os.environ.get("TAVIK_OBJDUMP", "objdump")


def export_names(dll):
    """The names in the DLL's export name table, as objdump -p lists them."""
    out = subprocess.run([OBJDUMP, "-p", dll], check=True, capture_output=True, text=True).stdout
    names, in_table = [], False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_table = True
            continue
        if in_table:
            if not line.strip():
                break
            names.append(line.split()[-1])
    return names


class Exports(unittest.TestCase):
    def test_exactly_the_three_undecorated_names(self):
        self.assertEqual(sorted(export_names(os.path.join(STAGE, "tipc.dll"))), ["Connect", "Disconnect", "Send"])


class RoundTrip(unittest.TestCase):
    def test_a_c_program_connects_sends_and_reads_the_answers(self):
        program = Program()
        self.addCleanup(program.cleanup)
        program.started()
        code, out = program.client("demo", "sc_version", "say hello", "sv_sstpsender", "sv_sstpserverport")
        self.assertEqual(code, 0, out)
        self.assertEqual(out, ["version 1.0.0.2", "before-connect -1", "0 8", "0 0", "0 ", "0 9801",
                               "disconnect 0 0", "after-disconnect -1"])
        program.wait_for(b"TIPC.M demo : say hello")
        done = program.client32("demo32", "sc_version", "say hello")
        if done:
            self.assertEqual(done[1], ["version 1.0.0.2", "before-connect -1", "0 8", "0 0", "disconnect 0 0",
                                       "after-disconnect -1"])
            program.wait_for(b"TIPC.M demo32 : say hello")
        # A name in use cannot be taken by a second client; a free one can.
        code, out = program.client("Tavik", "sc_version")
        self.assertEqual((code, out[-1]), (1, "connect failed"))
        self.assertEqual(program.quit(), 0)

    def test_a_name_taken_over_never_gets_the_answer_meant_for_its_last_user(self):
        program = Program()
        self.addCleanup(program.cleanup)
        program.started()
        # Requests of a program that reads no answers: the next ones wait, as under load.
        code, out = program.client("filler", *(["=ghost"] * 40))
        self.assertEqual(out.count("raw 1"), 40, out)
        code, out = program.client("reused", "!sv_sstpserverport")
        self.assertEqual((code, out[2]), (0, "-1"), out)
        # The name is free again once its last user's answer is out; never earlier.
        deadline = time.monotonic() + 60
        while True:
            code, out = program.client("reused", "sc_version", "sv_sstpsender")
            if code == 0 or time.monotonic() > deadline:
                break
            self.assertEqual(out[-1], "connect failed")
        self.assertEqual(out[2:4], ["0 8", "0 "], out)
        self.assertEqual(program.quit(), 0)


class Speech(unittest.TestCase):
    def test_without_an_installed_voice_one_line_tells_it_and_the_transcript_goes_on(self):
        program = Program()
        self.addCleanup(program.cleanup)
        program.started()
        for line in (b"speech 1", b"say Hello", b"say '<c,1>Again'"):
            program.proc.stdin.write(line + b"\n")
            program.proc.stdin.flush()
            if line != b"speech 1":
                program.wait_for(b"Kit: Again" if b"c,1" in line else b"Tavi: Hello")
        told = [x for x in program.log() if x.startswith(b" -> Speech:")]
        self.assertEqual(told, [b" -> Speech: cannot speak aloud: no voice installed."])
        self.assertEqual(program.quit(), 0)


class ProgramFolder(unittest.TestCase):
    def test_call_paths_with_either_separator_and_the_files_written_beside_the_program(self):
        program = Program()
        self.addCleanup(program.cleanup)
        for name, port in [("a", b"8080"), ("b", b"8081")]:
            os.makedirs(os.path.join(program.dir, "calls", "deep"), exist_ok=True)
            with open(os.path.join(program.dir, "calls", "deep", name + ".txt"), "wb") as f:
                f.write(b"sv_proxyport " + port + b"\r\n")
        program.wait_for(b" -> Tavik By.")
        for line, answer in [(b"call calls\\deep\\a.txt", b" -> sv_proxyport set '8080'"),
                             (b"call calls/deep/b.txt", b" -> sv_proxyport set '8081'"),
                             (b"call calls\\deep/missing.txt", None)]:
            program.proc.stdin.write(line + b"\n")
            program.proc.stdin.flush()
            if answer:
                program.wait_for(answer)
        self.assertEqual(program.quit(), 0)
        with open(os.path.join(program.dir, "log", "Console.txt"), "rb") as f:
            log = f.read()
        for answer in [b" -> sv_proxyport set '8080'\r\n", b" -> sv_proxyport set '8081'\r\n"]:
            self.assertIn(answer, log)
        with open(os.path.join(program.dir, "profile", "System.txt"), "rb") as f:
            self.assertIn(b"sv_proxyport,8081\r\n", f.read())


if __name__ == "__main__":
    unittest.main()
