"""libtipc.so through ctypes, as another program uses it, and a client program run in a
process of its own."""

import ctypes
import os
import subprocess
import sys

from tavik_env import STAGE

HERE = os.path.dirname(os.path.abspath(__file__))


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


def run_client(runtime, name, commands, extra=""):
    """Starts this file as a client program: Connect(name), one Send per command, one
    'rc reply' line per command on standard output."""
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    return subprocess.Popen([sys.executable, os.path.abspath(__file__), name] + list(commands),
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=HERE)


if __name__ == "__main__":
    lib = load()
    if lib.Connect(sys.argv[1].encode("cp932")) != 0:
        print("connect failed", flush=True)
        sys.exit(1)
    print("connected", flush=True)
    for command in sys.argv[2:]:
        rc, reply = send(lib, command)
        print("%d %s" % (rc, reply.decode("cp932")), flush=True)
    lib.Disconnect()
