"""The installers of a Windows build (cpack -G NSIS; the 32-bit one too when its build is
beside this one) in a fresh Wine prefix, one after the other, as a new user meets them:
installed silently for this user alone, tavik.exe started from the installed folder
through `wine start` with no console, its profile and log in %APPDATA%\\tavik while the
program folder cannot be written, start at login as the Run value, and the uninstaller
removing the program and its entries and leaving the user's folders alone. When the tests
run as root (who writes everywhere), the prefix belongs to another user."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import check_imports

WINE = os.environ.get("TAVIK_WINE", "wine")
CLIENT = os.environ.get("TAVIK_CLIENT", "")
OBJDUMP = os.environ.get("TAVIK_OBJDUMP", "objdump")
CPACK = os.environ.get("TAVIK_CPACK", "cpack")
BUILD = os.environ.get("TAVIK_BUILD", "")
WAIT = float(os.environ.get("TAVIK_TEST_WAIT", "60"))
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tavik"
USER = 65534 if os.geteuid() == 0 else None  # nobody
# The 32-bit build beside this one (tools/test-windows.sh names its client program).
BUILD32 = os.path.dirname(os.path.dirname(os.environ.get("TAVIK_CLIENT32", ""))) or "none"


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def own(top, uid):
    for where, dirs, files in os.walk(top):
        for name in [where] + [os.path.join(where, n) for n in dirs + files]:
            os.lchown(name, uid, uid)


def processes_of(prefix):
    """pid -> command line of the processes that run in the Wine prefix."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if b"WINEPREFIX=" + prefix.encode() + b"\0" not in f.read():
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                found[int(pid)] = f.read().replace(b"\0", b" ")
        except OSError:
            continue
    return found


def start_own_x_server():
    """An X server of this test's own (the other Wine tests share one and look for tavik's
    windows by name, so this test's tavik must not show there); it becomes DISPLAY."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not report its display number")
    os.environ["DISPLAY"] = ":" + number
    return server


def console_windows(prefix):
    """The X windows of Wine's console host in the prefix: a console program started with
    `wine start` gets one, a desktop program none."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    pids = processes_of(prefix)
    found = []
    for window in re.findall(r'^\s*(0x[0-9a-f]+) .*\("(?:conhost|wineconsole)\.exe"', tree, re.M | re.I):
        owner = subprocess.run(["xprop", "-id", window, "_NET_WM_PID"], capture_output=True, text=True).stdout
        pid = re.search(r"= (\d+)", owner)
        if pid and int(pid.group(1)) in pids:
            found.append(window)
    return found


