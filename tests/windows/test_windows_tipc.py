"""tipc.dll and tavik.exe of a Windows build, under Wine: the DLL's export table, and C
programs built against tipc.h and the import library driving a running tavik.exe."""

import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

STAGE = os.environ.get("TAVIK_STAGE", "")
WINE = os.environ.get("TAVIK_WINE", "wine")
CLIENT = os.environ.get("TAVIK_CLIENT", "")
# A 32-bit client with its own tipc.dll, when that build is there too.
CLIENT32 = os.environ.get("TAVIK_CLIENT32", "")
TIPC32 = os.environ.get("TAVIK_TIPC32", "")
OBJDUMP = os.environ.get("TAVIK_OBJDUMP", "objdump")
WAIT = float(os.environ.get("TAVIK_TEST_WAIT", "60"))  # Wine starts slowly on a loaded machine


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


class Program:
    """tavik.exe in a fresh copy of the program directory, headless: commands on standard
    input, the log on standard output."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tavik-win-")
        self.dir = os.path.join(self.root, "prog")
        shutil.copytree(STAGE, self.dir)
        os.remove(os.path.join(self.dir, "autoexec.txt"))
        shutil.copy(CLIENT, self.dir)
        self.proc = subprocess.Popen([WINE, os.path.join(self.dir, "tavik.exe"), "--headless"], cwd=self.root,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = []
        self._new = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append(raw[:-1] if raw.endswith(b"\n") else raw)
            self._new.put(True)
        self._new.put(None)

    def wait_for(self, wanted):
        deadline = time.monotonic() + WAIT
        while wanted not in self.lines:
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None and self._new.empty():
                raise AssertionError("no line %r; got %r" % (wanted, self.lines[-30:]))
            try:
                self._new.get(timeout=min(left, 0.2))
            except queue.Empty:
                pass

    def client(self, name, *commands, exe=None):
        exe = exe or os.path.join(self.dir, os.path.basename(CLIENT))
        done = subprocess.run([WINE, exe, name, *commands], capture_output=True, timeout=WAIT)
        return done.returncode, done.stdout.replace(b"\r\n", b"\n").decode("cp932").splitlines()

    def quit(self):
        self.proc.stdin.write(b"quit\n")
        self.proc.stdin.flush()
        return self.proc.wait(timeout=WAIT)

    def cleanup(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class RoundTrip(unittest.TestCase):
    def test_a_c_program_connects_sends_and_reads_the_answers(self):
        program = Program()
        self.addCleanup(program.cleanup)
        program.wait_for(b" -> Tavik By.")
        program.wait_for(b" -> Begining listen Mailslot 'Tavik' (TIPC.M).")
        code, out = program.client("demo", "sc_version", "say hello", "sv_sstpsender", "sv_sstpserverport")
        self.assertEqual(code, 0, out)
        self.assertEqual(out, ["version 1.0.0.2", "before-connect -1", "0 8", "0 0", "0 ", "0 9801",
                               "disconnect 0 0", "after-disconnect -1"])
        program.wait_for(b"TIPC.M demo : say hello")
        if CLIENT32 and os.path.isfile(CLIENT32) and os.path.isfile(TIPC32) and CLIENT32 != CLIENT:
            folder = os.path.join(program.dir, "client32")
            os.mkdir(folder)
            shutil.copy(CLIENT32, folder)
            shutil.copy(TIPC32, folder)
            code, out = program.client("demo32", "sc_version", "say hello",
                                       exe=os.path.join(folder, os.path.basename(CLIENT32)))
            self.assertEqual(out, ["version 1.0.0.2", "before-connect -1", "0 8", "0 0", "disconnect 0 0",
                                   "after-disconnect -1"])
            program.wait_for(b"TIPC.M demo32 : say hello")
        # A name in use cannot be taken by a second client; a free one can.
        code, out = program.client("Tavik", "sc_version")
        self.assertEqual((code, out[-1]), (1, "connect failed"))
        self.assertEqual(program.quit(), 0)


if __name__ == "__main__":
    unittest.main()
