"""Runs an installed tavik the way a user does: a fresh copy of the program directory, its
own runtime folder, no display, commands on standard input, output read line by line."""

import fcntl
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import termios
import threading
import time

STAGE = os.environ.get("TAVIK_STAGE", "")
WAIT = float(os.environ.get("TAVIK_TEST_WAIT", "20"))  # generous: CI machines may be slow


def sanitized():
    """True when the installed tavik is built with a sanitizer (it links the runtime)."""
    try:
        with open(os.path.join(STAGE, "tavik"), "rb") as f:
            data = f.read()
            return b"libasan.so" in data or b"libtsan.so" in data
    except OSError:
        return False


def thread_sanitized():
    """True when the installed tavik is built with ThreadSanitizer, whose shadow memory
    makes resident sizes several times larger."""
    try:
        with open(os.path.join(STAGE, "tavik"), "rb") as f:
            return b"libtsan.so" in f.read()
    except OSError:
        return False


def built_with_x11():
    """True when the installed tavik carries the x11 backend (Qt)."""
    try:
        with open(os.path.join(STAGE, "tavik"), "rb") as f:
            return b"libQt6Widgets" in f.read()
    except OSError:
        return False


# Start-up, the slowest step, for every test: a sanitizer build on a loaded machine of two
# cores takes many times as long as an optimised one.
START_WAIT = float(os.environ.get("TAVIK_TEST_START_WAIT", "60" if sanitized() else "30"))


def ctime_like(text):
    """True for the 24-character ctime form, e.g. 'Fri Dec 18 09:28:48 2026'."""
    return (len(text) == 24 and text[3] == " " and text[7] == " " and text[10] == " "
            and text[13] == ":" and text[16] == ":" and text[19] == " " and text[20:].isdigit())


