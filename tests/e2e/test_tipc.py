"""Local programs drive a running tavik through libtipc.so, tavik-send and the header."""

import ctypes
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import tipc_lib
from tavik_env import WAIT, ProgramDir, wait_blocked, wait_until


class TipcSession(unittest.TestCase):
    def setUp(self):
        self.prog = ProgramDir()
        self.addCleanup(self.prog.cleanup)
        saved = os.environ.get("XDG_RUNTIME_DIR")
        os.environ["XDG_RUNTIME_DIR"] = self.prog.runtime  # where the library looks
        self.addCleanup(self.restore_env, saved)
        self.lib = tipc_lib.load(self.prog.dir)
        self.addCleanup(self.lib.Disconnect)

    @staticmethod
    def restore_env(saved):
        if saved is None:
            os.environ.pop("XDG_RUNTIME_DIR", None)
        else:
            os.environ["XDG_RUNTIME_DIR"] = saved

    def start(self):
        tavik = self.prog.start()
        self.addCleanup(tavik.kill)
        tavik.started()
        return tavik

    def send(self, command, size=4097):
        return tipc_lib.send(self.lib, command, size)

    def test_a_program_connects_sends_and_reads_the_answers(self):
        tavik = self.start()
        self.assertIn(b"Starting TIPC.M Server.", tavik.lines)
        self.assertIn(b" -> Begining listen Mailslot 'Tavik' (TIPC.M).", tavik.lines)
        self.assertEqual(self.lib.Connect(b"demo"), 0)
        for command, answer in [("sc_version", b"8"), ("sv_sstpserverport", b"9801"),
                                ("say hello", b"0"), ("", b"0"), ("sv_sstpsender", b"")]:
            self.assertEqual(self.send(command), (0, answer), command)
        # An empty result is one 0x00 byte: it fits a 1-byte buffer.
        buffer = ctypes.create_string_buffer(b"G", 1)
        self.assertEqual(self.lib.Send(b"sv_sstpsender", buffer, 1), 0)
        self.assertEqual(buffer.raw, b"\0")
        # A reply of exactly the buffer's size; then one too large fails and stays queued.
        buffer = ctypes.create_string_buffer(4)
        self.assertEqual(self.lib.Send(b"sv_sstpserverport", buffer, 4), 0)
        self.assertEqual(buffer.raw, b"9801")
        self.assertEqual(self.lib.Send(b"sv_sstpserverport", buffer, 3), -1)
        self.assertEqual(self.send("sc_version"), (0, b"8"))
        self.assertEqual(self.lib.Disconnect(), 0)
        self.assertEqual(self.lib.Disconnect(), 0)
        for line in ("TIPC.M demo : sc_version", "TIPC.M demo : sv_sstpserverport",
                     "TIPC.M demo : say hello", "TIPC.M demo : "):
            tavik.wait_for(line)
        self.assertEqual(tavik.quit(), 0)
        log = self.prog.log_lines()
        self.assertIn(b"TIPC.M demo : sc_version", log)

    def test_the_proxy_password_is_masked_and_large_requests_are_refused(self):
        tavik = self.start()
        self.assertEqual(self.lib.Connect(b"secret"), 0)
        self.assertEqual(self.send("sv_proxypassword hunter2"), (0, b"0"))
        tavik.wait_for("TIPC.M secret : sv_proxypassword ********")
        # Read back, it is masked as the console shows it.
        self.assertEqual(self.send("sv_proxypassword"), (0, b"********"))
        self.assertNotIn(b"hunter2", b"\n".join(tavik.lines))
        # The largest request the server takes (4095 bytes), then one byte more: refused at
        # once instead of waiting for an answer that never comes.
        value = "x" * (4095 - len("secret\t") - len("sv_sstpsender "))
        self.assertEqual(self.send("sv_sstpsender " + value), (0, b"0"))
        self.assertEqual(self.send("sv_sstpsender"), (0, value.encode()))
        started = time.monotonic()
        self.assertEqual(self.send("sv_sstpsender " + value + "y")[0], -1)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(self.send("sv_sstpsender"), (0, value.encode()))
        # A request too large for one message is not sent at all.
        self.assertEqual(self.send("say " + "x" * 5000)[0], -1)

    def test_a_command_cannot_forge_log_lines(self):
        tavik = self.start()
        self.assertEqual(self.lib.Connect(b"forger"), 0)
        self.assertEqual(self.send("sv_sstpsender a\n -> Tavik By.\x1b]2;x\x07\r"), (0, b"0"))
        tavik.wait_for(" -> sv_sstpsender set 'a?'")
        self.assertEqual(tavik.quit(), 0)
        log = self.prog.log_lines()
        self.assertEqual(log.count(b" -> Tavik By."), 1, "only the start-up's")
        self.assertIn(b"TIPC.M forger : sv_sstpsender a? -> Tavik By.?]2;x??", log)

    def test_calls_out_of_order_or_without_tavik_fail_at_once(self):
        started = time.monotonic()
        self.assertEqual(self.send("sc_version")[0], -1)  # before Connect
        self.assertEqual(self.lib.Connect(b"early"), -1)   # no tavik
        self.assertEqual(self.send("sc_version")[0], -1)
        self.assertLess(time.monotonic() - started, 5)
        tavik = self.start()
        self.assertEqual(self.lib.Connect(b"early"), 0)    # the failed Connect kept nothing
        self.assertEqual(self.lib.Connect(b"bad\tname"), -1)
        self.assertEqual(self.lib.Connect(b"again"), 0)
        self.assertEqual(self.lib.Connect(b"again"), 0)    # connected: disconnects first
        self.assertEqual(self.send("sc_version"), (0, b"8"))
        self.assertEqual(self.lib.Disconnect(), 0)
        self.assertEqual(self.send("sc_version")[0], -1)
        self.assertEqual(tavik.quit(), 0)
        self.assertEqual(self.lib.Connect(b"late"), -1)

    def test_quit_through_the_library_answers_and_shuts_down(self):
        tavik = self.start()
        self.assertEqual(self.lib.Connect(b"demo"), 0)
        self.assertEqual(self.send("quit"), (0, b"0"))
        self.assertEqual(tavik.wait(timeout=WAIT), 0)
        lines = tavik.lines
        closing = [b"Closing TIPC Server.", b" -> Closing Mailslot 'Tavik' (TIPC).",
                   b" -> TIPC Server Receiving Quit Message."]
        for line in closing:
            self.assertIn(line, lines)
        self.assertEqual([lines.index(x) for x in closing], sorted(lines.index(x) for x in closing))
        self.assertEqual(self.send("sc_version")[0], -1)
        self.assertEqual(os.listdir(os.path.join(self.prog.runtime, "tavik", "mailslot")), ["demo"])

    def test_a_client_gone_before_its_answer_is_logged_and_others_are_served(self):
        tavik = self.start()
        tipc_lib.send_raw(self.prog.runtime, b"ghost\tsay boo")  # no mailslot "ghost"
        tavik.wait_for("Failure to Send TIPC.M Response for 'ghost'")
        # A client killed while it waits leaves its socket file behind; both the server and
        # a new client of that name cope with it.
        child = tipc_lib.run_client(self.prog.runtime, "killed", [])
        self.assertEqual(child.stdout.readline().strip(), b"connected")
        child.kill()
        child.communicate()
        self.assertEqual(self.lib.Connect(b"killed"), 0)
        self.assertEqual(self.send("sc_version"), (0, b"8"))
        self.assertEqual(tavik.quit(), 0)

    def test_send_gives_up_soon_after_tavik_is_killed(self):
        tavik = self.start()
        self.assertEqual(self.lib.Connect(b"waiting"), 0)
        tavik.signal(signal.SIGSTOP)  # frozen: the request is queued but not answered
        outcome = {}

        def wait():
            outcome["reply"] = self.send("sc_version")
            outcome["at"] = time.monotonic()

        waiter = threading.Thread(target=wait)
        waiter.start()
        wait_blocked(waiter, "Send waiting for its answer")
        self.assertNotIn("reply", outcome)  # still waiting for a slow tavik
        killed = time.monotonic()
        tavik.kill()
        waiter.join(timeout=WAIT)
        self.assertFalse(waiter.is_alive(), "Send kept waiting for a dead tavik")
        self.assertEqual(outcome["reply"][0], -1)
        self.assertLess(outcome["at"] - killed, 5)  # about a second; generous for CI
        # The next tavik takes over the socket file the killed one left.
        tavik = self.start()
        self.assertEqual(self.lib.Connect(b"waiting"), 0)
        self.assertEqual(self.send("sc_version"), (0, b"8"))
        self.assertEqual(tavik.quit(), 0)

    def test_each_send_answers_its_own_command(self):
        tavik = self.start()
        self.assertEqual(self.lib.Connect(b"demo"), 0)
        small = ctypes.create_string_buffer(2)

        def unread():
            return self.lib.Send(b"sv_sstpserverport", None, 0)

        def two_unread():
            unread()
            return self.lib.Send(b"sv_sstpsender", None, 0)

        def unread_then_reconnect():
            unread()
            self.lib.Disconnect()
            return -1 if self.lib.Connect(b"demo") == 0 else 0

        def reconnect_before_tavik_answers():
            tavik.signal(signal.SIGSTOP)
            try:
                return unread_then_reconnect()
            finally:
                tavik.signal(signal.SIGCONT)

        cases = [("a reply larger than the buffer", lambda: self.lib.Send(b"sv_sstpserverport", small, 2)),
                 ("a Send without a buffer", unread),
                 ("two of them", two_unread),
                 ("one, then Disconnect and Connect under the same name", unread_then_reconnect),
                 ("the same before tavik has answered", reconnect_before_tavik_answers)]
        for what, before in cases:
            self.assertEqual(before(), -1, what)
            self.assertEqual(self.send("sc_version"), (0, b"8"), what)
            self.assertEqual(self.send("sv_sstpserverport"), (0, b"9801"), what)
        self.assertEqual(tavik.quit(), 0)

    def test_a_name_taken_over_never_gets_the_answer_meant_for_its_last_user(self):
        tavik = self.start()
        leave = {"right after a Send without a buffer": "os._exit(0)",
                 "after a Disconnect that gave up waiting": "lib.Disconnect()"}
        for what, end in leave.items():
            tavik.signal(signal.SIGSTOP)  # answers come late, as under load
            try:
                program = ("import os, tipc_lib\nlib = tipc_lib.load(%r)\nassert lib.Connect(b'reused') == 0\n"
                           "lib.Send(b'sv_sstpserverport', None, 0)\n%s\n" % (self.prog.dir, end))
                first = subprocess.run([sys.executable, "-c", program], cwd=tipc_lib.HERE, timeout=WAIT,
                                       env=dict(os.environ, XDG_RUNTIME_DIR=self.prog.runtime))
                self.assertEqual(first.returncode, 0, what)
                self.assertEqual(self.lib.Connect(b"reused"), 0, what)
            finally:
                tavik.signal(signal.SIGCONT)
            self.assertEqual(self.send("sc_version"), (0, b"8"), what)
            self.assertEqual(self.send("sv_sstpsender"), (0, b""), what)
            self.assertEqual(self.lib.Disconnect(), 0)
        tavik.wait_for("Failure to Send TIPC.M Response for 'reused'")
        self.assertEqual(tavik.quit(), 0)

    def test_threads_take_turns_and_a_disconnect_ends_a_waiting_send(self):
        tavik = self.start()
        self.assertEqual(self.lib.Connect(b"shared"), 0)
        answers = {"sc_version": b"8", "sv_sstpserverport": b"9801", "sv_sstpsender": b"", "": b"0"}
        wrong = []

        def client(command):
            for _ in range(12):
                got = self.send(command)
                if got != (0, answers[command]):
                    wrong.append((command, got))

        threads = [threading.Thread(target=client, args=(c,)) for c in answers]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=WAIT)
        self.assertFalse(any(t.is_alive() for t in threads))
        self.assertEqual(wrong, [])
        # A thread waits for an answer that does not come; Disconnect from another ends it.
        tavik.signal(signal.SIGSTOP)
        outcome = {}
        waiter = threading.Thread(target=lambda: outcome.setdefault("reply", self.send("sc_version")))
        waiter.start()
        wait_blocked(waiter, "Send waiting for its answer")
        self.assertTrue(waiter.is_alive())
        started = time.monotonic()
        self.assertEqual(self.lib.Disconnect(), 0)
        waiter.join(timeout=WAIT)
        self.assertFalse(waiter.is_alive(), "Send kept waiting after Disconnect")
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(outcome["reply"][0], -1)
        # The answer still on its way reaches neither a new connection of that name ...
        self.assertEqual(self.lib.Connect(b"shared"), 0)
        tavik.signal(signal.SIGCONT)
        self.assertEqual(self.send("sv_sstpserverport"), (0, b"9801"))
        # ... nor the Send of another thread that waits for its turn.
        tavik.signal(signal.SIGSTOP)
        waiter = threading.Thread(target=lambda: outcome.update(reply=self.send("sc_version")))
        waiter.start()
        wait_blocked(waiter, "Send waiting for its answer")
        self.assertEqual(self.lib.Disconnect(), 0)
        waiter.join(timeout=WAIT)
        self.assertEqual(outcome["reply"][0], -1)
        self.assertEqual(self.lib.Connect(b"shared"), 0)
        second = threading.Thread(target=lambda: outcome.update(second=self.send("sv_sstpserverport")))
        second.start()
        tavik.signal(signal.SIGCONT)
        second.join(timeout=WAIT)
        self.assertEqual(outcome["second"], (0, b"9801"))
        self.assertEqual(tavik.quit(), 0)

    def test_a_client_that_never_reads_its_replies_holds_nobody_up(self):
        tavik = self.start()
        hog = tipc_lib.RawMailslot(self.prog.runtime, "hog")
        self.addCleanup(hog.close)
        self.assertEqual(self.lib.Connect(b"honest"), 0)
        unread = 30
        outcome = {}

        def flood_then_send():
            for _ in range(unread):
                tipc_lib.send_raw(self.prog.runtime, b"hog\tsc_version")
            outcome["reply"] = self.send("sv_sstpserverport")

        honest = threading.Thread(target=flood_then_send)
        honest.start()
        # 31 commands take 31 ticks; waiting for room in the hog's queue took a second each.
        honest.join(timeout=12)
        self.assertFalse(honest.is_alive(), "an unread queue held the honest client up")
        self.assertEqual(outcome["reply"], (0, b"9801"))
        queued = 0
        try:
            while hog.read(0.2) == b"8":
                queued += 1
        except TimeoutError:
            pass
        dropped = tavik.lines.count(b"Failure to Send TIPC.M Response for 'hog'")
        self.assertGreater(dropped, 0)
        self.assertEqual(queued + dropped, unread)
        self.assertEqual(tavik.quit(), 0)

    def test_requests_naming_the_server_itself_are_dropped(self):
        tavik = self.start()
        self.assertEqual(self.lib.Connect(b"demo"), 0)
        # A value that, sent to the server's own mailslot as a reply, reads as a request of
        # "Tavik" that answers the same value again.
        tavik.run('sv_sstpsender "Tavik\tsv_sstpsender"')
        self.assertEqual(self.send("sv_sstpsender"), (0, b"Tavik\tsv_sstpsender"))
        tipc_lib.send_raw(self.prog.runtime, b"Tavik\tsv_sstpsender")
        dropped = "TIPC.M Request from 'Tavik' dropped: that is the server's own Mailslot."
        tavik.wait_for(dropped)
        self.assertEqual(self.send("sc_version"), (0, b"8"))
        # An answer come back as a request would have been queued before this one.
        self.assertEqual(self.send("sc_version"), (0, b"8"))
        self.assertEqual([x for x in tavik.lines if x.startswith(b"TIPC.M Tavik")], [])
        self.assertEqual(tavik.lines.count(dropped.encode()), 1)
        self.assertEqual(tavik.quit(), 0)

    def test_the_quit_token_is_not_the_clock(self):
        tavik = self.start()
        started = tavik.times[tavik.wait_for("Starting TIPC.M Server.")]
        # Tokens made from the millisecond clock just before that line was read.
        now = int(started * 1000)
        guesses = []
        for ms in range(now - 30, now + 2):
            signed = ms & 0xFFFFFFFF
            signed = signed - (1 << 32) if signed >= 1 << 31 else signed
            guesses.append(hashlib.md5(str(signed).encode()).hexdigest())
        guesser = tipc_lib.RawMailslot(self.prog.runtime, "guesser")
        self.addCleanup(guesser.close)
        for token in guesses:
            tipc_lib.send_raw(self.prog.runtime, ("guesser\t%s" % token).encode())
        self.assertEqual(self.lib.Connect(b"demo"), 0)
        outcome = {}
        check = threading.Thread(target=lambda: outcome.update(reply=self.send("sc_version")))
        check.start()
        check.join(timeout=WAIT)
        self.assertEqual(outcome.get("reply"), (0, b"8"), "the server thread was stopped from outside")
        self.assertNotIn(b" -> TIPC Server Receiving Quit Message.", tavik.lines)
        self.assertEqual(tavik.quit(), 0)
        self.assertIn(b" -> TIPC Server Receiving Quit Message.", tavik.lines)

    def test_start_up_removes_what_killed_programs_left_and_keeps_live_mailslots(self):
        tavik = self.start()
        killed = tipc_lib.RawMailslot(self.prog.runtime, "killed")
        killed.close()  # its files stay, as after kill -9
        live = tipc_lib.RawMailslot(self.prog.runtime, "live")
        self.addCleanup(live.close)
        tavik.kill()
        sockets, locks = tipc_lib.mailslot_folders(self.prog.runtime)
        self.assertEqual(sorted(os.listdir(sockets)), ["Tavik", "killed", "live"])
        tavik = self.start()
        self.assertEqual(sorted(os.listdir(sockets)), ["Tavik", "live"])
        self.assertEqual(sorted(os.listdir(locks)), ["Tavik", "live"])
        tipc_lib.send_raw(self.prog.runtime, b"live\tsc_version")
        self.assertEqual(live.read(WAIT), b"8")
        self.assertEqual(tavik.quit(), 0)

    def test_what_killed_clients_leave_goes_while_tavik_runs(self):
        tavik = self.start()
        live = tipc_lib.RawMailslot(self.prog.runtime, "live")
        self.addCleanup(live.close)
        for i in range(60):
            tipc_lib.RawMailslot(self.prog.runtime, "killed%d" % i).close()  # as after kill -9
        child = tipc_lib.run_client(self.prog.runtime, "killed-program", [])
        self.assertEqual(child.stdout.readline().strip(), b"connected")
        child.kill()
        child.communicate()
        folders = tipc_lib.mailslot_folders(self.prog.runtime)
        wait_until(lambda: all(len(os.listdir(f)) <= 2 for f in folders), "the stale mailslots to go")
        for folder in folders:
            self.assertEqual(sorted(os.listdir(folder)), ["Tavik", "live"])
        tipc_lib.send_raw(self.prog.runtime, b"live\tsc_version")
        self.assertEqual(live.read(WAIT), b"8")
        self.assertEqual(tavik.quit(), 0)

    def test_a_linked_mailslot_folder_is_refused(self):
        elsewhere = os.path.join(self.prog.root, "elsewhere")
        os.mkdir(elsewhere, 0o700)
        for folder in tipc_lib.mailslot_folders(self.prog.runtime):
            shutil.rmtree(os.path.join(self.prog.runtime, "tavik"), ignore_errors=True)
            os.makedirs(os.path.dirname(folder), 0o700, exist_ok=True)
            os.symlink(elsewhere, folder)
            tavik = self.start()
            self.assertIn(b" -> Cannot create Mailslot 'Tavik' in the runtime folder.", tavik.lines)
            self.assertEqual(self.lib.Connect(b"demo"), -1)
            self.assertEqual(tavik.quit(), 0)
            self.assertEqual(os.listdir(elsewhere), [], folder)

    def test_tavik_send_prints_the_answer_or_fails_clearly(self):
        tool = self.prog.path("tavik-send")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.prog.runtime)

        def run(*args):
            return subprocess.run([tool] + list(args), env=env, capture_output=True, timeout=WAIT)

        missing = run("sc_version")
        self.assertEqual(missing.returncode, 1)
        self.assertIn(b"no tavik is running", missing.stderr)
        self.assertEqual(missing.stdout, b"")
        self.assertEqual(run().returncode, 2)
        tavik = self.start()
        for args, out in [(["say hello"], b"0\n"), (["sc_version"], b"8\n"),
                          (["say", "two", "words"], b"0\n"), (["sv_sstpsender"], b"\n")]:
            done = run(*args)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, out, b""), args)
        self.assertTrue(any(x.startswith(b"TIPC.M tavik-send.") and x.endswith(b" : say two words")
                            for x in tavik.lines))
        too_long = run("say " + "x" * 5000)
        self.assertEqual(too_long.returncode, 1)
        self.assertNotEqual(too_long.stderr, b"")
        self.assertEqual(tavik.quit(), 0)

    def test_the_installed_header_and_pkg_config_file_build_a_c_client(self):
        cc = shutil.which("cc") or shutil.which("gcc")
        pkg = shutil.which("pkg-config")
        if not cc or not pkg:
            self.skipTest("needs a C compiler and pkg-config")
        env = dict(os.environ, PKG_CONFIG_PATH=self.prog.path("lib", "pkgconfig"))
        flags = subprocess.run([pkg, "--cflags", "--libs", "tipc"], env=env, capture_output=True,
                               check=True).stdout.decode().split()
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work, True)
        source = os.path.join(work, "client.c")
        with open(source, "w") as f:
            f.write('#include <stdio.h>\n#include <tipc.h>\n'
                    'int main(void) {\n'
                    '  char b[64];\n'
                    '  if (Connect("c-client")) return 3;\n'
                    '  int rc = Send("sc_version", b, sizeof b);\n'
                    '  Disconnect();\n'
                    '  if (rc) return 4;\n'
                    '  puts(b);\n'
                    '  return 0;\n'
                    '}\n')
        binary = os.path.join(work, "client")
        runtime = tipc_lib.sanitizer_runtime() or ""
        sanitize = ["-fsanitize=thread"] if "libtsan" in runtime else ["-fsanitize=address"] if runtime else []
        subprocess.run([cc, "-Wall", "-Werror", source, "-o", binary] + sanitize + flags, check=True)
        self.start()
        done = subprocess.run([binary], env=dict(os.environ, XDG_RUNTIME_DIR=self.prog.runtime),
                              capture_output=True, timeout=WAIT)
        self.assertEqual((done.returncode, done.stdout), (0, b"8\n"))

    def test_the_library_exports_only_its_three_functions(self):
        nm = shutil.which("nm")
        if not nm:
            self.skipTest("needs nm")
        out = subprocess.run([nm, "-D", "--defined-only", self.prog.path("libtipc.so")],
                             capture_output=True, check=True).stdout.decode().split("\n")
        names = sorted(line.split()[-1] for line in out if line.strip())
        self.assertEqual(names, ["Connect", "Disconnect", "Send"])
        needed = subprocess.run(["ldd", self.prog.path("libtipc.so")], capture_output=True).stdout
        self.assertNotIn(b"tavik", needed)


if __name__ == "__main__":
    unittest.main()
