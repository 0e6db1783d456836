"""A private X desktop for the tests: Xvfb on a free display number (-displayfd),
1920x1080x24, with a window manager (openbox unless told another, see MANAGERS); plus the X tools the tests look
through (xwininfo, xprop, xdotool, import). Shared by the desktop tests: whether the x11
backend is built, a test case with one desktop for its class, a tavik on that desktop and
the backend's probe program."""

import os
import queue
import re
import select
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from tavik_env import START_WAIT

WIDTH, HEIGHT = 1920, 1080
BUILD = os.environ.get('TAVIK_BUILD', '')
STAGE = os.environ.get('TAVIK_STAGE', '')
SOURCE = os.environ.get('TAVIK_SOURCE', os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
PROBE = os.path.join(BUILD, 'tests', 'x11', 'x11_probe')
WAIT = 30  # seconds; generous for a loaded machine
DEBIAN_PYTHON = '/usr/bin/python3'  # the X fixtures need Debian's python3-xlib

# Gives each character of argv[1] a key of its own on spare key codes.
BIND_KEYS = r"""
import sys
from Xlib import display
d = display.Display()
first = d.display.info.min_keycode
mapping = d.get_keyboard_mapping(first, d.display.info.max_keycode - first + 1)
spare = [first + i for i, syms in enumerate(mapping) if not any(syms)]
wanted = [ord(c) if ord(c) < 0x100 else 0x1000000 + ord(c) for c in dict.fromkeys(sys.argv[1])]
assert len(spare) >= len(wanted), "too few spare key codes"
for keycode, keysym in zip(spare, wanted):
    d.change_keyboard_mapping(keycode, [(keysym, keysym)])
d.sync()
"""

# Whether the pointer is over window argv[1] or the frame its manager put around it, as the
# server sees it: xdotool's getmouselocation names only windows with WM_STATE, and a window
# that goes around its manager has none.
POINTER_OVER = r"""
import sys
from Xlib import display
d = display.Display()
root = d.screen().root
under = root.query_pointer().child
window = d.create_resource_object('window', int(sys.argv[1]))
while window.query_tree().parent.id != root.id:
    window = window.query_tree().parent
print(int(bool(under) and under.id == window.id))
"""

# Whether another client holds the keyboard grabbed (an open menu does, once it takes keys):
# a grab of our own is then refused.
KEYBOARD_GRABBED = r"""
from Xlib import X, display
d = display.Display()
status = d.screen().root.grab_keyboard(False, X.GrabModeAsync, X.GrabModeAsync, X.CurrentTime)
if status == X.GrabSuccess:
    d.ungrab_keyboard(X.CurrentTime)
d.sync()
print(int(status == X.AlreadyGrabbed))
"""


# The window managers a desktop can run, each as it is started in a session of its own,
# with what it needs beside it: a D-Bus session bus, a configuration; `panel` names the panel
# it shows, which start() waits for: one its work area leaves out, or i3's bar (i3 publishes
# no work area: the bar only reserves its strut).
I3_CONFIG = """# i3 config file (v4)
font pango:monospace 8
bar {
    position bottom
    workspace_buttons yes
}
"""
MANAGERS = {
    'openbox': {'argv': ['openbox', '--sm-disable']},
    'mutter': {'argv': ['mutter', '--x11', '--replace', '--sm-disable'], 'bus': True},
    'xfwm4': {'argv': ['xfwm4', '--replace', '--compositor=off', '--sm-client-disable'], 'bus': True},
    'icewm': {'argv': ['icewm'], 'panel': 'workarea'},
    'fluxbox': {'argv': ['fluxbox'], 'panel': 'workarea'},
    'i3': {'argv': ['i3', '-c', '{home}/i3.conf'], 'files': {'i3.conf': I3_CONFIG}, 'bus': True, 'panel': 'i3bar'},
}


def has_manager(name):
    return shutil.which(MANAGERS[name]['argv'][0]) is not None


def has_x11():
    """True when tavik is built with the x11 backend: its probe program is built and the
    installed tavik carries Qt."""
    try:
        with open(os.path.join(STAGE, 'tavik'), 'rb') as f:
            return os.path.exists(PROBE) and b'libQt6Widgets' in f.read()
    except OSError:
        return False


class XSession:
    def __init__(self, manager='openbox'):
        self.home = tempfile.mkdtemp(prefix='tavik-x-')
        self.manager = manager
        self.xvfb = None
        self.wm = None
        self.bus = None
        self.bus_address = None
        self.display = None

    # ---- life ----
    def start(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_end), '-screen', '0', '%dx%dx24' % (WIDTH, HEIGHT),
             '-nolisten', 'tcp', '-noreset'],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b''
        deadline = time.monotonic() + 30
        while not number.endswith(b'\n'):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(0, left))
            chunk = os.read(read_end, 16) if ready else b''
            if not chunk:
                os.close(read_end)
                self.stop()
                raise RuntimeError('Xvfb did not report its display number')
            number += chunk
        os.close(read_end)
        self.display = ':' + number.decode().strip()
        self.wait_until(lambda: self.run(['xdpyinfo'], check=False).returncode == 0, 'Xvfb to answer')
        wm = MANAGERS[self.manager]
        if wm.get('bus'):
            self.start_bus()
        for name, text in wm.get('files', {}).items():
            with open(os.path.join(self.home, name), 'w') as f:
                f.write(text)
        self.wm = subprocess.Popen([a.format(home=self.home) for a in wm['argv']], env=self.env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_until(lambda: '_NET_SUPPORTING_WM_CHECK(WINDOW)' in self.xprop_root(), self.manager + ' to manage')
        if wm.get('panel') == 'workarea':
            self.wait_until(lambda: self.work_area() not in (None, (0, 0, WIDTH, HEIGHT)), 'the panel of ' + self.manager)
        elif wm.get('panel') == 'i3bar':
            self.wait_until(self.i3bars, "i3's bar")
        return self

    def i3bars(self):
        """The bars of i3 that are shown."""
        out = self.run(['xdotool', 'search', '--class', '^i3bar$'], check=False).stdout
        return [int(w) for w in out.split() if self.map_state(int(w)) == 'IsViewable']

    def work_area(self):
        """The manager's work area of the first desktop as (left, top, right, bottom); None
        when it publishes none."""
        found = re.search(r'_NET_WORKAREA\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)', self.xprop_root())
        if not found:
            return None
        left, top, width, height = (int(v) for v in found.groups())
        return left, top, left + width, top + height

    def start_bus(self):
        """A D-Bus session bus of the desktop's own, which some managers cannot do without."""
        self.bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address'],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.bus_address = self.bus.stdout.readline().strip()
        if not self.bus_address:
            raise RuntimeError('the D-Bus session bus did not start')

    def stop(self):
        for proc in (self.wm, self.bus, self.xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if self.bus:
            self.bus.stdout.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def env(self, **extra):
        env = dict(os.environ)
        env.update(DISPLAY=self.display, HOME=self.home,
                   XDG_CONFIG_HOME=os.path.join(self.home, 'config'),
                   XDG_CACHE_HOME=os.path.join(self.home, 'cache'),
                   XDG_RUNTIME_DIR=self.runtime_dir())
        env.pop('QT_QPA_PLATFORM', None)
        if self.bus_address:
            env['DBUS_SESSION_BUS_ADDRESS'] = self.bus_address
        env.update(extra)
        return env

    def runtime_dir(self):
        path = os.path.join(self.home, 'run')
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    # ---- tools ----
    def run(self, argv, check=True, timeout=30):
        return subprocess.run(argv, env=self.env(), capture_output=True, text=True, check=check, timeout=timeout)

    def bind_keys(self, chars):
        """Puts characters that no key carries on keys of their own, so that xdotool types
        them with those keys: for a character without a key it maps a spare key just for
        the moment, and a client may read that key press before it has the new mapping."""
        self.run([DEBIAN_PYTHON, '-c', BIND_KEYS, chars])

    def xprop_root(self):
        return self.run(['xprop', '-root'], check=False).stdout

    def xprop(self, window, *names):
        return self.run(['xprop', '-id', str(window)] + list(names)).stdout

    def geometry(self, window):
        """Absolute upper-left corner, width and height from xwininfo."""
        out = self.run(['xwininfo', '-id', str(window)]).stdout
        field = lambda name: int(re.search(name + r':\s+(-?\d+)', out).group(1))
        return (field('Absolute upper-left X'), field('Absolute upper-left Y'), field('Width'), field('Height'))

    def map_state(self, window):
        out = self.run(['xwininfo', '-id', str(window)]).stdout
        return re.search(r'Map State:\s+(\w+)', out).group(1)

    def shape_extents(self, window):
        out = self.run(['xwininfo', '-shape', '-id', str(window)]).stdout
        part = out.split('Bounding shape extents:')[1]
        nums = [int(n) for n in re.findall(r'-?\d+', part.split('\n')[0])]
        return nums  # width, height, x, y as xwininfo prints them: WxH+X+Y

    def xdotool(self, *args):
        return self.run(['xdotool'] + [str(a) for a in args]).stdout

    def active_window(self):
        """The active window's ID as text; empty while there is none (xdotool then fails)."""
        return self.run(['xdotool', 'getactivewindow'], check=False).stdout.strip()

    def frame(self, window):
        """The window that the window manager put around ours (its parent)."""
        tree = self.run(['xwininfo', '-children', '-id', str(window)]).stdout
        return int(tree.split('Parent window id: ')[1].split()[0], 16)

    def point_at_screen(self, window, x, y, timeout=30):
        """Moves the pointer to screen point (x, y) and waits until it is over the window
        (or its frame), so that a press never lands on the desktop or a window still
        being mapped."""
        def over():
            self.xdotool('mousemove', '--sync', x, y)
            return self.run([DEBIAN_PYTHON, '-c', POINTER_OVER, str(window)]).stdout.strip() == '1'
        self.wait_until(over, 'the pointer over window %d at %d,%d' % (window, x, y), timeout)

    def wait_keyboard_grabbed(self, what, timeout=30):
        """Waits until a client holds the keyboard, as an open menu does once keys reach it."""
        self.wait_until(lambda: self.run([DEBIAN_PYTHON, '-c', KEYBOARD_GRABBED]).stdout.strip() == '1', what, timeout)

    def point_at(self, window, x, y, timeout=30):
        """As point_at_screen, with (x, y) inside the window."""
        left, top = self.geometry(window)[:2]
        self.point_at_screen(window, left + x, top + y, timeout)

    def drag(self, window, grab, to, steps=5):
        """Drags with the left button from screen point grab (over the window) to screen
        point to, in steps."""
        self.point_at_screen(window, *grab)
        self.xdotool('mousedown', 1)
        for step in range(1, steps + 1):
            self.xdotool('mousemove', '--sync', grab[0] + (to[0] - grab[0]) * step // steps,
                         grab[1] + (to[1] - grab[1]) * step // steps)
        self.xdotool('mouseup', 1)

    def search_classname(self, name):
        out = self.run(['xdotool', 'search', '--classname', '^%s$' % name], check=False).stdout
        return [int(line) for line in out.split()]

    def capture(self, path):
        """Writes the whole screen to path as PNG."""
        self.run(['import', '-window', 'root', path])

    def screenshot(self, path):
        """The whole screen as PNG; returns a function (x, y) -> (r, g, b)."""
        self.capture(path)
        rgb = path + '.rgb'
        self.run(['convert', path, '-depth', '8', 'rgb:' + rgb])
        with open(rgb, 'rb') as f:
            data = f.read()
        os.unlink(rgb)

        def pixel(x, y):
            i = (y * WIDTH + x) * 3
            return tuple(data[i:i + 3])
        return pixel

    @staticmethod
    def wait_until(predicate, what, timeout=30, interval=0.05):
        """Polls predicate until it gives a true value. An X tool that fails meanwhile (a
        window not mapped yet, no active window yet) counts as not yet."""
        deadline = time.monotonic() + timeout
        failure = None
        while time.monotonic() < deadline:
            try:
                value = predicate()
            except subprocess.CalledProcessError as error:
                value, failure = None, error
            if value:
                return value
            time.sleep(interval)
        raise AssertionError('timed out waiting for ' + what + ('' if failure is None else ' (last: %s)' % failure))


def read_rgba(x, path):
    """The pixels of a PNG as ImageMagick decodes it, 16-bit channels cut to their high
    byte: (width, height, [(r, g, b, a), ...])."""
    size = x.run(['identify', '-format', '%w %h', path]).stdout.split()
    width, height = int(size[0]), int(size[1])
    raw = subprocess.run(['convert', path, '-depth', '16', '-endian', 'MSB', 'rgba:-'], capture_output=True, check=True).stdout
    return width, height, [tuple(raw[i:i + 8:2]) for i in range(0, len(raw), 8)]


class XSessionTest(unittest.TestCase):
    """Tests that share one X desktop for their class, with a folder for screenshots."""
    shots_prefix = 'tavik-shots-'

    @classmethod
    def setUpClass(cls):
        cls.x = XSession().start()
        cls.shots = tempfile.mkdtemp(prefix=cls.shots_prefix)

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()
        shutil.rmtree(cls.shots, ignore_errors=True)

    def shot(self, name):
        return self.x.screenshot(os.path.join(self.shots, name + '.png'))

    def shot_when(self, name, ready, timeout=WAIT):
        """Screenshots until ready(pixel) holds, or until the timeout; returns the last one's
        pixel function, for the checks after it to tell what is wrong. The screen shows a
        change a moment after the requests that made it."""
        deadline = time.monotonic() + timeout
        while True:
            pixel = self.shot(name)
            if ready(pixel) or time.monotonic() > deadline:
                return pixel
            time.sleep(0.05)

    def wait_geometry(self, window, expected):
        self.x.wait_until(lambda: self.x.geometry(window) == expected,
                          'window at %r (now %r)' % (expected, self.x.geometry(window)))

    def wait_mapped(self, window, mapped=True):
        self.x.wait_until(lambda: (self.x.map_state(window) == 'IsViewable') == mapped,
                          'window %d to be %s' % (window, 'mapped' if mapped else 'unmapped'))


class Desktop:
    """One tavik on the test's X display, with a program directory of its own (and
    variables of its own, such as QT_SCALE_FACTOR)."""

    def __init__(self, x, program, **variables):
        self.x = x
        self.program = program
        self.variables = variables
        self.proc = None

    def env(self):
        # Under the leak checker, libdbus (loaded by Qt) keeps a buffer until the end.
        options = os.environ.get('LSAN_OPTIONS', '')
        suppressions = 'suppressions=' + os.path.join(SOURCE, 'tests', 'x11', 'lsan.supp')
        return self.x.env(XDG_RUNTIME_DIR=self.program.runtime,
                          LSAN_OPTIONS=(options + ':' if options else '') + suppressions, **self.variables)

    def start(self):
        self.proc = subprocess.Popen([self.program.path('tavik')], cwd=self.program.root, env=self.env(),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.wait_log(' -> Tavik By.', start=len(self.program.log_lines()), timeout=START_WAIT)
        self.console = self.window('Console')
        self.input = self.window('Input')
        return self

    def window(self, name):
        return self.x.wait_until(lambda: self.x.search_classname(name), 'the window ' + name)[0]

    def log(self):
        return [line.decode('cp932') for line in self.program.log_lines()]

    def wait_log(self, wanted, start=0, timeout=WAIT):
        """Index of the first log line equal to wanted at or after start."""
        def find():
            lines = self.log()
            for i in range(start, len(lines)):
                if lines[i] == wanted:
                    return i + 1
            if self.proc.poll() is not None:
                raise AssertionError('tavik ended (%s) before logging %r' % (self.proc.returncode, wanted))
            return 0
        try:
            return self.x.wait_until(find, 'the log line %r' % wanted, timeout) - 1
        except AssertionError:
            raise AssertionError('no log line %r after %d; log ends %r' % (wanted, start, self.log()[-15:]))

    def send(self, command, check=False):
        """Runs a command through tavik-send; returns its answer. With check, a failed
        tavik-send is an error."""
        out = subprocess.run([self.program.path('tavik-send'), command], env=self.env(), capture_output=True,
                             timeout=WAIT)
        if check and out.returncode != 0:
            raise AssertionError('tavik-send %r failed: %r' % (command, out.stderr))
        return out.stdout.decode('cp932').rstrip('\n')

    def quit(self):
        """Quits through tavik-send; returns the exit code (its error output is printed
        when that is not 0)."""
        if self.proc.poll() is None:
            self.send('quit')
        try:
            code = self.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError('tavik did not end after quit')
        if code != 0:
            print(self.proc.stderr.read().decode(errors='replace')[-3000:])
        return code

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.proc:
            self.proc.stderr.close()


class Probe:
    """One probe process: commands in, answers and window messages out."""

    def __init__(self, session, *args):
        self.proc = subprocess.Popen([PROBE] + list(args), env=session.env(), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.seen = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip('\n'))
        self.lines.put(None)

    def expect(self, prefix, timeout=WAIT):
        """The next line starting with prefix; other lines are kept in `seen`."""
        deadline = time.monotonic() + timeout
        while True:
            for i, line in enumerate(self.seen):
                if line.startswith(prefix):
                    return self.seen.pop(i)
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError('probe never said %r; seen %r' % (prefix, self.seen[-20:]))
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError('probe ended before saying %r' % prefix)
            self.seen.append(line)

    def send(self, line):
        self.proc.stdin.write(line + '\n')
        self.proc.stdin.flush()

    def ask(self, line, prefix='ok'):
        self.send(line)
        return self.expect(prefix)

    def create(self, name, x, y, w, h, focus=0, edit=0):
        return int(self.ask('create %s %d %d %d %d %d %d' % (name, x, y, w, h, focus, edit), 'handle').split()[1])

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(WAIT)
        if not self.reader.is_alive():
            self.proc.stdout.close()


def reserve(x, top, right, bottom=0):
    """A panel that reserves space at the top, the right and the bottom of the screen;
    returned once the window manager's work area has shrunk. (A panel mapped while openbox
    is still starting up is sometimes not counted: then it is mapped again.)"""
    wanted = '_NET_WORKAREA(CARDINAL) = 0, %d, %d, %d' % (top, WIDTH - right, HEIGHT - top - bottom)
    for attempt in range(5):
        panel = Probe(x, '--strut', str(top), str(right), str(bottom))
        panel.expect('strut')
        try:
            x.wait_until(lambda: wanted in x.xprop_root(), 'the work area to shrink', timeout=5)
            return panel
        except AssertionError:
            panel.close()
    raise AssertionError('the window manager never took the panel into its work area')