def wait_until(predicate, what, timeout=WAIT, interval=0.05):
    """Polls predicate until it gives a true value, which it returns; fails the test with
    what was waited for after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


# The system call a thread waits on a lock with (Python's own lock included): a thread in
# it is not yet, or no longer, in the call a test means.
_FUTEX = {"x86_64": 202, "aarch64": 98}.get(os.uname().machine)


def wait_blocked(thread, what, timeout=WAIT):
    """Waits until a started thread of this process sleeps in a system call other than a
    lock's (a blocking read, a poll), as one that waits for an answer does, or has ended."""
    task = "/proc/self/task/%d/" % thread.native_id

    def blocked():
        try:
            with open(task + "stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(task + "syscall") as f:
                call = f.read().split()[0]
        except (FileNotFoundError, ProcessLookupError):
            return not thread.is_alive()
        except IndexError:
            return False
        return state in "SD" and call.isdigit() and int(call) != _FUTEX
    wait_until(blocked, what, timeout, interval=0.01)


def read_file(path):
    """The file's bytes; empty for a missing file."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


class ProgramDir:
    """A temporary program directory copied from the installed stage."""

    def __init__(self, keep_autoexec=False, folders=()):
        """folders: names of folders between the temporary root and the program directory."""
        if not STAGE or not os.path.isfile(os.path.join(STAGE, "tavik")):
            raise RuntimeError("TAVIK_STAGE must name an installed program directory")
        self.root = tempfile.mkdtemp(prefix="tavik-e2e-")
        self.dir = os.path.join(self.root, *folders, "prog")
        shutil.copytree(STAGE, self.dir, symlinks=True)
        if not keep_autoexec and os.path.exists(self.path("autoexec.txt")):
            os.remove(self.path("autoexec.txt"))
        self.runtime = os.path.join(self.root, "run")
        os.mkdir(self.runtime, 0o700)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, relative, data):
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("cp932"))

    def add_echoargs(self):
        """echoargs.sh: writes its arguments, each followed by '|', to args.out beside it."""
        script = self.path("echoargs.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%s|" "$@" > "$(dirname "$0")/args.out"\n')
        os.chmod(script, 0o755)

    def read(self, relative):
        return read_file(self.path(relative))

    def log(self):
        return self.read("log/Console.txt")

    def log_lines(self):
        data = self.log()
        assert b"\n" not in data.replace(b"\r\n", b""), "log lines must end with CR LF"
        return data.split(b"\r\n")[:-1] if data else []

    def env(self, display=None, extra=None):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = self.runtime
        # Start at login writes into the config folder: the test's own, never the user's.
        env["XDG_CONFIG_HOME"] = os.path.join(self.root, "config")
        if display:
            env["DISPLAY"] = display
        env.update(extra or {})
        return env

    def start(self, display=None, stdin=True, env=None, user=None, args=()):
        """env: variables to add or replace; user: a uid to run as (needs root); args: the
        command line after the program's name."""
        return Tavik(self, display, stdin, env, user, args)

    def start_for(self, test):
        """Starts tavik for a test case (killed at its cleanup) and waits for start-up."""
        tavik = self.start()
        test.addCleanup(tavik.kill)
        tavik.started()
        return tavik

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Tavik:
    """A running tavik with its standard streams."""

    def __init__(self, program, display=None, stdin=True, env=None, user=None, args=()):
        self.program = program
        self.proc = subprocess.Popen(
            [program.path("tavik"), *args], cwd=program.root, env=program.env(display, env),
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            user=user, group=None if user is None else user, extra_groups=None if user is None else [])
        self.lines = []
        self.times = []  # time.monotonic() when each line was read
        self._new = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw[:-1] if raw.endswith(b"\n") else raw
            self.times.append(time.monotonic())
            self.lines.append(line)
            self._new.put(line)
        self._new.put(None)

    def wait_for(self, wanted, timeout=WAIT, start=0):
        """Waits until a line equal to `wanted` (bytes or str) has been printed at or after
        index `start`; returns its index."""
        if isinstance(wanted, str):
            wanted = wanted.encode("cp932")
        deadline = time.monotonic() + timeout
        while True:
            for i in range(start, len(self.lines)):
                if self.lines[i] == wanted:
                    return i
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line %r; got %r" % (wanted, self.lines[-30:]))
            try:
                if self._new.get(timeout=min(left, 0.2)) is None and self.proc.poll() is not None:
                    for i in range(start, len(self.lines)):
                        if self.lines[i] == wanted:
                            return i
                    raise AssertionError("tavik ended before %r; got %r" % (wanted, self.lines[-30:]))
            except queue.Empty:
                pass

    def started(self):
        return self.wait_for(" -> Tavik By.", timeout=START_WAIT)

    def send(self, line):
        if isinstance(line, str):
            line = line.encode("cp932")
        self.proc.stdin.write(line + b"\n")
        self.proc.stdin.flush()

    def input_read(self):
        """True when tavik has read everything sent to its standard input."""
        return fcntl.ioctl(self.proc.stdin, termios.FIONREAD, b"\0\0\0\0") == b"\0\0\0\0"

    def run(self, line, last=None):
        """Sends a line and waits for its echo and, if given, a last line after it;
        returns the lines from the echo on."""
        start = len(self.lines)
        self.send(line)
        echo = self.wait_for(line, start=start)
        if last is not None:
            end = self.wait_for(last, start=echo)
            return self.lines[echo:end + 1]
        return self.lines[echo:echo + 1]

    ANSWER_MARK = b" -> sv_end_of_answer is unknown CVar."

    def answer(self, line, echo=None):
        """Sends a line and returns the lines it logs after its echo (the line itself unless
        given), up to the answer of a marker command sent after it."""
        start = len(self.lines)
        self.send(line)
        self.send("sv_end_of_answer")
        at = self.wait_for(line if echo is None else echo, start=start)
        end = self.wait_for(self.ANSWER_MARK, start=at)
        return self.lines[at + 1:end - 1]

    def quit(self, timeout=WAIT):
        if self.proc.poll() is None:
            try:
                self.send("quit")
            except (BrokenPipeError, OSError):
                pass
        return self.wait(timeout)

    def wait(self, timeout=WAIT):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("tavik did not end in time")
        self._reader.join(timeout=5)
        return code

    def signal(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)

    def stderr(self):
        return self.proc.stderr.read() if self.proc.poll() is not None else b""

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
