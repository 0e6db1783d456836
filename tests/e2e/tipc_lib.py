"""libtipc.so through ctypes, as another program uses it, and a client program run in a
process of its own."""

import ctypes
import fcntl
import os
import socket
import subprocess
import sys

from tavik_env import STAGE

HERE = os.path.dirname(os.path.abspath(__file__))


def sanitizer_runtime():
    """The sanitizer runtime (AddressSanitizer or ThreadSanitizer) the installed libtipc.so
    needs, or None."""
    library = os.path.join(STAGE, "libtipc.so")
    if not STAGE or not os.path.exists(library):
        return None
    linked = subprocess.run(["ldd", library], capture_output=True).stdout.decode()
    runtime = [line.split("=>")[1].split()[0] for line in linked.splitlines()
               if ("libasan" in line or "libtsan" in line) and "=>" in line]
    return runtime[0] if runtime else None


def _sanitizer_first():
    """A libtipc.so built with AddressSanitizer loads only into a process that has the
    sanitizer runtime first: run this Python again with it preloaded (without leak checks
    of the interpreter itself), and keep both settings away from the programs it starts."""
    if os.environ.pop("TAVIK_TIPC_PRELOADED", None):
        for name in ("LD_PRELOAD", "ASAN_OPTIONS"):
            saved = os.environ.pop("TAVIK_TIPC_SAVED_" + name, None)
            if saved is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = saved
        return
    runtime = sanitizer_runtime()
    if not runtime:
        return
    env = dict(os.environ, TAVIK_TIPC_PRELOADED="1", LD_PRELOAD=runtime,
               ASAN_OPTIONS="detect_leaks=0")
    for name in ("LD_PRELOAD", "ASAN_OPTIONS"):
        if name in os.environ:
            env["TAVIK_TIPC_SAVED_" + name] = os.environ[name]
    os.execve(sys.executable, sys.orig_argv, env)


_sanitizer_first()


def load(directory=None):
    """Loads libtipc.so from a program directory (a fresh handle per path)."""
    lib = ctypes.CDLL(os.path.join(directory or STAGE, "libtipc.so"))
    lib.Connect.argtypes = [ctypes.c_char_p]
    lib.Connect.restype = ctypes.c_int32
    lib.Disconnect.argtypes = []
    lib.Disconnect.restype = ctypes.c_int32
    lib.Send.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
    lib.Send.restype = ctypes.c_int32
    return lib


def send(lib, command, size=4097):
    """(result code, reply up to its first NUL) of one Send."""
    if isinstance(command, str):
        command = command.encode("cp932")
    buffer = ctypes.create_string_buffer(size)
    rc = lib.Send(command, buffer, size)
    return rc, buffer.raw.split(b"\0", 1)[0]


def mailslot_folders(runtime):
    """The folders of the socket files and of the lock files under a runtime folder."""
    base = os.path.join(runtime, "tavik")
    return os.path.join(base, "mailslot"), os.path.join(base, "mailslot.lock")


class RawMailslot:
    """A reply mailslot made by hand the way the library makes one (its lock file held, a
    datagram socket bound), for a peer that does not behave like the library."""

    def __init__(self, runtime, name):
        sockets, locks = mailslot_folders(runtime)
        for folder in (sockets, locks):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        self.lock = open(os.path.join(locks, name), "a")
        fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        path = os.path.join(sockets, name)
        if os.path.exists(path):
            os.unlink(path)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(path)

    def read(self, timeout):
        self.socket.settimeout(timeout)
        return self.socket.recv(8192)

    def close(self):
        self.socket.close()
        self.lock.close()


def send_raw(runtime, request):
    """Writes one request datagram to the server mailslot, as any program could."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as peer:
        peer.sendto(request, os.path.join(mailslot_folders(runtime)[0], "Tavik"))


def run_client(runtime, name, commands, extra="", gate=False):
    """Starts this file as a client program: Connect(name), one Send per command, one
    'rc reply' line per command on standard output. With gate, it sends nothing before a
    line comes on its standard input (after it has printed 'connected')."""
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    return subprocess.Popen([sys.executable, os.path.abspath(__file__), name] + (["--gate"] if gate else [])
                            + list(commands), env=env, stdin=subprocess.PIPE if gate else None,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=HERE)


if __name__ == "__main__":
    lib = load()
    if lib.Connect(sys.argv[1].encode("cp932")) != 0:
        print("connect failed", flush=True)
        sys.exit(1)
    print("connected", flush=True)
    commands = sys.argv[2:]
    if commands[:1] == ["--gate"]:
        sys.stdin.readline()
        commands = commands[1:]
    for command in commands:
        rc, reply = send(lib, command)
        print("%d %s" % (rc, reply.decode("cp932")), flush=True)
    lib.Disconnect()
