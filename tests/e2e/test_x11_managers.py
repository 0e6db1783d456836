"""The characters under the window managers people use, one X session each: the installed
program with its own art, at its places after start, a drag and home, resting on the work
area's bottom, shaped, and without a taskbar entry after being hidden and shown again."""

import os
import re
import subprocess
import unittest

from tavik_env import ProgramDir
from xsession import DEBIAN_PYTHON, HEIGHT, MANAGERS, WAIT, WIDTH, Desktop, XSession, has_manager, has_x11, reserve

SHOTS = os.environ.get('TAVIK_SHOTS', '')  # a folder to keep each manager's screenshot in

# Tavi's and Kit's pictures (the installed art).
TAVI, KIT = (200, 260), (130, 180)

# A dock at the bottom of one monitor only: argv x, y, width, height of the dock and the
# screen's height; its strut reaches across its own width. Lives until its input ends.
MONITOR_PANEL = r"""
import sys
from Xlib import X, Xatom, display
x, y, w, h, screen_height = (int(v) for v in sys.argv[1:])
d = display.Display()
win = d.screen().root.create_window(x, y, w, h, 0, X.CopyFromParent, background_pixel=d.screen().white_pixel)
win.change_property(d.intern_atom('_NET_WM_WINDOW_TYPE'), Xatom.ATOM, 32, [d.intern_atom('_NET_WM_WINDOW_TYPE_DOCK')])
win.change_property(d.intern_atom('_NET_WM_STRUT_PARTIAL'), Xatom.CARDINAL, 32,
                    [0, 0, 0, screen_height - y, 0, 0, 0, 0, 0, 0, x, x + w - 1])
win.map()
d.sync()
print('up', flush=True)
sys.stdin.read()
"""

# How a manager's panel is hidden and shown again, where it publishes no work area.
PANEL_TOGGLES = {'i3': (['i3-msg', 'bar mode invisible'], ['i3-msg', 'bar mode dock'])}


