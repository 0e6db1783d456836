"""Twice the size on a high-density screen: the installed program under Xvfb and openbox,
scaled by QT_SCALE_FACTOR=2 or by the X resource Xft.dpi: 192, looked at through the
server's shape rectangles, xwininfo, screenshots and a hook window."""

import re
import subprocess
import unittest

from tavik_env import ProgramDir, read_file
from test_default_art import read_png
from xsession import PROBE, WAIT, Desktop, Probe, XSessionTest, has_x11

WM_LBUTTONDOWN = 0x201
MAGENTA = (255, 0, 255)

# The ways to ask for a scale of 2: variables for tavik, and X resources on the root window.
WAYS = {
    'QT_SCALE_FACTOR': ({'QT_SCALE_FACTOR': '2'}, None),
    'Xft.dpi': ({}, 'Xft.dpi:\t192\n'),
}


def merged(runs):
    """Sorted runs (x0, x1) of one row with touching runs joined."""
    out = []
    for x0, x1 in sorted(runs):
        if out and x0 <= out[-1][1]:
            out[-1] = (out[-1][0], max(out[-1][1], x1))
        else:
            out.append((x0, x1))
    return out


def picture_rows(picture, scale):
    """The picture's pixels that are not magenta, scaled: {row: [(x0, x1), ...]}."""
    width, height, rows = picture[:3]
    out = {}
    for y in range(height):
        runs, x = [], 0
        while x < width:
            if rows[y][x] == MAGENTA:
                x += 1
                continue
            x0 = x
            while x < width and rows[y][x] != MAGENTA:
                x += 1
            runs.append((x0 * scale, x * scale))
        for copy in range(scale):
            if runs:
                out[y * scale + copy] = runs
    return out


