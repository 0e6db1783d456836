"""A private X desktop for the tests: Xvfb on a free display number (-displayfd),
1920x1080x24, with openbox as the window manager; plus the X tools the tests look
through (xwininfo, xprop, xdotool, import)."""

import os
import re
import select
import shutil
import subprocess
import tempfile
import time

WIDTH, HEIGHT = 1920, 1080


class XSession:
    def __init__(self):
        self.home = tempfile.mkdtemp(prefix='tavik-x-')
        self.xvfb = None
        self.wm = None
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
        self.wm = subprocess.Popen(['openbox', '--sm-disable'], env=self.env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_until(lambda: '_NET_SUPPORTING_WM_CHECK(WINDOW)' in self.xprop_root(), 'openbox to manage')
        return self

    def stop(self):
        for proc in (self.wm, self.xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def env(self, **extra):
        env = dict(os.environ)
        env.update(DISPLAY=self.display, HOME=self.home,
                   XDG_CONFIG_HOME=os.path.join(self.home, 'config'),
                   XDG_CACHE_HOME=os.path.join(self.home, 'cache'),
                   XDG_RUNTIME_DIR=self.runtime_dir())
        env.pop('QT_QPA_PLATFORM', None)
        env.update(extra)
        return env

    def runtime_dir(self):
        path = os.path.join(self.home, 'run')
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    # ---- tools ----
    def run(self, argv, check=True, timeout=30):
        return subprocess.run(argv, env=self.env(), capture_output=True, text=True, check=check, timeout=timeout)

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
            under = int(self.xdotool('getmouselocation', '--shell').split('WINDOW=')[1].split()[0])
            return under in (window, self.frame(window))
        self.wait_until(over, 'the pointer over window %d at %d,%d' % (window, x, y), timeout)

    def point_at(self, window, x, y, timeout=30):
        """As point_at_screen, with (x, y) inside the window."""
        left, top = self.geometry(window)[:2]
        self.point_at_screen(window, left + x, top + y, timeout)

    def search_classname(self, name):
        out = self.run(['xdotool', 'search', '--classname', '^%s$' % name], check=False).stdout
        return [int(line) for line in out.split()]

    def screenshot(self, path):
        """The whole screen as PNG; returns a function (x, y) -> (r, g, b)."""
        self.run(['import', '-window', 'root', path])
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
