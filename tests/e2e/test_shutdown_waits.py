"""A shutdown signal while the main thread waits on a network peer: a fetch (wget, sayhttp,
reload) or a sendsstp held by a peer that never answers, trickles or never completes the
connection. The wait ends at once and tavik shuts down soon, saving its settings."""

import signal
import socket
import threading
import time
import unittest

from http_servers import FullBacklog, Hostile, connecting
from tavik_env import ProgramDir, wait_until


class TricklingSstp:
    """An SSTP peer that reads the request, then answers one byte a second, forever."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.stopping = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            c, _ = self.sock.accept()
            c.recv(4096)
            for byte in b"SSTP/2.0 200 OK\r\n" * 100:
                if self.stopping.wait(1):
                    break
                c.sendall(bytes([byte]))
            c.close()
        except OSError:
            pass

    def stop(self):
        self.stopping.set()
        self.sock.close()


class SignalsDuringWaits(unittest.TestCase):
    def test_a_signal_ends_the_wait_and_tavik_saves_and_exits(self):
        waiting = b" -> Waiting Server Response."
        sstp_waiting = b"Waiting Server Response."
        # (what, peer, command, the line that shows the wait has begun (None: the
        # connection itself hangs), signal)
        cases = [
            ("wget, silent server", lambda: Hostile("silent"), "wget {url} got.txt", waiting, signal.SIGTERM),
            ("sayhttp, trickling server", lambda: Hostile("trickle"), "sayhttp {url}", waiting, signal.SIGINT),
            ("reload, silent server", lambda: Hostile("silent"), "sv_masterurl {url}\nreload", waiting,
             signal.SIGHUP),
            ("wget, connection never completes", FullBacklog, "wget {url} got.txt", None, signal.SIGTERM),
            ("sendsstp, trickling server", TricklingSstp, "sendsstp 127.0.0.1 {port} x y", sstp_waiting,
             signal.SIGINT),
            ("sendsstp, connection never completes", FullBacklog, "sendsstp 127.0.0.1 {port} x y", None,
             signal.SIGHUP),
        ]
        for what, make_peer, command, begun, sig in cases:
            with self.subTest(what):
                peer = make_peer()
                self.addCleanup(peer.stop)
                prog = ProgramDir()
                self.addCleanup(prog.cleanup)
                tavik = prog.start_for(self)
                tavik.run("sv_sstpsender Changed")
                start = len(tavik.lines)
                url = "http://127.0.0.1:%d/f" % peer.port
                for line in command.format(url=url, port=peer.port).split("\n"):
                    tavik.send(line)
                if begun is None:
                    tavik.wait_for(command.format(url=url, port=peer.port), start=start)
                    wait_until(lambda: connecting(tavik.proc.pid, peer.port), "tavik connecting", interval=0.01)
                else:
                    tavik.wait_for(begun, start=start)
                signalled = time.monotonic()
                tavik.signal(sig)
                self.assertEqual(tavik.wait(), 0)
                # The wait ends at once (here within seconds, on a loaded machine; without
                # the end it lasts 5 to 30 s, or as long as the peer trickles).
                self.assertLess(time.monotonic() - signalled, 3)
                self.assertIn(b"sv_sstpsender,Changed\r\n", prog.read("profile/System.txt"))


if __name__ == "__main__":
    unittest.main()
