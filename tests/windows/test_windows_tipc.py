"""tipc.dll and tavik.exe of a Windows build, under Wine: the DLL's export table, and C
programs built against tipc.h and the import library driving a headless tavik.exe."""

import os
import subprocess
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


if __name__ == "__main__":
    unittest.main()
