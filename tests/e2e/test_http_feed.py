"""The remote script feed against real servers on loopback ports: nginx serves a master
list, scripts and files (one of them pre-compressed), squid stands between as a proxy with
basic authentication. The installed program is driven on standard input."""

import hashlib
import os
import re
import shutil
import stat
import tempfile
import time
import unittest

from http_servers import Nginx, Squid, gzip_bytes, peak_memory_kib
from tavik_env import ProgramDir, read_file, thread_sanitized

LIST = b"12\talice\tHi\n13\t\tYo\n"


class Feed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.nginx = Nginx()
        n = cls.nginx
        n.put("list", LIST)
        n.put("crlf", b"21\tbob\tHi\r\n22\tbob\tYo\r\n")
        text = b"".join(b"line %04d\tof the script\r\n" % i for i in range(80))[:2000]
        cls.script = text
        n.put("script.txt", text)
        cls.binary = bytes(range(256)) * 40 + b"\r\n\n\r\x00end"
        n.put("gz/data.bin", b"not what is sent")  # gzip_static serves the .gz beside it
        n.put("gz/data.bin.gz", gzip_bytes(cls.binary))
        n.put("plain.bin", cls.binary)

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()

    def setUp(self):
        self.prog = ProgramDir()
        self.addCleanup(self.prog.cleanup)
        self.tavik = None

    def start(self):
        self.tavik = self.prog.start()
        self.addCleanup(self.tavik.kill)
        self.tavik.started()
        return self.tavik

    def answer(self, line, echo=None):
        return self.tavik.answer(line, echo)

    def saved_pointer(self, url):
        key = b"sv_saypointer_" + hashlib.md5(url.encode()).hexdigest().encode() + b","
        for line in self.prog.read("profile/System.txt").split(b"\r\n"):
            if line.startswith(key):
                return line[len(key):]
        return None

    def test_master_list_saynext_and_the_saved_pointer(self):
        url = self.nginx.url("/list")
        port = self.nginx.port
        t = self.start()
        self.answer("sv_masterurl " + url)
        self.assertEqual(self.answer("reload"), [
            b" -> Getting Master Script Resource.", b" -> Out -> GET /list?st=0 HTTP/1.0",
            b" -> Waiting Server Response.", b" -> In -> HTTP/1.1 200 OK"])
        self.assertEqual(self.answer("saynext"), [b"say Hi", b" -> Ghost Leader : alice"])
        self.assertEqual(self.answer("sv_saypointer"), [b" -> sv_saypointer is '13'"])
        self.assertEqual(self.saved_pointer(url), b"13")
        self.assertEqual(self.answer("saynext"), [b"say Yo", b" -> Ghost Leader : unknown"])
        self.assertEqual(self.saved_pointer(url), b"14")
        t.kill()  # SIGKILL: nothing is saved at shutdown
        self.assertEqual(self.saved_pointer(url), b"14")

        t = self.start()
        self.assertEqual(self.answer("sv_saypointer"), [b" -> sv_saypointer is '14'"])
        self.answer("reload")
        wanted = '"GET /list?st=14 HTTP/1.0" host=127.0.0.1:%d' % port
        self.assertEqual(self.nginx.access_log_when(lambda lines: lines and lines[-1] == wanted)[-1], wanted)
        for said, pointer in (([b"say Hi", b" -> Ghost Leader : alice"], b"13"),
                              ([b"say Yo", b" -> Ghost Leader : unknown"], b"14"),
                              ([b" -> no Next."], b"14")):
            self.assertEqual(self.answer("saynext"), said)
            self.assertEqual(self.answer("sv_saypointer"), [b" -> sv_saypointer is '" + pointer + b"'"])
        self.assertEqual(self.answer("sc_lastmasterleaddata_id"), [b" -> sc_lastmasterleaddata_id is '0'"])
        self.assertEqual(t.quit(), 0)

    def test_master_lists_take_little_memory_and_have_a_bound(self):
        """A list of nothing but line feeds, one past the queue's bound and one line of
        millions of fields: the resident high-water mark grows by at most twice the list and
        30 MB through the reload and the first saynext, the bound is logged, and the entries
        still play in order."""
        feeds = b"\n" * (16 << 20)
        bound = 2000000
        many = b"".join(b"%d\ta\tx\n" % i for i in range(bound + 5))
        fields = b"1\ta\tx" + b"\t" * (8 << 20)
        cases = (("feeds", feeds, [], [b" -> no Next."]),
                 ("many", many, [b" -> The master list holds more than 2000000 scripts; the last 5 are not queued."],
                  [b"say x", b" -> Ghost Leader : a"]),
                 ("fields", fields, [], [b"say x", b" -> Ghost Leader : a"]))
        for name, body, told, said in cases:
            with self.subTest(name):
                self.nginx.put(name, body)
                prog = ProgramDir()
                self.addCleanup(prog.cleanup)
                t = prog.start()
                self.addCleanup(t.kill)
                t.started()
                before = peak_memory_kib(t.proc.pid)
                t.answer("sv_masterurl " + self.nginx.url("/" + name))
                self.assertEqual(t.answer("reload")[3:], [b" -> In -> HTTP/1.1 200 OK"] + told)
                self.assertEqual(t.answer("saynext"), said)
                grown = (peak_memory_kib(t.proc.pid) - before) * 1024
                if not thread_sanitized():  # its shadow memory grows with what the program touches
                    self.assertLess(grown, 2 * len(body) + 30_000_000, "%s: grew by %d bytes" % (name, grown))
                t.kill()

    def test_a_crlf_list_gives_scripts_ending_in_cr(self):
        self.start()
        self.answer("sv_masterurl " + self.nginx.url("/crlf"))
        self.answer("reload")
        self.answer("saynext")
        self.answer("sc_lastmasterleaddata_script")
        log = self.prog.log()
        # The log shows the CR as "?".
        self.assertIn(b"\r\nsay Hi?\r\n -> Ghost Leader : bob\r\n", log)
        self.assertIn(b" -> sc_lastmasterleaddata_script is 'Hi?'\r\n", log)

    def test_wget_writes_the_decoded_body_and_error_pages_alike(self):
        self.start()
        out = self.prog.path("got.bin")
        self.assertEqual(self.answer("wget %s %s" % (self.nginx.url("/gz/data.bin"), out)), [
            b"Stopping Interupt Thread.", b"Getting HTTP Resource.", b" -> Out -> GET /gz/data.bin HTTP/1.0",
            b" -> Waiting Server Response.", b" -> In -> HTTP/1.1 200 OK", b"Starting Interupt Thread."])
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.binary)
        self.answer("wget %s %s" % (self.nginx.url("/plain.bin"), out))
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.binary)

        lines = self.answer("wget %s %s" % (self.nginx.url("/missing"), out))
        self.assertEqual(lines[4], b" -> In -> HTTP/1.1 404 Not Found")
        with open(out, "rb") as f:
            self.assertIn(b"<title>404 Not Found</title>", f.read())

        # A relative name lands in the program's folder, not in the current directory (the
        # folder above it here); an empty one writes nothing.
        self.answer("wget %s relative.bin" % self.nginx.url("/plain.bin"))
        self.assertEqual(self.prog.read("relative.bin"), self.binary)
        self.assertFalse(os.path.exists(os.path.join(self.prog.root, "relative.bin")))
        before = sorted(os.listdir(self.prog.dir))
        self.assertEqual(len(self.answer("wget %s" % self.nginx.url("/plain.bin"))), 6)
        self.assertEqual(sorted(os.listdir(self.prog.dir)), before)

    def test_wget_writes_where_opening_the_name_leads(self):
        """A link leads to its file, which is replaced and the link kept; a missing target is
        created; a device or pipe is written into, never replaced; a pipe without a reader
        fails at once."""
        self.start()
        url = self.nginx.url("/plain.bin")
        elsewhere = tempfile.mkdtemp(prefix="tavik-target-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        target = os.path.join(elsewhere, "target.bin")
        with open(target, "wb") as f:
            f.write(b"old")
        os.chmod(target, 0o640)
        # Run with the privilege to give files away, the replaced file keeps its owner.
        owner = (65534, 65534) if os.geteuid() == 0 else (os.getuid(), os.getgid())
        os.chown(target, *owner)
        links = {"to-file": target, "dangling": os.path.join(elsewhere, "new.bin"), "to-null": os.devnull,
                 "chain": self.prog.path("to-file"), "to-stderr": "/dev/stderr"}
        for name, to in links.items():
            os.symlink(to, self.prog.path(name))
        for name in links:
            self.answer("wget %s %s" % (url, name))
        for name, to in links.items():
            with self.subTest(name):
                self.assertEqual(os.readlink(self.prog.path(name)), to)
        self.assertEqual(read_file(target), self.binary)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o640)
        self.assertEqual((os.stat(target).st_uid, os.stat(target).st_gid), owner)
        self.assertEqual(read_file(os.path.join(elsewhere, "new.bin")), self.binary)
        self.assertTrue(stat.S_ISCHR(os.stat(os.devnull).st_mode))
        self.assertEqual(sorted(os.listdir(elsewhere)), ["new.bin", "target.bin"])  # no temporary left

        fifo = os.path.join(elsewhere, "fifo")
        os.mkfifo(fifo)
        # A reader that is there before the write (the body fits into the pipe's buffer).
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.answer("wget %s %s" % (url, fifo))
        got = b""
        while True:
            piece = os.read(reader, 65536)
            if not piece:
                break
            got += piece
        os.close(reader)
        self.assertEqual(got, self.binary)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        # Nobody reads it now: a clear line, not a wait.
        began = time.monotonic()
        self.assertIn(("Cannot write '%s'; it is left as it was." % fifo).encode(),
                      b"".join(self.answer("wget %s %s" % (url, fifo))))
        self.assertLess(time.monotonic() - began, 5)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        # The link the system resolves itself led into tavik's own standard error.
        self.assertEqual(self.tavik.quit(), 0)
        self.assertTrue(self.binary in self.tavik.stderr(), "the body is not on standard error")

    def test_sayhttp_logs_its_six_lines(self):
        self.start()
        self.assertEqual(self.answer("sayhttp " + self.nginx.url("/script.txt")), [
            b"Stopping Interupt Thread.", b"Getting Script Resource.", b" -> Out -> GET /script.txt HTTP/1.0",
            b" -> Waiting Server Response.", b" -> In -> HTTP/1.1 200 OK", b"Starting Interupt Thread."])
        self.assertEqual(self.answer("sayhttp http://127.0.0.1:1/"), [
            b"Stopping Interupt Thread.", b"Getting Script Resource.", b" -> Failure", b"Starting Interupt Thread."])

    def test_schedule_and_an_empty_master_address(self):
        self.start()
        self.answer("sv_autosayinterval 1000")
        self.answer("resume")
        self.assertEqual(self.answer("sv_autosayinterval"), [b" -> sv_autosayinterval is '60000'"])
        line = self.answer("timeleft")[0]
        m = re.fullmatch(rb" -> sv_timeleft_saynext is '(-?\d+):(-?\d+) \((-?\d+)\)'", line)
        self.assertTrue(m, line)
        self.assertTrue(55_000 < int(m.group(3)) <= 60_000, line)
        self.answer("sv_masterurl ''")
        self.assertEqual(self.answer("reload"), [])

    def test_through_a_proxy_with_basic_authentication(self):
        squid = Squid("alice", "s3cret-pw")
        self.addCleanup(squid.stop)
        self.start()
        out = self.prog.path("via.bin")
        for line in ("sv_proxyhost 127.0.0.1", "sv_proxyport %d" % squid.port, "sv_proxyusername alice"):
            self.answer(line)
        self.answer("sv_proxypassword s3cret-pw", echo="sv_proxypassword ********")
        url = self.nginx.url("/plain.bin")
        lines = self.answer("wget %s %s" % (url, out))
        self.assertEqual(lines[2], b" -> Out -> GET " + url.encode() + b" HTTP/1.0")
        self.assertEqual(lines[4], b" -> In -> HTTP/1.1 200 OK")
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.binary)
        passed = lambda lines: any(("GET %s alice" % url) in entry and "TCP_MISS/200" in entry for entry in lines)
        self.assertTrue(passed(squid.access_log_when(passed)), squid.access_log())

        self.answer("sv_proxypassword wrong-pw", echo="sv_proxypassword ********")
        lines = self.answer("wget %s %s" % (url, out))
        self.assertEqual(lines[4], b" -> In -> HTTP/1.1 407 Proxy Authentication Required")
        with open(out, "rb") as f:
            self.assertIn(b"ERR_CACHE_ACCESS_DENIED", f.read())  # the proxy's own page
        self.assertEqual(self.tavik.quit(), 0)
        for secret in (b"s3cret-pw", b"wrong-pw"):
            self.assertNotIn(secret, self.prog.log())
            self.assertNotIn(secret, b"\n".join(self.tavik.lines))


if __name__ == "__main__":
    unittest.main()
