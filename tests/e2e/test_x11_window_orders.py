"""The characters' windows on a desktop whose panel reserves space at the top, the right
and the bottom, in the orders of events a user and a script author make: hiding and
showing, moving while hidden, the window manager moving a window, pictures changing while
minimized, stacking, menus and odd text. Looked at through screenshots, X queries and the
profile files."""

import os
import struct
import subprocess
import time
import unittest
import zlib

from tavik_env import ProgramDir
from xsession import HEIGHT, PROBE, SOURCE, WAIT, WIDTH, Desktop, XSessionTest, has_x11, read_rgba, reserve

ART = os.path.join(SOURCE, 'resource')
MAGENTA = (255, 0, 255)
PANEL = (30, 100, 50)  # reserved at the top, the right and the bottom
TAVI = (200, 260)      # the default pictures of texture forms 0 and 1
KIT = (130, 180)


def write_png(path, width, height, colour_type, rows, palette=None, trns=None):
    """An 8-bit PNG written chunk by chunk, so that exactly the chunks given are in it."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    raw = b''.join(b'\0' + bytes(row) for row in rows)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, colour_type, 0, 0, 0))
    if palette:
        data += chunk(b'PLTE', b''.join(bytes(c) for c in palette))
    if trns is not None:
        data += chunk(b'tRNS', trns)
    data += chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(data)


@unittest.skipUnless(has_x11(), 'tavik is built without the x11 backend')
class WindowOrdersTest(XSessionTest):
    shots_prefix = 'tavik-orders-'

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.panel = reserve(cls.x, *PANEL)
        except Exception:
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.panel.close()
        super().tearDownClass()

    def setUp(self):
        self.program = ProgramDir()
        self.addCleanup(self.program.cleanup)
        self.area(*PANEL)

    def area(self, top, right, bottom):
        self.right, self.top, self.bottom = WIDTH - right, top, HEIGHT - bottom

    def start(self):
        t = Desktop(self.x, self.program)
        self.addCleanup(t.kill)
        t.start()
        self.windows = {name: t.window(name) for name in
                        ('Texture0', 'Texture1', 'Scriptor0', 'Scriptor1', 'Emotion0', 'Emotion1')}
        self.wait_shown('Texture0')
        self.wait_shown('Texture1')
        return t

    # ---- looking ----
    def at(self, name):
        return self.x.geometry(self.windows[name])[:2]

    def mapped(self, name):
        return self.x.map_state(self.windows[name]) == 'IsViewable'

    def wait_shown(self, name, state=True):
        self.x.wait_until(lambda: self.mapped(name) == state, '%s to %s' % (name, 'map' if state else 'unmap'), WAIT)

    def wait_at(self, name, place):
        self.x.wait_until(lambda: self.at(name) == place, '%s at %r (now %r)' % (name, place, self.at(name)), WAIT)

    def shape(self, name):
        """The window pixels inside the bounding shape, as the X server has it."""
        out = self.x.run([PROBE, '--shape', str(self.windows[name])]).stdout
        inside = set()
        for line in out.splitlines():
            x0, y0, w, h = (int(v) for v in line.split())
            inside.update((x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w))
        return inside

    def picture_bottom(self, name):
        return self.at(name)[1] + max(y for _, y in self.shape(name)) + 1

    def wait_resting(self, name, height):
        """Waits until the picture of the given height rests on the work-area bottom."""
        self.x.wait_until(lambda: self.at(name)[1] == self.bottom - height and self.picture_bottom(name) == self.bottom,
                          '%s to rest on the work-area bottom (now at %r)' % (name, self.at(name)), WAIT)

    def ink(self, pixel, left, top, right, bottom):
        """How many pixels of a rectangle are darker than a balloon's white."""
        return sum(1 for y in range(top, bottom) for x in range(left, right) if sum(pixel(x, y)) < 3 * 160)

    def balloon_cells(self, first, count):
        """Screen rectangle of one-byte cells [first, first + count) of balloon 0's first line."""
        x, y = self.at('Scriptor0')
        return x + 10 + 6 * first, y + 10, x + 10 + 6 * (first + count), y + 23

    def stacking(self):
        out = self.x.xprop_root().split('_NET_CLIENT_LIST_STACKING(WINDOW): window id #')[1].split('\n')[0]
        return [int(w, 16) for w in out.split(',')]

    def profile_place(self, name):
        saved = dict(line.split(',', 1) for line in self.program.read('profile/%s.txt' % name).decode().split('\r\n')
                     if line)
        return int(saved['left']), int(saved['top'])

    def drag(self, name, grab, to, alt=False):
        """Drags a window with the left button from a point of it by steps; with alt held, the
        window manager moves it."""
        window = self.windows[name]
        x0, y0 = self.at(name)
        self.x.point_at(window, *grab)
        if alt:
            self.x.xdotool('keydown', 'alt')
        try:
            self.x.xdotool('mousedown', 1)
            for step in range(1, 11):
                self.x.xdotool('mousemove', '--sync', x0 + grab[0] + (to[0] - x0) * step // 10,
                               y0 + grab[1] + (to[1] - y0) * step // 10)
        finally:  # nothing stays pressed for the next test
            self.x.xdotool('mouseup', 1)
            if alt:
                self.x.xdotool('keyup', 'alt')

    def body_point(self, name):
        inside = sorted(self.shape(name))
        return inside[len(inside) // 2]

    # ---- a form shown again shows what its surface holds now ----
    def test_shown_again_a_form_shows_its_picture_of_now(self):
        # An overlay that stays: painted over Tavi's normal picture, holding every later frame.
        self.program.write('overlay.txt', 'interval,300\r\nbasetexture,1\r\nset0.frame0,34,1,20,60,100000\r\n')
        self.program.write('profile/Texture1.txt', 'left,100\r\ntop,100\r\n')  # not over Tavi
        t = self.start()
        t.send('say "Hello there"')
        self.wait_shown('Scriptor0')
        self.x.wait_until(lambda: self.ink(self.shot('said'), *self.balloon_cells(0, 11)) > 20, 'the sentence', WAIT)
        t.send('break')
        self.wait_shown('Scriptor0', False)
        t.send('showform 1 0')
        self.wait_shown('Scriptor0')
        # Until it is painted the balloon shows the desktop's dark pattern: wait for white.
        pixel = self.shot_when('shown-again', lambda p: self.ink(p, *self.balloon_cells(0, 11)) == 0)
        self.assertEqual(self.ink(pixel, *self.balloon_cells(0, 11)), 0,
                         'the balloon shown again is empty, as break left it')

        tavi = read_rgba(self.x, os.path.join(ART, 'texture', 'default', 'tavi_normal.png'))
        anger = read_rgba(self.x, os.path.join(ART, 'emotion', 'default', 'anger.png'))
        tavi_at = lambda x, y: tavi[2][y * tavi[0] + x][:3]
        cells = [(20 + i % anger[0], 60 + i // anger[0], p[:3]) for i, p in enumerate(anger[2])]
        cells = [(x, y, p) for x, y, p in cells if p != MAGENTA and tavi_at(x, y) not in (p, MAGENTA)]
        self.assertGreater(len(cells), 100, 'the overlay covers part of the body')

        def showing(pixel, expected):
            left, top = self.at('Texture0')
            return [(x, y) for x, y, p in cells if pixel(left + x, top + y) != expected(x, y, p)]
        t.send('registeranimation 5 overlay.txt')
        self.x.wait_until(lambda: not showing(self.shot('overlay'), lambda x, y, p: p), 'the overlay', WAIT)
        t.send('minimize')
        self.wait_shown('Texture0', False)
        t.send('restore')
        self.wait_shown('Texture0')
        body = lambda x, y, p: tavi_at(x, y)
        pixel = self.shot_when('restored', lambda p: not showing(p, body))
        self.assertEqual(showing(pixel, body)[:10], [], 'shown again, the body is painted from its picture: no overlay')
        self.assertEqual(t.quit(), 0)

    # ---- a form moved while hidden reports and saves its new place ----
    def test_moved_while_hidden_the_form_keeps_its_new_place(self):
        t = self.start()
        home = (self.right - 360, self.bottom - 185)
        self.assertEqual(self.at('Texture1'), home)
        self.drag('Texture1', self.body_point('Texture1'), (300, 400))
        self.x.wait_until(lambda: self.at('Texture1') != home, 'Kit to be dragged', WAIT)
        t.send('minimize')
        self.wait_shown('Texture1', False)
        t.send('home')
        # Shown by speech, the emotion is placed from where Kit is now: home.
        t.send('say "<c,1><e,joy>Hi"')
        self.wait_shown('Emotion1')
        self.wait_shown('Texture1')
        self.assertEqual(self.at('Texture1'), home)
        self.assertEqual(self.at('Emotion1'), (home[0] - 22, home[1] - 12), 'the overlay beside Kit at home')
        t.send('minimize')
        self.wait_shown('Texture1', False)
        self.assertEqual(t.quit(), 0)
        self.assertEqual(self.profile_place('Texture1'), home, 'saved where home put it')

        # The balloons, hidden all the time, go home in a work area that changed.
        t = self.start()
        wider = reserve(self.x, PANEL[0], 200, 140)
        self.addCleanup(lambda: (wider.close(), self.x.wait_until(
            lambda: '_NET_WORKAREA(CARDINAL) = 0, %d, %d, %d' % (PANEL[0], WIDTH - PANEL[1], HEIGHT - PANEL[0] - PANEL[2])
            in self.x.xprop_root(), 'the work area back')))
        self.area(PANEL[0], 200, 140)

        def gone_home():  # once tavik has taken the new work area in
            t.send('home')
            return self.at('Texture1') == (self.right - 360, self.bottom - 185)
        self.x.wait_until(gone_home, 'home in the new work area', WAIT)
        self.assertFalse(self.mapped('Scriptor0') or self.mapped('Scriptor1'))
        self.assertEqual(t.quit(), 0)
        places = {'Scriptor0': (self.right - 540, self.bottom - 370), 'Scriptor1': (self.right - 660, self.bottom - 150)}
        for name, place in places.items():
            self.assertEqual(self.profile_place(name), place, name)

        t = self.start()
        for name, place in places.items():
            t.send('showform 1 %s' % name[-1])
            self.wait_shown(name)
            self.assertEqual(self.at(name), place, 'at the next start %s shows at home' % name)
        self.assertEqual(t.quit(), 0)

    # ---- texture form 0 rests on the work-area bottom whenever it is shown ----
    def test_texture_form_0_is_pinned_again_when_shown(self):
        subprocess.run(['convert', '-size', '150x90', 'xc:magenta', '-fill', '#2060a0', '-draw', 'rectangle 10,0 139,89',
                        'PNG24:' + self.program.path('short.png')], check=True)
        t = self.start()
        self.wait_resting('Texture0', TAVI[1])
        t.send('loadtexture 90 short.png')
        t.send('registertexturealias 0 0 short 90')
        orders = [('settexture', ['settexture 0 0 short', 'restore'], 90),
                  ('say', ['say "<t,normal>"'], TAVI[1]),
                  ('say', ['say "<t,short>Hi"'], 90)]
        for what, commands, height in orders:
            with self.subTest(what=what, commands=commands):
                t.send('minimize')
                self.wait_shown('Texture0', False)
                for command in commands:
                    t.send(command)
                self.wait_shown('Texture0')
                self.wait_resting('Texture0', height)
        self.assertEqual(t.quit(), 0)

    # ---- moves by the window manager keep the pin ----
    def test_a_window_manager_move_keeps_texture_form_0_on_the_bottom(self):
        t = self.start()
        self.wait_resting('Texture0', TAVI[1])
        # Alt and the left button: openbox moves the window, freely for Kit ...
        self.drag('Texture1', self.body_point('Texture1'), (400, 300), alt=True)
        self.wait_at('Texture1', (400, 300))
        # ... and along the bottom only for Tavi.
        x0 = self.at('Texture0')[0]
        self.drag('Texture0', self.body_point('Texture0'), (x0 - 500, 200), alt=True)
        self.x.wait_until(lambda: self.at('Texture0')[0] == x0 - 500, 'Tavi to move sideways', WAIT)
        self.wait_resting('Texture0', TAVI[1])
        time.sleep(0.5)  # a while in which nothing may move it
        self.assertEqual(self.at('Texture0'), (x0 - 500, self.bottom - TAVI[1]), 'and it stays there')
        self.assertEqual(t.quit(), 0)
        self.assertEqual(self.profile_place('Texture1'), (400, 300))

    # ---- a PNG whose tRNS chunk marks magenta transparent keeps its colour key ----
    def test_magenta_marked_transparent_by_trns_is_cut(self):
        width, height = 40, 30
        colours = [MAGENTA, (30, 90, 200), (240, 200, 20)]
        index = lambda x, y: 0 if x < 10 or y >= 25 else (1 if x < 25 else 2)
        rgb_rows = [[c for x in range(width) for c in colours[index(x, y)]] for y in range(height)]
        write_png(self.program.path('rgb_trns.png'), width, height, 2, rgb_rows, trns=struct.pack('>HHH', 255, 0, 255))
        palette_rows = [[index(x, y) for x in range(width)] for y in range(height)]
        write_png(self.program.path('palette_trns.png'), width, height, 3, palette_rows, palette=colours, trns=b'\0')
        write_png(self.program.path('palette_plain.png'), width, height, 3, palette_rows, palette=colours)
        self.program.write('profile/Texture1.txt', 'left,300\r\ntop,300\r\n')
        t = self.start()
        expected = {(x, y) for y in range(height) for x in range(width) if index(x, y)}
        for slot, name in enumerate(('palette_plain.png', 'rgb_trns.png', 'palette_trns.png'), 90):
            with self.subTest(picture=name):
                t.send('loadtexture %d %s' % (slot, name))
                t.send('registertexturealias 0 1 pic%d %d' % (slot, slot))
                t.send('settexture 0 1 pic%d' % slot)
                self.x.wait_until(lambda: self.shape('Texture1') == expected, 'the shape of ' + name, WAIT)
                wrong = lambda pixel: [(x, y) for x, y in expected if pixel(300 + x, 300 + y) != colours[index(x, y)]]
                pixel = self.shot_when(name, lambda p: not wrong(p))
                self.assertEqual(wrong(pixel)[:10], [], 'screen pixels differ from the picture')
        self.assertEqual(t.quit(), 0)

    # ---- an emotion shown again comes to the front ----
    def test_an_emotion_shown_again_comes_to_the_front(self):
        t = self.start()
        emotion, body = self.windows['Emotion0'], self.windows['Texture0']
        gx, gy = self.body_point('Texture0')
        for attempt in range(3):  # the overlay hides after 2 s: on a slow machine, again
            t.send('say "<e,joy>"')
            self.wait_shown('Emotion0')
            self.x.point_at(body, gx, gy)
            self.x.xdotool('click', 1)  # the window manager raises the character
            order = self.stacking()
            if emotion in order and order.index(body) > order.index(emotion):
                break
        else:
            self.fail('a click never raised the character over its emotion')
        t.send('say "<e,surprise>"')
        self.x.wait_until(lambda: emotion in self.stacking() and
                          self.stacking().index(emotion) > self.stacking().index(body),
                          'the emotion above the character', WAIT)
        self.assertEqual(t.quit(), 0)

    # ---- an empty menu, and a lead byte at the end of a script ----
    def test_empty_menu_and_a_lone_lead_byte(self):
        t = self.start()
        t.send('unregisterguimenu')
        ours = set(self.windows.values()) | {t.console, t.input}

        def menus():
            out = self.x.run(['xdotool', 'search', '--onlyvisible', '--pid', str(t.proc.pid)], check=False).stdout
            return [int(w) for w in out.split() if int(w) not in ours]
        self.x.point_at(self.windows['Texture0'], *self.body_point('Texture0'))
        self.x.xdotool('click', 3)
        self.x.wait_until(menus, 'an empty menu to open', WAIT)
        self.x.xdotool('key', 'Escape')
        self.x.wait_until(lambda: not menus(), 'the menu to close', WAIT)

        # "AB" and a lead byte that takes the end of the text as its pair: drawn as "?" and
        # a box for the missing glyph, one cell each.
        subprocess.run([self.program.path('tavik-send'), b'say AB\x82'], env=t.env(), check=True, timeout=WAIT,
                       capture_output=True)
        self.wait_shown('Scriptor0')
        # The whole text written: "AB", then the last two cells.
        pixel = self.shot_when('lead-byte', lambda p: self.ink(p, *self.balloon_cells(0, 2)) > 10 and all(
            self.ink(p, *self.balloon_cells(cell, 1)) > 3 for cell in (2, 3)))
        self.assertGreater(self.ink(pixel, *self.balloon_cells(0, 2)), 10, 'the first two characters')
        self.assertGreater(self.ink(pixel, *self.balloon_cells(2, 1)), 3, 'a question mark')
        self.assertGreater(self.ink(pixel, *self.balloon_cells(3, 1)), 3, 'a box')
        self.assertEqual(self.ink(pixel, *self.balloon_cells(4, 4)), 0, 'and nothing more')
        self.assertEqual(t.quit(), 0)


if __name__ == '__main__':
    unittest.main()
