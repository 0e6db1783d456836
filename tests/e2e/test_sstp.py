"""The SSTP server and the sendsstp client of an installed tavik, driven by TCP clients on
loopback: answers, console lines and log/Access.log lines byte for byte."""

import os
import re
import select
import socket
import struct
import subprocess
import threading
import time
import unittest

from sstp_peer import access_line, exchange, free_port, read_by_server
from tavik_env import ProgramDir, wait_until

OK = b"SSTP/2.0 200 OK\r\n\r\n"
BAD = b"SSTP/2.0 400 Bad Request\r\n\r\n"
OUT_OK = [b"Out {", b"SSTP/2.0 200 OK", b"}"]
OUT_BAD = [b"Bad Request", b"Out {", b"SSTP/2.0 400 Bad Request", b"}"]
SCRIPT = b"Proccessing 'Script' Header."
ECHO = b"Proccessing 'Echo' Header."


def is_speech(line):
    return line.startswith(b"say ") or line.startswith(b" -> Ghost Leader : ")


def is_transcript(line):
    """The line that a script shown in full writes out, whenever playback ends."""
    return line.startswith(b"Tavi: ") or line.startswith(b"Kit: ")


class Server:
    """A running tavik with its SSTP server listening on a free loopback port."""

    def __init__(self, cleanup, quiet=False, address=None):
        self.prog = ProgramDir()
        cleanup(self.prog.cleanup)
        self.tavik = self.prog.start()
        cleanup(self.tavik.kill)
        self.tavik.started()
        self.port = free_port()
        self.tavik.run("sv_sstpserverquiet %d" % quiet)
        if address:
            self.tavik.run("sv_sstpserveraddress " + address)
        self.tavik.run("sv_sstpserverport %d" % self.port)
        self.tavik.run("restart", " -> Begining Listen port %d (SSTP)." % self.port)
        self.sync()

    def sync(self):
        """Returns once the main thread has run everything before and every line logged so
        far has been read."""
        self.tavik.run("sc_version", " -> sc_version is '8'")

    def access(self):
        data = self.prog.read("log/Access.log")
        return data.splitlines(keepends=True)

    def wait_access(self, count):
        wait_until(lambda: len(self.access()) >= count, "%d lines in Access.log" % count, interval=0.01)
        return self.access()

    def request(self, *pieces, last=None, speaks=None, **options):
        """Sends one request; returns (answer, local port, seconds to answer, listener lines,
        speech lines, new Access.log lines) once its lines are all logged. `last` is the
        listener's last line (the closing "}" unless quiet)."""
        t = self.tavik
        self.sync()
        start, logged = len(t.lines), len(self.access())
        answer, local, seconds = exchange(self.port, *pieces, **options)
        access = self.wait_access(logged + 1)[logged:]
        if last == b"}":  # the end of the Out block
            t.wait_for(last, start=t.wait_for(b"Out {", start=start))
        elif last is not None:
            t.wait_for(last, start=start)
        if speaks is not None:
            t.wait_for(b" -> Ghost Leader : " + speaks, start=start)
        lines = [x for x in t.lines[start:] if not is_transcript(x)]
        return (answer, local, seconds, [x for x in lines if not is_speech(x)], [x for x in lines if is_speech(x)],
                access)


