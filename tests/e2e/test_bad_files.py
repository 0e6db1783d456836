"""Bad files of every kind the installed program reads: each gives a clear log line or is
passed over, crashes nothing, takes no unbounded memory, loses no setting, and the program
goes on answering."""

import os
import random
import struct
import unittest
import zlib

from tavik_env import ProgramDir

# What a bad file may make the program hold, over what it held after start-up. Under
# AddressSanitizer freed memory is held back for a while; a small quarantine keeps the figure
# meaningful there too.
MEMORY_MB = 150
os.environ["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=16"]))
# Reading a 100 MB file takes a while in a build with sanitizers.
LONG_WAIT = 180


def png(width, height, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def write_big(path, size_mb, line):
    """size_mb megabytes of the same line, then one line that must still run."""
    block = line * (1024 * 1024 // len(line))
    with open(path, "wb") as f:
        for _ in range(size_mb):
            f.write(block)
        f.write(b"\r\nsv_proxyhost after-the-file\r\n")


def peak_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


# name, files to write (relative path: bytes, or a callable that writes it), the command that
# reads them, a log line that must appear (or None), and whether "sv_proxyhost after-the-file"
# at the file's end must have run.
CASES = [
    ("binary garbage", {"bad.txt": bytes(random.Random(15).getrandbits(8) for _ in range(65536))
                        + b"\nsv_proxyhost after-the-file\n"},
     "call bad.txt", None, True),
    ("a 100 MB command file", {"big.txt": lambda p: write_big(p, 100, b"\r\n")},
     "call big.txt", None, True),
    ("lines of 1 MB", {"long.txt": lambda p: write_big(p, 3, b"x" * 1023 + b"y")},
     "call long.txt", None, True),
    ("NUL bytes", {"nul.txt": b"say a\x00b\r\n\x00\x00\x00\r\nsv_proxyhost after-the-file\r\n"},
     "call nul.txt", None, True),
    ("a texture set whose start file calls itself",
     {"resource/texture/loop/autoexec.txt": b"call resource/texture/loop/autoexec.txt\r\n"},
     "changetextureset loop", "' not run: calls nested deeper than 16.", False),
    ("a PNG that lies about its size",
     {"resource/texture/liar/autoexec.txt": b"loadtexture 1 resource/texture/liar/big.png\r\n",
      "resource/texture/liar/big.png": png(30000, 30000, b"\x00" + b"\x10" * 90000)},
     "changetextureset liar", None, False),
]


class BadFiles(unittest.TestCase):
    def test_each_bad_file_is_survived(self):
        for name, files, command, wanted, runs_to_end in CASES:
            with self.subTest(name):
                prog = ProgramDir()
                self.addCleanup(prog.cleanup)
                for relative, data in files.items():
                    full = prog.path(relative)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    if callable(data):
                        data(full)
                    else:
                        prog.write(relative, data)
                tavik = prog.start_for(self)
                tavik.run("sv_sstpsender kept-setting")
                before = peak_kb(tavik.proc.pid)
                tavik.send(command)
                # The program goes on: a read after the file answers.
                start = len(tavik.lines)
                tavik.send("sv_sstpsender")
                tavik.wait_for(" -> sv_sstpsender is 'kept-setting'", timeout=LONG_WAIT, start=start)
                self.assertLess((peak_kb(tavik.proc.pid) - before) // 1024, MEMORY_MB, "MB held")
                log = b"\n".join(tavik.lines)
                if wanted:
                    self.assertIn(wanted.encode(), log)
                if runs_to_end:
                    tavik.run("sv_proxyhost", last=" -> sv_proxyhost is 'after-the-file'")
                self.assertEqual(tavik.quit(), 0)
                self.assertIn(b"sv_sstpsender,kept-setting\r\n", prog.read("profile/System.txt"))

    def test_system_profile_that_is_a_directory(self):
        prog = ProgramDir()
        self.addCleanup(prog.cleanup)
        os.makedirs(prog.path("profile", "System.txt"))
        tavik = prog.start_for(self)
        tavik.run("sv_sstpsender", last=" -> sv_sstpsender is ''")
        self.assertEqual(tavik.quit(), 0)
        log = b"\n".join(tavik.lines)
        self.assertIn(b"System.txt' is not a file; its settings are neither read nor saved.", log)
        self.assertTrue(os.path.isdir(prog.path("profile", "System.txt")), "the directory is left alone")


if __name__ == "__main__":
    unittest.main()