@unittest.skipUnless(has_x11(), 'tavik is not installed with the x11 backend')
class CharactersUnderEachManager(unittest.TestCase):
    def under(self, manager):
        if not has_manager(manager):
            self.skipTest(manager + ' is not installed')
        self.x = XSession(manager).start()
        self.addCleanup(self.x.stop)
        self.program = ProgramDir()
        self.addCleanup(self.program.cleanup)
        self.tavik = self.start()
        self.windows = {name: self.tavik.window(name) for name in ('Texture0', 'Texture1')}
        self.right, self.bottom = self.work_area()

        # At start.
        self.check_places('at start')
        for name, (width, height) in (('Texture0', TAVI), ('Texture1', KIT)):
            sx, sy, sw, sh = self.shape(name)
            self.assertTrue(sx + sw <= width and sy + sh == height, '%s is shaped as its picture' % name)
        self.check_off_taskbar('at start')
        if SHOTS:
            self.x.capture(os.path.join(SHOTS, manager + '-start.png'))

        # Hidden and shown again: still no taskbar or pager entry.
        self.tavik.send('minimize', check=True)
        for window in self.windows.values():
            self.x.wait_until(lambda: self.x.map_state(window) != 'IsViewable', 'the characters to hide')
        self.tavik.send('restore', check=True)
        self.wait_shown()
        self.check_places('after minimize and restore')
        self.check_off_taskbar('after minimize and restore')

        # A panel hidden and shown again: Tavi stands on the screen's bottom, then on the panel.
        if manager in PANEL_TOGGLES:
            hide, show = PANEL_TOGGLES[manager]
            self.x.run(hide)
            self.wait_at('Texture0', (self.right - 280, HEIGHT - TAVI[1]), 'Tavi with the panel hidden')
            self.x.run(show)
            self.check_places('with the panel shown again')

        # Tavi dragged sideways stays on the work-area bottom; Kit goes where he is dragged.
        self.drag('Texture0', -300, -60)
        self.wait_at('Texture0', (self.right - 580, self.bottom - TAVI[1]), 'Tavi after a drag')
        # Dragged again, downwards, once he may have gone around the manager: he stays.
        self.drag('Texture0', 0, 120)
        self.wait_at('Texture0', (self.right - 580, self.bottom - TAVI[1]), 'Tavi after a drag downwards')
        self.drag('Texture1', -200, 5)
        self.wait_at('Texture1', (self.right - 560, self.bottom - 180), 'Kit after a drag')
        if SHOTS:
            self.x.capture(os.path.join(SHOTS, manager + '-dragged.png'))

        # A restart keeps the places; home brings everything back.
        self.assertEqual(self.tavik.quit(), 0)
        self.tavik = self.start()
        self.windows = {name: self.tavik.window(name) for name in self.windows}
        self.wait_shown()
        self.wait_at('Texture0', (self.right - 580, self.bottom - TAVI[1]), 'Tavi after a restart')
        self.wait_at('Texture1', (self.right - 560, self.bottom - 180), 'Kit after a restart')
        self.tavik.send('home', check=True)
        self.check_places('after home')
        self.assertEqual(self.tavik.quit(), 0)

    def start(self):
        tavik = Desktop(self.x, self.program)
        self.addCleanup(tavik.kill)
        return tavik.start()

    def work_area(self):
        """Right and bottom of the work area: the manager's, or for a manager that publishes
        none (i3) the screen above its bar."""
        area = self.x.work_area()
        if area:
            return area[2], area[3]
        return WIDTH, min([self.x.geometry(w)[1] for w in self.x.i3bars()] + [HEIGHT])

    def at(self, name):
        return self.x.geometry(self.windows[name])[:2]

    def shape(self, name):
        """The window's shape extents: x, y, width, height in window coordinates."""
        out = self.x.run(['xwininfo', '-shape', '-id', str(self.windows[name])]).stdout
        found = re.search(r'Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', out)
        self.assertTrue(found, name + ' is shaped')
        width, height, x, y = (int(v) for v in found.groups())
        return x, y, width, height

    def wait_at(self, name, place, what):
        self.x.wait_until(lambda: self.at(name) == place, '%s at %r (now %r)' % (what, place, self.at(name)), WAIT)

    def wait_shown(self):
        for window in self.windows.values():
            self.x.wait_until(lambda: self.x.map_state(window) == 'IsViewable', 'the characters to show')

    def check_places(self, when):
        self.wait_shown()
        self.wait_at('Texture0', (self.right - 280, self.bottom - TAVI[1]), 'Tavi %s' % when)
        self.wait_at('Texture1', (self.right - 360, self.bottom - 185), 'Kit %s' % when)

    def check_off_taskbar(self, when):
        """Both characters' windows ask for no taskbar and no pager entry (a window that goes
        around its manager may be on its way back to the screen still)."""
        for name, window in self.windows.items():
            def off():
                state = self.x.xprop(window, '_NET_WM_STATE')
                return '_NET_WM_STATE_SKIP_TASKBAR' in state and '_NET_WM_STATE_SKIP_PAGER' in state
            self.x.wait_until(off, 'no taskbar entry for %s %s (%s)' % (name, when, self.x.xprop(window, '_NET_WM_STATE')))

    def drag(self, name, dx, dy):
        """Drags the character by its picture's middle, in steps."""
        x, y = self.at(name)
        sx, sy, sw, sh = self.shape(name)
        grab = (x + sx + sw // 2, y + sy + sh // 2)
        self.x.drag(self.windows[name], grab, (grab[0] + dx, grab[1] + dy))


@unittest.skipUnless(has_x11(), 'tavik is not installed with the x11 backend')
class ScreensThatChange(unittest.TestCase):
    """A smaller screen, a panel come and gone, two monitors: under openbox."""

    def setUp(self):
        self.x = XSession().start()
        self.addCleanup(self.x.stop)
        self.program = ProgramDir()
        self.addCleanup(self.program.cleanup)
        self.tavik = Desktop(self.x, self.program)
        self.addCleanup(self.tavik.kill)
        self.tavik.start()
        self.windows = {name: self.tavik.window(name) for name in ('Texture0', 'Texture1', 'Console')}

    def shown(self, name):
        """The part of the window its shape shows, on the screen: left, top, right, bottom."""
        left, top = self.x.geometry(self.windows[name])[:2]
        out = self.x.run(['xwininfo', '-shape', '-id', str(self.windows[name])]).stdout
        found = re.search(r'Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', out)
        width, height, x, y = (int(v) for v in found.groups()) if found else (400, 400, 0, 0)
        return left + x, top + y, left + x + width, top + y + height

    def wait_for(self, predicate, what):
        self.x.wait_until(predicate, '%s (now %r)' % (what, {n: self.shown(n) for n in self.windows}))

    def test_windows_come_back_into_view_and_tavi_rests_on_his_monitor(self):
        for name in ('Texture0', 'Texture1'):
            self.x.wait_until(lambda: self.x.map_state(self.windows[name]) == 'IsViewable', name + ' to show')
        # A smaller screen: everything in view again, Tavi on its new bottom.
        self.x.run(['xrandr', '--newmode', '1366x768', '85.25', '1366', '1440', '1576', '1784',
                    '768', '771', '781', '798'])
        self.x.run(['xrandr', '--addmode', 'screen', '1366x768'])
        self.x.run(['xrandr', '--output', 'screen', '--mode', '1366x768'])
        inside = lambda r, right, bottom: r[0] >= 0 and r[1] >= 0 and r[2] <= right and r[3] <= bottom
        self.wait_for(lambda: all(inside(self.shown(n), 1366, 768) for n in self.windows) and
                      self.x.geometry(self.windows['Texture0'])[1] == 768 - TAVI[1], 'everything inside 1366x768')

        # A panel comes and goes: Tavi stands on it, then on the screen's bottom again.
        self.x.run(['xrandr', '--output', 'screen', '--mode', '1920x1080'])
        panel = reserve(self.x, 0, 0, 40)
        self.wait_for(lambda: self.x.geometry(self.windows['Texture0'])[1] == HEIGHT - 40 - TAVI[1], 'Tavi on the panel')
        panel.close()
        self.wait_for(lambda: self.x.geometry(self.windows['Texture0'])[1] == HEIGHT - TAVI[1], 'Tavi on the bottom')

        # Two monitors, the left one primary, the right one shorter: home is on the left one;
        # Tavi dragged onto the right one rests on its bottom; home brings him back.
        self.x.run(['xrandr', '--setmonitor', 'left', '960/254x1080/286+0+0', 'screen'])
        self.x.run(['xrandr', '--setmonitor', 'right', '960/254x800/211+960+0', 'none'])
        self.x.wait_until(lambda: 'right' in self.x.run(['xrandr', '--listmonitors']).stdout, 'two monitors')
        # A panel on the right monitor's bottom cuts the one published work area, not the left monitor.
        dock = subprocess.Popen([DEBIAN_PYTHON, '-c', MONITOR_PANEL, '960', '770', '960', '30', str(HEIGHT)],
                                env=self.x.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(dock.stdout.close)
        self.addCleanup(dock.wait, WAIT)
        self.addCleanup(dock.stdin.close)
        self.assertEqual(dock.stdout.readline(), 'up\n')
        self.x.wait_until(lambda: self.x.work_area() == (0, 0, WIDTH, 770), 'the work area above the panel')
        self.tavik.send('home', check=True)
        at = lambda name: self.x.geometry(self.windows[name])[:2]
        self.wait_for(lambda: at('Texture0') == (960 - 280, HEIGHT - TAVI[1]) and at('Texture1') == (600, HEIGHT - 185),
                      'the characters at home on the left monitor')
        left, top, right, bottom = self.shown('Texture0')
        grab = ((left + right) // 2, (top + bottom) // 2)
        self.x.drag(self.windows['Texture0'], grab, (grab[0] + 600, grab[1]))
        self.wait_for(lambda: at('Texture0') == (960 - 280 + 600, 770 - TAVI[1]), 'Tavi on the right monitor')
        self.tavik.send('home', check=True)
        self.wait_for(lambda: at('Texture0') == (960 - 280, HEIGHT - TAVI[1]), 'Tavi at home')
        self.assertEqual(self.tavik.quit(), 0)


for _manager in MANAGERS:
    setattr(CharactersUnderEachManager, 'test_' + _manager, lambda self, m=_manager: self.under(m))


if __name__ == '__main__':
    unittest.main()