@unittest.skipUnless(os.environ.get("DISPLAY") and BUILD, "needs the X server of tools/test-windows.sh")
class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x_server = start_own_x_server()
        cls.root = tempfile.mkdtemp(prefix="tavik-install-")
        os.chmod(cls.root, 0o755)
        home = os.path.join(cls.root, "home")
        os.mkdir(home)
        os.chmod(home, 0o755)
        if USER is not None:
            own(home, USER)
        cls.env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
        cls.env.update(HOME=home, WINEPREFIX=os.path.join(home, "prefix"), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=")
        cls.drive = os.path.join(home, "prefix", "drive_c")
        # The fresh prefix boots while the installers are made: the two take about as long.
        boot = subprocess.Popen(cls.command(["wineboot", "-i"]), env=cls.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        cls.setups = {}
        makers = {}
        for word, build in (("64", BUILD), ("32", BUILD32)):
            if not os.path.isfile(os.path.join(build, "CPackConfig.cmake")):
                continue
            out = os.path.join(cls.root, "out" + word)
            makers[word] = (out, subprocess.Popen([CPACK, "-G", "NSIS", "-B", out, "--config",
                                                   os.path.join(build, "CPackConfig.cmake")], stdout=subprocess.DEVNULL))
        for word, (out, maker) in makers.items():
            assert maker.wait() == 0, "cpack -G NSIS failed in " + out
            setups = glob.glob(os.path.join(out, "tavik-*-win*-setup.exe"))
            assert len(setups) == 1, os.listdir(out)
            cls.setups[word] = setups[0]
        # The C client with the DLL it links, in a folder of its own outside the install.
        cls.client_dir = os.path.join(cls.root, "client")
        os.mkdir(cls.client_dir)
        shutil.copy(CLIENT, cls.client_dir)
        shutil.copy(os.path.join(os.path.dirname(CLIENT), "..", "tipc", "tipc.dll"), cls.client_dir)
        for top in [cls.client_dir] + [out for out, _ in makers.values()]:
            for where, dirs, files in os.walk(top):
                for name in [where] + [os.path.join(where, n) for n in dirs + files]:
                    os.chmod(name, 0o755)
        boot.wait(timeout=4 * WAIT)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(cls.command(["wineserver", "-k"]), env=cls.env, stderr=subprocess.DEVNULL)
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.x_server.kill()
        cls.x_server.wait()

    @classmethod
    def command(cls, args):
        if USER is None:
            return args
        return ["setpriv", "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups"] + args

    def wine(self, *args, check=True):
        done = subprocess.run(self.command([WINE, *args]), env=self.env, capture_output=True, timeout=WAIT)
        if check:
            self.assertEqual(done.returncode, 0, (args, done.stdout[-2000:], done.stderr[-2000:]))
        return done

    def reg_query(self, key, value):
        """The value's data as `reg query` shows it; None when it is missing."""
        done = self.wine("reg", "query", key, "/v", value, check=False)
        if done.returncode != 0:
            return None
        for line in done.stdout.decode("utf-8", "replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[0].lower() == value.lower():
                return parts[2]
        return ""

    def user_name(self):
        """The Wine user's folder name under C:\\users."""
        return [name for name in os.listdir(os.path.join(self.drive, "users")) if name != "Public"][0]

    def user_folder(self, *parts):
        return os.path.join(self.drive, "users", self.user_name(), *parts)

    def client(self, *commands):
        done = self.wine(os.path.join(self.client_dir, os.path.basename(CLIENT)), "install", *commands, check=False)
        return done.stdout.replace(b"\r\n", b"\n").decode("cp932").splitlines()

    def test_64_bit_installer(self):
        self.install_start_and_uninstall(self.setups["64"])

    def test_32_bit_installer(self):
        if "32" not in self.setups:
            self.skipTest("no 32-bit build (TAVIK_CLIENT32)")
        self.install_start_and_uninstall(self.setups["32"])

    def install_start_and_uninstall(self, setup):
        # Installed silently, for this user alone.
        self.wine(setup, "/S")
        program = self.user_folder("AppData", "Local", "Programs", "tavik")
        for name in ("tavik.exe", "tipc.dll", "uninstall.exe", "autoexec.txt", "resource"):
            self.assertTrue(os.path.exists(os.path.join(program, name)), name)
        shortcut = self.user_folder("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "tavik.lnk")
        self.assertTrue(os.path.isfile(shortcut))
        self.assertEqual(self.reg_query(UNINSTALL_KEY, "DisplayName"), "tavik")
        self.assertIn("uninstall.exe", self.reg_query(UNINSTALL_KEY, "UninstallString"))
        problems, read = check_imports.check(OBJDUMP, program)
        self.assertEqual(problems, [])
        self.assertIn("uninstall.exe", read)

        # Started from the installed folder, which this user cannot write: no console, the
        # profile and the log in %APPDATA%\tavik.
        if USER is not None:
            own(program, 0)
        else:
            for where, dirs, _ in os.walk(program):
                os.chmod(where, 0o555)
        self.addCleanup(self.writable, program)
        user_data = os.path.join(self.user_folder("AppData", "Roaming"), "tavik")
        os.makedirs(user_data, exist_ok=True)
        with open(os.path.join(user_data, "hello.txt"), "w") as f:
            f.write('alias called "from the user call file"\n')
        if USER is not None:
            own(user_data, USER)
        log = os.path.join(user_data, "log", "Console.txt")
        starts = self.starts(log)
        # (Its standard streams lead nowhere: the program it starts would hold them open.)
        started = subprocess.run(self.command([WINE, "start", "/unix", os.path.join(program, "tavik.exe")]),
                                 env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, timeout=WAIT)
        self.assertEqual(started.returncode, 0)
        wait_until(lambda: self.starts(log) > starts, "the log in %APPDATA%\\tavik")
        self.assertFalse(os.path.exists(os.path.join(program, "log")))
        self.assertEqual(console_windows(self.env["WINEPREFIX"]), [])
        # Call files are looked for there first.
        self.client("call hello.txt")
        wait_until(lambda: b'alias called "from the user call file"' in open(log, "rb").read(),
                   "the call file of %APPDATA%\\tavik")

        # Start at login: the menu's command through tipc, and the command line.
        path = '"C:\\users\\%s\\AppData\\Local\\Programs\\tavik\\tavik.exe"' % self.user_name()
        self.assertIn("0 0", self.client("sc_startatlogin"))
        self.client("startatlogin 1")
        self.assertEqual(self.reg_query(RUN_KEY, "tavik"), path)
        self.assertIn("0 1", self.client("sc_startatlogin"))
        self.wine(os.path.join(program, "tavik.exe"), "--no-start-at-login")
        self.assertIsNone(self.reg_query(RUN_KEY, "tavik"))
        self.assertIn("0 0", self.client("sc_startatlogin"))
        done = self.wine(os.path.join(program, "tavik.exe"), "--start-at-login")
        self.assertIn(b"tavik starts at login", done.stdout)
        self.assertEqual(self.reg_query(RUN_KEY, "tavik"), path)
        self.client("saveprofile")

        # While it runs, neither a second install over it nor the uninstaller changes
        # anything (a running program cannot be replaced): both end with exit code 2.
        # The uninstaller runs in place (_?=) so that its exit code is its own.
        self.writable(program)
        windows_program = "C:\\users\\%s\\AppData\\Local\\Programs\\tavik" % self.user_name()
        before = {name: os.stat(os.path.join(program, name)).st_mtime_ns for name in os.listdir(program)}
        self.assertEqual(self.wine(setup, "/S", check=False).returncode, 2)
        self.assertEqual(self.wine(os.path.join(program, "uninstall.exe"), "/S", "_?=" + windows_program,
                                   check=False).returncode, 2)
        self.assertEqual({name: os.stat(os.path.join(program, name)).st_mtime_ns for name in os.listdir(program)},
                         before)
        self.assertEqual(self.reg_query(UNINSTALL_KEY, "DisplayName"), "tavik")
        self.client("quit")
        wait_until(lambda: not any(b"tavik.exe" in line for line in processes_of(self.env["WINEPREFIX"]).values()),
                   "tavik.exe to end")
        # Once it has ended, installing over it works.
        self.wine(setup, "/S")

        # Uninstalled: the program, its menu entry and its entries in the registry go (start
        # at login pointed at it), the user's folders stay.
        self.wine(os.path.join(program, "uninstall.exe"), "/S")
        wait_until(lambda: not os.path.exists(os.path.join(program, "uninstall.exe")), "the uninstaller to end")
        self.assertFalse(os.path.exists(os.path.join(program, "tavik.exe")))
        self.assertFalse(os.path.exists(shortcut))
        self.assertIsNone(self.reg_query(UNINSTALL_KEY, "DisplayName"))
        self.assertIsNone(self.reg_query(RUN_KEY, "tavik"))
        self.assertTrue(os.path.isfile(log))
        self.assertTrue(glob.glob(os.path.join(os.path.dirname(os.path.dirname(log)), "profile", "*")))

    @staticmethod
    def starts(log):
        """How many start-ups the log tells of."""
        try:
            with open(log, "rb") as f:
                return f.read().count(b" -> Tavik By.")
        except FileNotFoundError:
            return 0

    def writable(self, program):
        if USER is not None:
            own(program, USER)
        else:
            for where, dirs, _ in os.walk(program):
                os.chmod(where, 0o755)


if __name__ == "__main__":
    unittest.main()
