"""tavik.exe of a Windows build under Wine, as the Windows tests and the screenshot tool run
it: a fresh copy of the program directory with the C client program beside it, started
headless (commands on standard input, the log on standard output) or on the desktop (the
log read from log/Console.txt)."""

import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

STAGE = os.environ.get("TAVIK_STAGE", "")
WINE = os.environ.get("TAVIK_WINE", "wine")
CLIENT = os.environ.get("TAVIK_CLIENT", "")
# A 32-bit client with its own tipc.dll, when that build is there too.
CLIENT32 = os.environ.get("TAVIK_CLIENT32", "")
TIPC32 = os.environ.get("TAVIK_TIPC32", "")
WAIT = float(os.environ.get("TAVIK_TEST_WAIT", "60"))  # Wine starts slowly on a loaded machine


def read_log(path):
    """The lines of a log file that ends every line with CR LF; none while it is missing."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    return data.split(b"\r\n")[:-1]


class Program:
    def __init__(self, windowed=False, keep_autoexec=False, stage=STAGE, client=CLIENT, env=None, folder="prog",
                 prepare=None):
        """folder: the program directory's name; prepare(dir): called before the start."""
        self.windowed = windowed
        self.root = tempfile.mkdtemp(prefix="tavik-win-")
        self.dir = os.path.join(self.root, folder)
        shutil.copytree(stage, self.dir)
        if not keep_autoexec:
            os.remove(os.path.join(self.dir, "autoexec.txt"))
        if prepare:
            prepare(self.dir)
        shutil.copy(client, self.dir)
        self.client_source = client
        self.client_exe = os.path.join(self.dir, os.path.basename(client))
        self.env = env
        args = [WINE, os.path.join(self.dir, "tavik.exe")] + ([] if windowed else ["--headless"])
        self.proc = subprocess.Popen(args, cwd=self.root, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL if windowed else subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.lines = []
        if not windowed:
            threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append(raw[:-1] if raw.endswith(b"\n") else raw)

    def log(self):
        """The lines logged so far: from standard output when headless, else from the log file."""
        return read_log(os.path.join(self.dir, "log", "Console.txt")) if self.windowed else list(self.lines)

    def wait_for(self, wanted, start=0):
        """The index of the first line equal to wanted at or after start."""
        deadline = time.monotonic() + WAIT
        while True:
            lines = self.log()
            if wanted in lines[start:]:
                return lines.index(wanted, start)
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("no line %r; got %r" % (wanted, lines[-30:]))
            time.sleep(0.05)

    def started(self):
        self.wait_for(b" -> Tavik By.")
        self.wait_for(b" -> Begining listen Mailslot 'Tavik' (TIPC.M).")

    def client(self, name, *commands, exe=None):
        """Runs the C client: its exit code and its lines."""
        done = subprocess.run([WINE, exe or self.client_exe, name, *commands], env=self.env, capture_output=True,
                              timeout=WAIT)
        return done.returncode, done.stdout.replace(b"\r\n", b"\n").decode("cp932").splitlines()

    def client32(self, name, *commands):
        """As client, with the 32-bit client and its tipc.dll in a folder of their own; None
        without a 32-bit build, or when the program itself is the 32-bit one."""
        if not (CLIENT32 and os.path.isfile(CLIENT32) and os.path.isfile(TIPC32)) or CLIENT32 == self.client_source:
            return None
        folder = os.path.join(self.dir, "client32")
        if not os.path.isdir(folder):
            os.mkdir(folder)
            shutil.copy(CLIENT32, folder)
            shutil.copy(TIPC32, folder)
        return self.client(name, *commands, exe=os.path.join(folder, os.path.basename(CLIENT32)))

    def quit(self):
        """Quits (through standard input when headless, through the client on the desktop);
        the exit code."""
        if self.windowed:
            self.client("quit", "quit")
        else:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.flush()
        return self.proc.wait(timeout=WAIT)

    def cleanup(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            if stream:
                stream.close()
        shutil.rmtree(self.root, ignore_errors=True)
