"""The characters on a Wayland desktop: the installed program on the X server of weston
(headless, with XWayland), whose window manager puts every window where it likes and says
nothing about it, side by side with the same start under openbox, which keeps windows
where they are put. On both the characters stand at their places, shaped, over a normal
window put on top of them; under weston they go around its window manager (override-
redirect), which the program says once on its error output, and under openbox they do not."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from tavik_env import ProgramDir
from xsession import HEIGHT, WAIT, WIDTH, Desktop, Probe, XSession, has_x11

CHARACTERS = ('Texture0', 'Texture1', 'Scriptor0', 'Scriptor1', 'Emotion0', 'Emotion1', 'Console')
SWITCH_LINE = "tavik: the window manager does not keep windows where they are put; the characters' windows go around it"


class WestonSession(XSession):
    """weston on its headless backend (GL renderer, so that its screenshots show every
    surface) with its X server; DISPLAY is the one weston reports. Programs get the Wayland
    socket too, as on a Wayland desktop."""

    def start(self):
        self.socket = os.path.join(self.runtime_dir(), 'wayland-tavik')
        self.log_path = os.path.join(self.home, 'weston.log')
        with open(self.log_path, 'w') as log:
            self.xvfb = subprocess.Popen(
                ['weston', '--backend=headless-backend.so', '--use-gl', '--debug', '--xwayland', '--no-config',
                 '--idle-time=0', '--socket=' + os.path.basename(self.socket), '--width=%d' % WIDTH,
                 '--height=%d' % HEIGHT],
                env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir(), LP_NUM_THREADS='2'),  # software GL
                stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT)
        try:
            number = self.wait_until(self.reported_display, 'weston to open its X display', WAIT)
        except AssertionError:
            self.stop()
            raise unittest.SkipTest('weston with XWayland does not start here')
        self.display = ':' + number
        self.wait_until(lambda: self.run(['xdpyinfo'], check=False).returncode == 0, 'XWayland to answer')
        self.wait_until(lambda: '_NET_SUPPORTING_WM_CHECK(WINDOW)' in self.xprop_root(), 'weston to manage')
        return self

    def reported_display(self):
        if self.xvfb.poll() is not None:
            raise AssertionError('weston ended')
        with open(self.log_path) as f:
            found = re.search(r'xserver listening on display :(\d+)', f.read())
        return found and found.group(1)

    def env(self, **extra):
        env = super().env(**extra)
        # The program is asked for the Wayland platform and must stay on X11 all the same.
        env.update(WAYLAND_DISPLAY=self.socket, QT_QPA_PLATFORM='wayland')
        return env

    def capture(self, path):
        """What the compositor shows (the X server's root window shows nothing)."""
        shots = tempfile.mkdtemp(dir=self.home)
        subprocess.run(['weston-screenshooter'], env=self.env(), cwd=shots, capture_output=True, check=True,
                       timeout=WAIT)
        shutil.move(os.path.join(shots, os.listdir(shots)[0]), path)
        os.rmdir(shots)


def tools_for_weston():
    return all(shutil.which(tool) for tool in ('weston', 'Xwayland', 'weston-screenshooter'))


@unittest.skipUnless(has_x11(), 'tavik is not installed with the x11 backend')
class CharactersOnTwoDesktops(unittest.TestCase):

    def test_characters_stand_at_their_places_shaped_and_on_top(self):
        desktops = [('openbox', XSession, False)]
        if tools_for_weston():
            desktops.append(('weston', WestonSession, True))
        else:
            print('weston, Xwayland or weston-screenshooter is not installed: openbox only')
        for name, session, around in desktops:
            with self.subTest(desktop=name):
                try:
                    x = session().start()
                except unittest.SkipTest as skip:
                    print(skip)
                    continue
                self.addCleanup(x.stop)
                self.check_desktop(x, around)

    def check_desktop(self, x, around):
        program = ProgramDir()
        self.addCleanup(program.cleanup)
        tavik = Desktop(x, program).start()
        self.addCleanup(tavik.kill)
        windows = {name: tavik.window(name) for name in CHARACTERS + ('Input',)}
        def mapped(name):
            return x.map_state(windows[name]) == 'IsViewable'

        def at(name):
            return x.geometry(windows[name])[:2]

        area = re.search(r'_NET_WORKAREA\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)', x.xprop_root())
        left, top, width, height = (int(v) for v in area.groups()) if area else (0, 0, WIDTH, HEIGHT)
        right, bottom = left + width, top + height

        def check(name, place):
            x.wait_until(lambda: mapped(name) and at(name) == place,
                         '%s shown at %r (now %r)' % (name, place, at(name)), WAIT)
            info = x.run(['xwininfo', '-id', str(windows[name])]).stdout
            self.assertIn('Override Redirect State: %s' % ('yes' if around else 'no'), info, name)
            self.assertIn('Depth: %d' % (32 if around else 24), info, '%s: with alpha on XWayland only' % name)
            if name != 'Console':
                w, h = self.shape(x, windows[name])[2:]
                self.assertLess(w * h, 400 * 400, '%s is shaped' % name)

        x.wait_until(lambda: mapped('Texture0') and at('Texture0')[0] == right - 280, 'the body at its place', WAIT)
        x0, y0 = at('Texture0')
        sx, sy, w, h = self.shape(x, windows['Texture0'])
        self.assertEqual(y0 + sy + h, bottom, "the picture's bottom line rests on the work area's bottom")
        texture1 = (right - 360, bottom - 185)
        for name, place in (('Texture0', (x0, y0)), ('Texture1', texture1), ('Console', (right - 416, top + 16))):
            check(name, place)
        tavik.send('sv_scriptorautohidetime 60000', check=True)
        tavik.send("say '<e,joy>Hello<w,3000><c,1><e,joy>Hi'", check=True)
        # In the order they show; an emotion shows for two seconds.
        for name, place in (('Scriptor0', (right - 540, bottom - 370)), ('Emotion0', (x0 + 146, y0 + 12)),
                            ('Scriptor1', (right - 660, bottom - 150)),
                            ('Emotion1', (texture1[0] - 22, texture1[1] - 12))):
            check(name, place)
        self.assertIn('Override Redirect State: no', x.run(['xwininfo', '-id', str(windows['Input'])]).stdout,
                      'the input line takes the keyboard: it stays with the window manager')
        self.assertIn('Client accepts input or input focus: False', x.xprop(windows['Texture0'], 'WM_HINTS'),
                      'the character takes no focus')

        # A normal window put on the body later stays under it, in the server's stacking
        # order and on the screen.
        patch = [(px, py) for py in range(bottom - 110, bottom - 100) for px in range(x0 + 100, x0 + 110)]
        shots = tempfile.mkdtemp(prefix='tavik-weston-')
        self.addCleanup(shutil.rmtree, shots, True)
        before = x.screenshot(os.path.join(shots, 'before.png'))
        logo = subprocess.Popen(['xlogo', '-geometry', '500x500+%d+%d' % (x0 - 50, y0 - 50)], env=x.env())
        self.addCleanup(logo.wait)
        self.addCleanup(logo.terminate)
        other = x.wait_until(lambda: x.search_classname('xlogo'), 'xlogo')[0]
        x.wait_until(lambda: x.map_state(other) == 'IsViewable', 'xlogo to map')
        x.wait_until(lambda: self.stacking(x, windows['Texture0'], other) == ['Texture0', 'xlogo'],
                     'the body above xlogo (now %r)' % self.stacking(x, windows['Texture0'], other), WAIT)
        after = x.wait_until(lambda: self.changed(x, before, os.path.join(shots, 'after.png')), 'xlogo on the screen')
        self.assertEqual([after(*p) for p in patch], [before(*p) for p in patch], 'the body is not covered')

        self.assertEqual(tavik.quit(), 0)
        said = tavik.proc.stderr.read().decode(errors='replace').splitlines()
        self.assertEqual(said.count(SWITCH_LINE), 1 if around else 0, said)

    @staticmethod
    def shape(x, window):
        """The window's shape extents: x, y, width, height in window coordinates."""
        out = x.run(['xwininfo', '-shape', '-id', str(window)]).stdout
        w, h, sx, sy = (int(v) for v in re.search(r'Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', out).groups())
        return sx, sy, w, h

    @staticmethod
    def stacking(x, ours, other):
        """The two windows' top-level ancestors in the root's stacking order, top first."""
        tops = {}
        for window, name in ((ours, 'Texture0'), (other, 'xlogo')):
            while True:
                tree = x.run(['xwininfo', '-children', '-id', str(window)]).stdout
                parent = int(tree.split('Parent window id: ')[1].split()[0], 16)
                if parent == int(tree.split('Root window id: ')[1].split()[0], 16):
                    break
                window = parent
            tops[window] = name
        listing = x.run(['xwininfo', '-root', '-children']).stdout
        order = [int(found, 16) for found in re.findall(r'^\s+(0x[0-9a-f]+)', listing, re.M)]
        return [tops[w] for w in order if w in tops]

    @staticmethod
    def changed(x, before, path):
        after = x.screenshot(path)
        return after if any(after(px, py) != before(px, py) for py in range(0, HEIGHT, 8)
                            for px in range(0, WIDTH, 8)) else None


@unittest.skipUnless(has_x11() and tools_for_weston(), 'no x11 backend, or weston is not installed')
class WindowsAroundWeston(unittest.TestCase):
    """The backend's windows under weston, through the probe: moves and hide/show in the
    orders the program makes them, after a window has gone around the window manager."""

    def setUp(self):
        self.x = WestonSession().start()
        self.addCleanup(self.x.stop)
        self.probe = Probe(self.x)
        self.addCleanup(self.probe.close)
        self.probe.expect('ready')

    def wait(self, window, place, mapped=True):
        x = self.x
        # The message names only what is wanted: the server may not know the window yet.
        x.wait_until(lambda: (x.map_state(window) == 'IsViewable') == mapped and x.geometry(window)[:2] == place,
                     'window %d at %r, %s' % (window, place, 'mapped' if mapped else 'unmapped'), WAIT)

    def test_moves_and_hide_show_after_going_around(self):
        p = self.probe
        first = p.create('Texture0', 100, 700, 300, 200)
        p.ask('show %d 0' % first)
        self.wait(first, (100, 700))
        self.assertIn('Override Redirect State: yes', self.x.run(['xwininfo', '-id', str(first)]).stdout)
        self.assertEqual(p.ask('rect %d' % first, 'rect'), 'rect 100 700 400 900')
        later = p.create('Emotion0', 50, 60, 100, 100)  # made once windows are known to go around
        steps = [('move', first, (300, 50)), ('hide', first, None), ('move', first, (500, 400)),
                 ('show', first, None), ('move', later, (640, 480)), ('show', later, None),
                 ('hide', later, None), ('show', later, None), ('move', later, (10, 20))]
        places, shown = {first: (100, 700), later: (50, 60)}, {first: True, later: False}
        for verb, window, place in steps:
            with self.subTest(step=verb, window=window, place=place):
                if verb == 'move':
                    p.ask('move %d %d %d' % ((window,) + place))
                    places[window] = place
                else:
                    p.ask('%s %d%s' % (verb, window, ' 0' if verb == 'show' else ''))
                    shown[window] = verb == 'show'
                self.wait(window, places[window], shown[window])
        focused = p.create('Input', 200, 300, 400, 32, focus=1, edit=1)
        p.ask('show %d 0' % focused)
        self.x.wait_until(lambda: self.x.map_state(focused) == 'IsViewable', 'the input window to map')
        self.assertIn('Override Redirect State: no', self.x.run(['xwininfo', '-id', str(focused)]).stdout,
                      'a window that takes the keyboard stays with the window manager')

    def test_outside_the_shape_shows_what_is_below(self):
        """weston shows no X shape: outside it the window's pixels are clear, so that the
        screen shows the backdrop there; inside, the picture and what PresentAt put on it."""
        p, x = self.probe, self.x
        w = p.create('Texture0', 200, 300, 300, 200)
        p.ask('fill %d ff0000' % w)
        p.ask('shape %d 2 0 0 100 100 50 100 200 200' % w)  # an L: a square over a wider band
        p.ask('show %d 0' % w)
        self.wait(w, (200, 300))
        p.ask('overlay %d 60 120 40 40 00ff00' % w)  # inside the band
        red, green = (255, 0, 0), (0, 255, 0)
        inside = [((50, 50), red), ((150, 150), red), ((70, 130), green), ((150, 199), red), ((0, 99), red)]
        outside = [(150, 50), (10, 150), (250, 150), (299, 10), (0, 100), (299, 199)]
        shots = tempfile.mkdtemp(prefix='tavik-weston-')
        self.addCleanup(shutil.rmtree, shots, True)
        seen = []

        def sample():
            pixel = x.screenshot(os.path.join(shots, 'screen.png'))
            places = [at for at, _ in inside] + outside
            seen.append([(place, pixel(200 + place[0], 300 + place[1])) for place in places])
            return seen[-1]
        try:
            x.wait_until(lambda: sample()[:len(inside)] == inside, 'the shaped window on the screen')
        except AssertionError:
            self.assertEqual(seen[-1][:len(inside)], inside)
        shown = seen[-1][len(inside):]
        p.ask('hide %d' % w)
        self.wait(w, (200, 300), mapped=False)

        def gone():
            return all(colour != red for _, colour in sample()[:len(inside)]) and seen[-1] == seen[-2]
        x.wait_until(gone, 'the window off the screen, and the screen settled')
        self.assertEqual(shown, seen[-1][len(inside):], 'the backdrop shows outside the shape')


if __name__ == '__main__':
    unittest.main()