class Requests(unittest.TestCase):
    """Requests from 127.0.0.1 to a server that is not quiet."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(cls.addClassCleanup)

    def test_complete_requests(self):
        # (what it is, request, In-block lines, what the headers make it log, what it speaks)
        cases = [
            ("the usual request", b"SEND SSTP/2.0\r\nSender: A\r\nScript: x\r\n\r\n",
             [b"SEND SSTP/2.0", b"Sender: A", b"Script: x"], [SCRIPT], [b"say x", b" -> Ghost Leader : A"]),
            ("prefixes are exact", b"SEND SSTP/2.0\r\nscript: x\r\nScript:x\r\nSCRIPT: x\r\n echo: y\r\n\r\n",
             [b"SEND SSTP/2.0", b"script: x", b"Script:x", b"SCRIPT: x", b" echo: y"], [], []),
            ("the last Script line counts", b"Script: one\r\nScript: two\r\nSender: S\r\n\r\n",
             [b"Script: one", b"Script: two", b"Sender: S"], [SCRIPT], [b"say two", b" -> Ghost Leader : S"]),
            ("a script with blanks: say runs its first word, the whole is played",
             b"Script: a b c\r\nSender: \r\n", [b"Script: a b c", b"Sender: "], [SCRIPT],
             [b"say a b c", b" -> Ghost Leader : "]),
            # The apostrophe opens a quote that runs over the line ends to the end; control
            # bytes reach standard output as "?".
            ("an unclosed apostrophe swallows the following lines", b"Script: it's\r\nSender: B\r\n\r\n",
             [b"Script: its?Sender: B??"], [SCRIPT], [b"say its?Sender: B??", b" -> Ghost Leader : "]),
            ("quotes group and are removed", b'Script: "a \\" b"\r\nSender: "Q"\r\n\r\n',
             [b'Script: a " b', b"Sender: Q"], [SCRIPT], [b'say a " b', b" -> Ghost Leader : Q"]),
            ("an echo from 127.0.0.1 is its text alone", b"SEND SSTP/2.0\r\nSender: B\r\nEcho: hello there\r\n\r\n",
             [b"SEND SSTP/2.0", b"Sender: B", b"Echo: hello there"], [ECHO, b"hello there"], []),
            ("an echo cannot write control bytes to the terminal", b"Echo: \x1b[2Jx\x7f\tt\r\n",
             [b"Echo: ?[2Jx?\tt"], [ECHO, b"?[2Jx?\tt"], []),
            ("script and echo", b"Echo: e\r\nScript: s\r\n", [b"Echo: e", b"Script: s"], [SCRIPT, ECHO, b"e"],
             [b"say s", b" -> Ghost Leader : "]),
            ("an empty request line alone", b"\r\n", [], [], []),
            ("nothing but CR LF pairs", b"\r\n\r\n\r\n", [], [], []),
            ("a request of 4094 bytes", b"Script: " + b"y" * 4084 + b"\r\n", [b"Script: " + b"y" * 4084], [SCRIPT],
             [b"say " + b"y" * 251, b" -> Ghost Leader : "]),
        ]
        s = self.server
        for what, request, block, headers, speech in cases:
            with self.subTest(what):
                answer, local, _, lines, spoken, access = s.request(
                    request, last=b"}", speaks=speech[1][len(b" -> Ghost Leader : "):] if speech else None)
                self.assertEqual(answer, OK)
                incoming = b"Incoming SSTP Request from 127.0.0.1, Port %d." % local
                self.assertEqual(lines, [incoming, b"In {"] + block + [b"}"] + headers + OUT_OK)
                self.assertEqual(spoken, speech)
                self.assertEqual(len(access), 1)
                self.assertRegex(access[0], access_line("127.0.0.1", "200", 19))

    def test_incomplete_requests(self):
        # (what it is, pieces, whether the client only half-closes, 4-s time-out expected)
        cases = [
            ("a lone LF at the end", [b"SEND SSTP/2.0\r\nScript: x\n"], False, True),
            ("a client that sends nothing", [], False, True),
            ("5000 bytes without CR LF", [b"z" * 5000], False, False),
            ("4095 bytes ending with CR LF", [b"Script: " + b"y" * 4085 + b"\r\n"], False, False),
            ("a client that stops sending half-way", [b"SEND SSTP/2.0\r\nScr"], True, False),
            ("CR LF inside a receive but not at its end", [b"Script: x\r\nSender: y"], False, True),
        ]
        s = self.server
        for what, pieces, half, times_out in cases:
            with self.subTest(what):
                answer, _, seconds, lines, spoken, access = s.request(*pieces, last=b"}", half_close=half)
                self.assertEqual(answer, BAD)
                self.assertEqual(lines, ([b" -> Time out."] if times_out else []) + OUT_BAD)
                self.assertEqual(spoken, [])
                self.assertRegex(access[0], access_line("127.0.0.1", "400", 28))
                if times_out:
                    self.assertGreater(seconds, 3.5)
                    self.assertLess(seconds, 12)
                else:
                    self.assertLess(seconds, 3.5)

    def test_no_request_forges_a_log_line_or_writes_control_bytes(self):
        s = self.server
        # The apostrophe carries the line ends into the echo; the echo ends the request.
        forged = b"Echo: 'x\r\n -> Tavik By.\r\n\x1b]2;title\x07\x1b[31mred\x7f\x01\r\n"
        answer = s.request(forged, last=b"}")[0]
        self.assertEqual(answer, OK)
        text = "\u8868\u793a\u80fd\tok".encode("cp932")  # trail bytes 0x5C among them
        self.assertEqual(s.request(b"Echo: " + text + b"\r\n", last=b"}")[0], OK)
        s.sync()
        log = s.prog.log_lines()
        self.assertEqual(log.count(b" -> Tavik By."), 1, "only the start-up's")
        self.assertIn(b"x? -> Tavik By.??]2;title??[31mred???", log)
        self.assertIn(text, log)
        for line in log:
            self.assertIsNone(re.search(rb"[\x00-\x08\x0a-\x1f\x7f]", line), line)

    def test_nc_as_a_client(self):
        s = self.server
        s.sync()
        start = len(s.tavik.lines)
        out = subprocess.run(["nc", "-N", "127.0.0.1", str(s.port)], capture_output=True, timeout=30,
                             input=b"SEND SSTP/2.0\r\nSender: A\r\nScript: x\r\n\r\n")
        self.assertEqual(out.stdout, OK)
        s.tavik.wait_for(b" -> Ghost Leader : A", start=start)

    def test_a_request_may_come_in_pieces(self):
        # CR and LF in two receives: the bytes so far end with CR LF when the LF comes.
        answer, _, _, lines, spoken, _ = self.server.request(b"Sender: P\r\nScript: x\r", b"\n", last=b"}",
                                                             speaks=b"P")
        self.assertEqual(answer, OK)
        self.assertEqual(spoken, [b"say x", b" -> Ghost Leader : P"])

    def test_the_request_line_alone_is_answered_at_once(self):
        s = self.server
        c = socket.create_connection(("127.0.0.1", s.port), timeout=15)
        start = len(s.tavik.lines)
        c.sendall(b"SEND SSTP/2.0\r\n")
        answer = b""
        while not answer.endswith(b"\r\n\r\n"):
            chunk = c.recv(100)
            if not chunk:
                break
            answer += chunk
        self.assertEqual(answer, OK)
        try:
            c.sendall(b"Script: never\r\n\r\n")  # too late: never read
        except OSError:
            pass
        c.close()
        s.tavik.wait_for(b"SSTP/2.0 200 OK", start=start)
        s.tavik.run("sv_sstpsender")  # later lines have been logged
        self.assertNotIn(b"say never", s.tavik.lines[start:])

    def test_broken_clients_do_not_stop_later_ones(self):
        s = self.server
        logged = len(s.access())
        silent = socket.create_connection(("127.0.0.1", s.port))
        results = {}

        def later():
            results["later"] = exchange(s.port, b"Script: after\r\n")[0]
        client = threading.Thread(target=later)
        client.start()
        closer = socket.create_connection(("127.0.0.1", s.port))
        closer.sendall(b"Script: gone")
        closer.close()
        client.join(30)
        self.assertEqual(results.get("later"), OK)
        self.assertEqual(silent.recv(100), BAD)
        silent.close()
        lines = s.wait_access(logged + 3)[logged:]
        # The silent one is answered last, once its time is up; the others as they end.
        self.assertEqual(sorted(x.split(b"] ")[1] for x in lines[:2]), [b"200 19\r\n", b"400 28\r\n"])
        self.assertRegex(lines[2], access_line("127.0.0.1", "400", 28))

    def test_silent_and_trickling_clients_hold_up_no_request(self):
        s = self.server
        s.sync()
        start, logged = len(s.tavik.lines), len(s.access())
        silent = [socket.create_connection(("127.0.0.1", s.port), timeout=15) for _ in range(8)]
        opened = time.monotonic()
        answers, clients = {}, []

        def trickle(name):
            # One byte of a request every half second, until the server answers.
            c = socket.create_connection(("127.0.0.1", s.port), timeout=15)
            clients.append(c.getsockname()[1])
            since = time.monotonic()
            try:
                for byte in b"SEND SSTP/2.0\r\nScript: slow" * 4:
                    c.sendall(bytes([byte]))
                    readable, _, _ = select.select([c], [], [], 0.5)  # the trickle's pace
                    if readable:
                        break
                answers[name] = (c.recv(100), time.monotonic() - since)
            except OSError as e:
                answers[name] = (repr(e), time.monotonic() - since)
            c.close()
        tricklers = [threading.Thread(target=trickle, args=(i,)) for i in range(2)]
        for t in tricklers:
            t.start()
        wait_until(lambda: len(clients) == 2 and all(read_by_server(s.port, c) for c in clients),
                   "the server reading both tricklers", interval=0.01)
        answer, _, seconds = exchange(s.port, b"SEND SSTP/2.0\r\nSender: H\r\nScript: honest\r\n\r\n")
        self.assertEqual(answer, OK)
        self.assertLess(seconds, 5, "an honest request waited for idle connections")
        # The others are answered 400 once their 4 s are up, the tricklers too.
        for t in tricklers:
            t.join(30)
        for name in range(2):
            self.assertEqual(answers[name][0], BAD)
            self.assertLess(answers[name][1], 8, "a trickling request is bounded by 4 s from its connection")
        for c in silent:
            self.assertEqual(c.recv(100), BAD)
            c.close()
        self.assertLess(time.monotonic() - opened, 10)
        lines = s.wait_access(logged + 11)[logged:]
        self.assertEqual(sorted(x.split(b"] ")[1] for x in lines), [b"200 19\r\n"] + [b"400 28\r\n"] * 10)
        s.sync()
        self.assertEqual(s.tavik.lines[start:].count(b" -> Time out."), 10)


class Settings(unittest.TestCase):
    def test_quiet_logs_only_the_speech_and_the_echo(self):
        s = Server(self.addCleanup, quiet=True)
        answer, _, _, lines, spoken, access = s.request(b"Sender: Q\r\nScript: x\r\nEcho: heard\r\n\r\n",
                                                        last=b"heard", speaks=b"Q")
        self.assertEqual(answer, OK)
        self.assertEqual(lines, [b"heard"])
        self.assertEqual(spoken, [b"say x", b" -> Ghost Leader : Q"])
        self.assertRegex(access[0], access_line("127.0.0.1", "200", 19))
        s.tavik.wait_for(b"Tavi: x")
        answer, _, _, lines, _, access = s.request(b"x\n")
        self.assertEqual((answer, lines), (BAD, []))
        self.assertRegex(access[0], access_line("127.0.0.1", "400", 28))

    def test_all_interfaces_and_echoes_from_other_peers(self):
        s = Server(self.addCleanup, address="0.0.0.0")
        for request, shown in [(b"Sender: B\r\nEcho: text\r\n", b"B : text"), (b"Echo: text\r\n", b" : text")]:
            answer, local, _, lines, _, access = s.request(request, last=b"}", host="127.0.0.1", source="127.0.0.2")
            self.assertEqual(answer, OK)
            self.assertEqual(lines[0], b"Incoming SSTP Request from 127.0.0.2, Port %d." % local)
            self.assertEqual(lines[-5:], [ECHO, shown] + OUT_OK)
            self.assertRegex(access[0], access_line("127.0.0.2", "200", 19))

    def test_the_default_address_is_loopback_only(self):
        s = Server(self.addCleanup)
        self.assertEqual(s.tavik.run("sv_sstpserveraddress", " -> sv_sstpserveraddress is '127.0.0.1'")[-1],
                         b" -> sv_sstpserveraddress is '127.0.0.1'")
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.2", s.port), timeout=5).close()
        t = s.tavik
        t.run("sv_sstpserveraddress any")
        lines = t.run("restart", " -> Failure")
        self.assertEqual(lines[1:], [b" -> Closing port %d (SSTP)." % s.port,
                                     b" -> Begining Listen port %d (SSTP)." % s.port,
                                     b" -> sv_sstpserveraddress 'any' is no IPv4 address (such as 127.0.0.1).",
                                     b" -> Failure"])
        self.assertEqual(t.quit(), 0)
        self.assertIn(b"sv_sstpserveraddress,any\r\n", s.prog.read("profile/System.txt"))

    def test_resets_are_logged_only_when_not_quiet(self):
        failed = b"SSTP: the connection from 127.0.0.1 failed while its request was read."
        for quiet, shown in [(True, 0), (False, 3)]:
            with self.subTest(quiet=quiet):
                s = Server(self.addCleanup, quiet=quiet)
                s.sync()
                for _ in range(3):
                    c = socket.create_connection(("127.0.0.1", s.port))
                    c.sendall(b"SEND SSTP/2.0\r\nScr")
                    wait_until(lambda: read_by_server(s.port, c.getsockname()[1]), "the server reading the request",
                               interval=0.01)
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    c.close()  # with a reset
                access = s.wait_access(3)
                s.sync()
                self.assertEqual(s.tavik.lines.count(failed), shown)
                for line in access:
                    self.assertRegex(line, access_line("127.0.0.1", "400", -1))

    def test_open_connections_are_bounded(self):
        s = Server(self.addCleanup, quiet=True)
        s.sync()
        descriptors = lambda: len(os.listdir("/proc/%d/fd" % s.tavik.proc.pid))
        before = descriptors()
        clients = []
        for _ in range(48):
            c = socket.socket()
            c.setblocking(False)
            c.connect_ex(("127.0.0.1", s.port))
            clients.append(c)
        self.addCleanup(lambda: [c.close() for c in clients])
        wait_until(lambda: descriptors() >= before + 32, "32 connections taken")
        time.sleep(0.3)  # and no more than that within a while
        self.assertEqual(descriptors() - before, 32)
        for c in clients:
            c.close()
        clients.clear()

    def test_restart_off_in_use_and_again(self):
        s = Server(self.addCleanup)
        t = s.tavik
        port = s.port
        self.assertEqual(t.run("sv_sstpserverport 0")[-1], b"sv_sstpserverport 0")
        self.assertEqual(t.run("restart", " -> SSTP Service Disabled.")[1:],
                         [b" -> Closing port %d (SSTP)." % port, b" -> SSTP Service Disabled."])
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
        t.run("sv_sstpserverport nonsense")
        self.assertEqual(t.run("restart", " -> SSTP Service Disabled.")[1:], [b" -> SSTP Service Disabled."])

        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        busy = taken.getsockname()[1]
        t.run("sv_sstpserverport %d" % busy)
        self.assertEqual(t.run("restart", " -> Failure")[1:],
                         [b" -> Begining Listen port %d (SSTP)." % busy, b" -> Failure"])
        taken.close()
        # Not listening: no closing line; this time it works.
        self.assertEqual(t.run("restart", " -> Begining Listen port %d (SSTP)." % busy)[1:],
                         [b" -> Begining Listen port %d (SSTP)." % busy])
        s.port = busy
        self.assertEqual(s.request(b"\r\n", last=b"}")[0], OK)
        t.send("quit")
        t.wait_for(b" -> Closing port %d (SSTP)." % busy)
        self.assertEqual(t.wait(), 0)

    def test_restart_while_a_client_is_connected_cuts_it_short(self):
        s = Server(self.addCleanup, quiet=True)
        t = s.tavik
        c = socket.create_connection(("127.0.0.1", s.port), timeout=15)
        c.sendall(b"SEND SSTP/2.0\r\n Script")
        wait_until(lambda: read_by_server(s.port, c.getsockname()[1]), "the client being served", interval=0.01)
        start = time.monotonic()
        lines = t.run("restart", " -> Begining Listen port %d (SSTP)." % s.port)
        self.assertLess(time.monotonic() - start, 3, "restart waited for the client")
        self.assertEqual(lines[1:], [b" -> Closing port %d (SSTP)." % s.port,
                                     b" -> Begining Listen port %d (SSTP)." % s.port])
        self.assertEqual(c.recv(100), b"", "cut short without an answer")
        c.close()
        self.assertRegex(s.wait_access(1)[0], access_line("127.0.0.1", "400", -1))
        self.assertEqual(s.request(b"\r\n")[0], OK, "served again after the restart")

    def test_scripts_waiting_at_shutdown_are_dropped_with_one_line(self):
        s = Server(self.addCleanup, quiet=True)
        t = s.tavik
        # A peer that holds the main thread in sendsstp until it is released.
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        self.addCleanup(holder.close)
        t.send("sendsstp 127.0.0.1 %d x y" % holder.getsockname()[1])
        held, _ = holder.accept()
        t.send("quit")  # queued behind the command that holds the main thread
        wait_until(t.input_read, "tavik reading the quit", interval=0.01)
        for i in range(3):
            self.assertEqual(exchange(s.port, b"Script: late%d\r\n" % i)[0], OK)
        held.close()
        self.assertEqual(t.wait(), 0)
        self.assertEqual([x for x in t.lines if x.startswith(b"say late")], [])
        self.assertIn(b"Dropped 3 SSTP scripts not spoken before shutdown.", t.lines)


class Client(unittest.TestCase):
    def setUp(self):
        self.server = Server(self.addCleanup, quiet=True)
        self.tavik = self.server.tavik
        self.tavik.run("sv_sstpsender Me")

    def test_sendsstp_to_its_own_server(self):
        t, port = self.tavik, self.server.port
        lines = t.run("sendsstp 127.0.0.1 %d Hello hi" % port, " -> Ghost Leader : Me")
        self.assertEqual(lines[1:], [b"Out {", b"SEND SSTP/2.0", b"User-Agent: Tavik/1.0", b"Sender: Me",
                                     b"Script: Hello", b"Echo: hi", b"}", b"Waiting Server Response.",
                                     b"hi", b"In {", b"SSTP/2.0 200 OK", b"}",
                                     b"say Hello", b" -> Ghost Leader : Me"])
        lines = t.run("sendsstp 127.0.0.1 %d 'a b' ''" % port, " -> Ghost Leader : Me")
        self.assertIn(b"Script: a b", lines)
        self.assertIn(b"Echo: ", lines)
        self.assertEqual(lines[-2:], [b"say a b", b" -> Ghost Leader : Me"])

    def test_failures_log_only_time_out(self):
        t = self.tavik
        nobody = free_port()
        for line in ["sendsstp 127.0.0.1 %d x y" % nobody, "sendsstp 127.0.0.1 notaport x y",
                     "sendsstp 127.0.0.1 70000 x y", "sendsstp '' %d x y" % self.server.port]:
            with self.subTest(line):
                self.assertEqual(t.run(line, "Time out")[1:], [b"Time out"])
        too_long = "s" * 200
        lines = t.run("sendsstp 127.0.0.1 %d %s e" % (self.server.port, too_long), "Time out")
        self.assertEqual(lines[1:], [b" -> SSTP request of 269 bytes, more than 255: nothing sent.", b"Time out"])
        lines = t.run("sendsstp %s %d x e" % ("h" * 256, self.server.port), "Time out")
        self.assertEqual(lines[1:], [b" -> Host name longer than 255 characters: nothing sent.", b"Time out"])

    def test_a_listener_that_never_accepts_times_out_in_five_seconds(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        waiting = []
        for _ in range(16):  # fill the backlog: then connections are left hanging
            c = socket.socket()
            c.settimeout(0.3)
            try:
                c.connect(("127.0.0.1", port))
                waiting.append(c)
            except socket.timeout:
                c.close()
                break
        self.addCleanup(lambda: [c.close() for c in waiting])
        start = time.monotonic()
        self.assertEqual(self.tavik.run("sendsstp 127.0.0.1 %d x y" % port, "Time out")[1:], [b"Time out"])
        self.assertGreater(time.monotonic() - start, 4)
        self.assertLess(time.monotonic() - start, 10)

    def test_an_answer_that_never_ends_is_cut_at_ten_seconds(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)
        stop = threading.Event()
        self.addCleanup(stop.set)

        def serve():
            # The answer's head, then a byte every second: never silent for long.
            c, _ = listener.accept()
            c.recv(4096)
            c.sendall(b"SSTP/2.0 200 OK\r\nX-Note: 'kept open\r\n")
            try:
                while not stop.wait(1):
                    c.sendall(b"x")
            except OSError:
                pass
            c.close()
        threading.Thread(target=serve, daemon=True).start()
        start = time.monotonic()
        self.tavik.run("sendsstp 127.0.0.1 %d x y" % listener.getsockname()[1], "}")
        self.tavik.run("sv_sstpsender", " -> sv_sstpsender is 'Me'")
        elapsed = time.monotonic() - start
        self.assertGreater(elapsed, 9)
        self.assertLess(elapsed, 14)
        t = self.tavik.lines
        i = t.index(b"Waiting Server Response.")
        self.assertEqual(t[i + 1:i + 4], [b" -> The answer took longer than 10 s; the answer is what arrived.",
                                          b"In {", b"SSTP/2.0 200 OK"])
        self.assertRegex(t[i + 4], rb"^X-Note: kept open\?x{7,11}$")
        self.assertEqual(t[i + 5], b"}")


if __name__ == "__main__":
    unittest.main()