@unittest.skipUnless(has_x11(), 'tavik is not installed with the x11 backend')
class TwiceTheSize(XSessionTest):
    shots_prefix = 'tavik-scale-'

    def start(self, way, profiles=()):
        variables, resources = WAYS[way]
        if resources:
            self.x.run(['xprop', '-root', '-f', 'RESOURCE_MANAGER', '8s', '-set', 'RESOURCE_MANAGER', resources])
            self.addCleanup(self.x.run, ['xprop', '-root', '-remove', 'RESOURCE_MANAGER'])
        self.program = ProgramDir()
        self.addCleanup(self.program.cleanup)
        for name, text in profiles:
            self.program.write('profile/%s.txt' % name, text)
        self.tavik = Desktop(self.x, self.program, **variables)
        self.addCleanup(self.tavik.kill)
        self.tavik.start()
        self.tavik.wait_log(' -> Drawn at a scale of 2: places are in units of 2 x 2 screen pixels.')
        self.body = self.tavik.window('Texture0')
        self.wait_mapped(self.body)
        # The console stays out of the pictures.
        self.tavik.send('hide', check=True)
        self.wait_mapped(self.tavik.console, False)
        self.wait_mapped(self.tavik.input, False)
        area = re.search(r'= (\d+), (\d+), (\d+), (\d+)', self.x.xprop_root().split('_NET_WORKAREA')[1])
        left, top, width, height = (int(v) for v in area.groups())
        self.right, self.bottom = left + width, top + height
        self.picture = read_png(self.program.path('resource', 'texture', 'default', 'tavi_normal.png'))

    def shape_rows(self, window):
        """The window's bounding shape as the server has it: {row: [(x0, x1), ...]}."""
        rows = {}
        for line in self.x.run([PROBE, '--shape', str(window)]).stdout.splitlines():
            x0, y0, w, h = (int(v) for v in line.split())
            for y in range(y0, y0 + h):
                rows.setdefault(y, []).append((x0, x0 + w))
        return {y: merged(runs) for y, runs in rows.items()}

    def test_the_character_is_its_picture_doubled_standing_on_the_work_area(self):
        for way in WAYS:
            with self.subTest(way):
                try:
                    self.doubled(way)
                finally:
                    self.doCleanups()

    def doubled(self, way):
        self.start(way, [('Texture1', 'left,100\r\ntop,100\r\n')])
        x0, y0, w, h = self.x.geometry(self.body)
        self.assertEqual((w, h), (800, 800), 'the window is twice its 400 units')
        self.assertEqual(x0, self.right - 2 * 280, 'its place in units, doubled')
        kit = self.tavik.window('Texture1')
        self.wait_geometry(kit, (200, 200, 800, 800))

        wanted = picture_rows(self.picture, 2)
        rows = self.x.wait_until(lambda: self.shape_rows(self.body) or None, 'the shape')
        self.assertTrue(rows == wanted, 'the shape is the key mask doubled; first differing row: %r' %
                        next((y for y in sorted(set(rows) | set(wanted)) if rows.get(y) != wanted.get(y)), None))
        self.assertEqual(y0 + max(rows) + 1, self.bottom, 'the picture rests on the work-area bottom')

        def differences():
            pixel = self.shot('doubled')
            width, height, picture = self.picture[:3]
            return [(x, y) for y, runs in rows.items() for x0r, x1r in runs for x in range(x0r, x1r)
                    if pixel(x0 + x, y0 + y) != picture[y // 2][x // 2]]
        self.x.wait_until(lambda: not differences(), 'the screen to show the picture doubled, pixel for pixel')

        self.assertEqual(self.tavik.quit(), 0)
        saved = read_file(self.program.path('profile', 'Texture0.txt')).decode()
        self.assertIn('left,%d\r\n' % (self.right // 2 - 280), saved, 'saved in units')
        kit_saved = read_file(self.program.path('profile', 'Texture1.txt')).decode()
        self.assertIn('left,100\r\ntop,100\r\n', kit_saved, 'the same numbers as at scale 1')

    def test_the_display_contract_holds_in_units(self):
        """Places, sizes, shapes and the work area read back in the units they were given in."""
        run = subprocess.run([PROBE, '--contract'], env=self.x.env(QT_SCALE_FACTOR='2'), stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=WAIT)
        lines = run.stdout.splitlines()
        self.assertIn('contract done', lines, run.stdout)
        self.assertEqual([line for line in lines if line.startswith('contract ') and not line.endswith(' ok')
                          and line != 'contract done'], [])

    def test_drag_hook_menu_and_balloon_in_units(self):
        self.start('QT_SCALE_FACTOR')
        hook = Probe(self.x, '--hook')
        self.addCleanup(hook.close)
        hook_id = int(hook.expect('hook').split()[1])
        self.tavik.send('registerhookhwnd texture 0 %d' % hook_id, check=True)

        # A press inside the picture, on an even device pixel: the hook is told its place in units.
        rows = self.x.wait_until(lambda: self.shape_rows(self.body) or None, 'the shape')
        gy = sorted(rows)[len(rows) // 2] & ~1
        gx = sum(rows[gy][0]) // 2 & ~1
        x0, y0 = self.x.geometry(self.body)[:2]
        self.x.point_at(self.body, gx, gy)
        self.x.xdotool('mousedown', 1)
        down = hook.expect('client _TAVIK_MESSAGE 32 1 %d ' % WM_LBUTTONDOWN)
        self.assertEqual(down.split()[-1], str((gy // 2) << 16 | gx // 2), 'lParam y:x in units')
        # Dragged 300 device pixels left and up: it follows sideways and stays on the bottom.
        self.x.xdotool('mousemove_relative', '--sync', '--', -300, -300)
        self.x.xdotool('mouseup', 1)
        self.wait_geometry(self.body, (x0 - 300, y0, 800, 800))

        # The menu opens centred across the point where the right button was pressed, its top there.
        self.x.point_at(self.body, gx, gy)
        self.x.xdotool('click', 3)
        ours = {self.body, self.tavik.console, self.tavik.input}
        def menu():
            out = self.x.run(['xdotool', 'search', '--onlyvisible', '--pid', str(self.tavik.proc.pid)],
                             check=False).stdout
            return [int(w) for w in out.split() if int(w) not in ours and self.x.geometry(int(w))[2] < 800]
        mx, my, mw, _ = self.x.geometry(self.x.wait_until(menu, 'the menu')[0])
        self.assertLessEqual(abs(mx + mw // 2 - (x0 - 300 + gx)), 1)
        self.assertEqual(my, y0 + gy)
        self.x.xdotool('key', 'Escape')

        # The balloon at its place in units, its text drawn at the screen's density: sharp,
        # not the pixels of a small text doubled.
        self.tavik.send("say 'Hello there'", check=True)
        balloon = self.tavik.window('Scriptor0')
        self.wait_mapped(balloon)
        bx, by = self.x.geometry(balloon)[:2]
        self.assertEqual((bx, by), (self.right - 2 * 540, self.bottom - 2 * 370))
        left, top = bx + 20, by + 20  # the text starts at 10, 10 units

        def text():
            pixel = self.shot('balloon')
            dark = [(x, y) for y in range(top, top + 26) for x in range(left, left + 130) if sum(pixel(x, y)) < 480]
            return len(dark) > 40 and pixel
        pixel = self.x.wait_until(text, 'the balloon text')
        blocks = {tuple(pixel(x + dx, y + dy) for dx in (0, 1) for dy in (0, 1))
                  for y in range(top, top + 26, 2) for x in range(left, left + 130, 2)}
        self.assertTrue([b for b in blocks if len(set(b)) > 1], 'the text has detail finer than 2 x 2 pixels')
        self.assertEqual(self.tavik.quit(), 0)


@unittest.skipUnless(has_x11(), 'tavik is not installed with the x11 backend')
class BadScaleSettings(XSessionTest):
    """What the display ignored or bounded among the scale's settings, made before the log
    opens, is in the log too."""

    CASES = [
        ({'QT_SCALE_FACTOR': 'big', 'QT_SCALE_FACTOR_ROUNDING_POLICY': 'Sideways'},
         ' -> QT_SCALE_FACTOR_ROUNDING_POLICY "Sideways" is unknown: rounded as Round; '
         'QT_SCALE_FACTOR "big" is no positive number: ignored.'),
        ({'QT_SCALE_FACTOR': '9'}, ' -> a scale of 9 is more than 4: drawn at 4.'),
    ]

    def test_the_warning_reaches_the_log(self):
        for variables, line in self.CASES:
            with self.subTest(variables):
                program = ProgramDir()
                self.addCleanup(program.cleanup)
                tavik = Desktop(self.x, program, **variables)
                self.addCleanup(tavik.kill)
                tavik.start()
                self.assertIn(line, tavik.log())
                self.assertEqual(tavik.quit(), 0)
                self.assertIn(line[4:-1], tavik.proc.stderr.read().decode())


if __name__ == '__main__':
    unittest.main()
