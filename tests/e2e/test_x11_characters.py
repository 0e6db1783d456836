"""The characters on a real desktop: the installed program under Xvfb and openbox, driven
through tavik-send and xdotool, looked at through xwininfo and screenshots."""

import os
import re
import shutil
import time
import unittest

from sstp_peer import exchange, free_port
from tavik_env import ProgramDir
from test_default_art import read_png
from xsession import HEIGHT, SOURCE, WAIT, WIDTH, Desktop, XSessionTest, has_x11

MAGENTA = (255, 0, 255)

# Home places relative to the work area's right (R) and bottom (B) edges.
HOME = {'Texture1': (360, 185), 'Scriptor0': (540, 370), 'Scriptor1': (660, 150)}

MENU = '''registerguimenu "Two things" "sv_scriptorautohidetime 1500 ; home"
registerguimenu -
registerguimenu "Greet" "say 'Hello'"
'''


def pinkish(p):
    return p[0] > 160 and p[2] > 160 and p[1] < 150


@unittest.skipUnless(has_x11(), 'tavik is not installed with the x11 backend')
class CharactersOnTheDesktop(XSessionTest):
    shots_prefix = 'tavik-characters-'

    def setUp(self):
        self.program = ProgramDir()
        self.program.write('autoexec.txt', MENU)
        shutil.copytree(os.path.join(SOURCE, 'tests', 'data', 'textureset', 'resource'), self.program.path('resource'),
                        dirs_exist_ok=True)
        self.tavik = Desktop(self.x, self.program)
        self.addCleanup(self.stop_tavik)  # also when the rest of setUp fails
        self.tavik.start()
        self.windows = {}
        for name in ('Texture0', 'Texture1', 'Scriptor0', 'Scriptor1', 'Emotion0', 'Emotion1', 'Console', 'Input'):
            found = self.x.wait_until(lambda: self.x.search_classname(name), 'the %s window' % name, WAIT)
            self.assertEqual(len(found), 1, name)
            self.windows[name] = found[0]
        self.x.wait_until(lambda: self.mapped('Texture0') and self.mapped('Texture1'), 'the characters to show', WAIT)
        area = re.search(r'= (\d+), (\d+), (\d+), (\d+)', self.x.xprop_root().split('_NET_WORKAREA')[1])
        left, top, width, height = (int(v) for v in area.groups())
        self.right, self.top, self.bottom = left + width, top, top + height

    def stop_tavik(self):
        try:
            if self.tavik.proc and self.tavik.proc.poll() is None:
                self.tavik.quit()
        finally:
            self.tavik.kill()
            self.program.cleanup()

    # ---- driving and looking ----
    def send(self, command):
        return self.tavik.send(command, check=True)

    def log(self):
        return self.tavik.log()

    def wait_log(self, wanted, start=0):
        """Index of the first log line equal to `wanted` at or after `start`."""
        return self.tavik.wait_log(wanted, start)

    def geometry(self, name):
        return self.x.geometry(self.windows[name])

    def at(self, name):
        return self.geometry(name)[:2]

    def mapped(self, name):
        return self.x.map_state(self.windows[name]) == 'IsViewable'

    def shape(self, name):
        """The window's shape extents: x, y, width, height in window coordinates."""
        out = self.x.run(['xwininfo', '-shape', '-id', str(self.windows[name])]).stdout
        found = re.search(r'Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', out)
        if not found:  # not shaped: the whole window
            return (0, 0) + self.geometry(name)[2:]
        w, h, x, y = (int(v) for v in found.groups())
        return x, y, w, h

    def wait_at(self, name, place):
        self.x.wait_until(lambda: self.at(name) == place, '%s at %r (now %r)' % (name, place, self.at(name)), WAIT)

    def wait_shown(self, name, state=True):
        self.x.wait_until(lambda: self.mapped(name) == state, '%s to %s' % (name, 'map' if state else 'unmap'), WAIT)
        return time.monotonic()

    def ink(self, pixel, left, top, right, bottom):
        """How many pixels of a rectangle are darker than the balloon's white."""
        return sum(1 for y in range(top, bottom) for x in range(left, right) if sum(pixel(x, y)) < 3 * 160)

    def picture_bottom(self, name):
        x, y, w, h = self.geometry(name)
        sx, sy, sw, sh = self.shape(name)
        return y + sy + sh

    # ---- what the user sees ----
    def test_characters_stand_shaped_unframed_and_unfocused_at_start(self):
        x0, y0, w0, h0 = self.geometry('Texture0')
        self.assertEqual(x0, self.right - 280)
        self.assertEqual((w0, h0), (400, 400))
        self.assertEqual(self.picture_bottom('Texture0'), self.bottom, 'the picture rests on the work-area bottom')
        self.assertEqual(self.at('Texture1'), (self.right - 360, self.bottom - 185))
        for name in ('Texture0', 'Texture1'):
            props = self.x.xprop(self.windows[name], '_NET_FRAME_EXTENTS', 'WM_HINTS', '_NET_WM_STATE')
            self.assertIn('_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0', props, name)
            self.assertIn('_NET_WM_STATE_ABOVE', props, name)
            self.assertLess(self.shape(name)[2] * self.shape(name)[3], 400 * 400, '%s is shaped' % name)
        active = self.x.active_window()
        self.assertNotIn(active, [str(self.windows[n]) for n in ('Texture0', 'Texture1', 'Scriptor0', 'Scriptor1')])

        # The body painted: it differs from the desktop beside it.
        pixel = self.shot_when('start', lambda p: p(x0 + 100, self.bottom - 100) != p(x0 - 5, y0 + 1))
        self.assertFalse([(x, y) for y in range(HEIGHT) for x in range(0, WIDTH, 2) if pixel(x, y) == MAGENTA],
                         'no magenta anywhere on the screen')
        sx, sy, sw, sh = self.shape('Texture0')
        inside = [pixel(x, y) for y in range(y0 + sy, y0 + sy + sh) for x in range(x0 + sx, x0 + sx + sw)]
        self.assertFalse([p for p in inside if pinkish(p)], 'no pink fringe around the character')
        self.assertEqual(pixel(x0 + 1, y0 + 1), pixel(x0 - 5, y0 + 1), 'the desktop shows through the unshaped part')
        self.assertNotEqual(pixel(x0 + 100, self.bottom - 100), pixel(x0 - 5, y0 + 1), 'the body is drawn')

    def test_say_writes_the_balloons_and_places_the_emotion(self):
        start = time.monotonic()
        pause = 5  # seconds of <w> after the first word: time to look at the half-written balloon
        self.send("say '<t,smile>Hello<w,%d> there.<n>Second line<e,joy><c,1><t,smile>Hi!'" % (pause * 1000))
        self.wait_shown('Scriptor0')
        self.assertEqual(self.at('Scriptor0'), (self.right - 540, self.bottom - 370))

        # During the wait only the first word is written: one character per tick, not all at once.
        pixel = self.wait_written(self.balloon_line(0, 0, 30), 'the first word')
        self.assertEqual(self.ink(pixel, *self.balloon_line(0, 36, 300)), 0, 'the rest is not written yet')
        self.assertEqual(self.ink(pixel, *self.balloon_line(1, 0, 300)), 0)
        self.assertFalse(self.mapped('Scriptor1'))

        emotion_seen = self.wait_shown('Emotion0')
        x0, y0 = self.at('Texture0')
        self.assertEqual(self.at('Emotion0'), (x0 + 146, y0 + 12), 'the overlay sits at its offset from the body')
        kit_seen = self.wait_shown('Scriptor1')
        self.assertEqual(self.at('Scriptor1'), (self.right - 660, self.bottom - 150))
        pixel = self.wait_written(self.balloon_line(1, 0, 60), 'the second line')
        self.assertGreater(self.ink(pixel, *self.balloon_line(0, 36, 60)), 10, 'the first line is complete')

        gone = self.wait_shown('Emotion0', False)
        self.assertGreaterEqual(gone - start, pause + 2, 'shown after the wait, for two seconds')
        self.assertLess(gone - emotion_seen, 2 + WAIT / 3)

        last_shown = kit_seen
        while self.mapped('Scriptor0') or self.mapped('Scriptor1'):
            last_shown = time.monotonic()
            self.assertLess(last_shown - kit_seen, 8 + WAIT, 'the balloons never hid')
            time.sleep(0.1)  # between looks: the time the balloons hide is measured
        self.assertGreaterEqual(time.monotonic() - start, pause + 8, 'hidden 8 s after the end of the script')
        self.assertGreater(last_shown - kit_seen, 6, 'the balloons stayed for about 8 s')
        self.assertTrue(self.mapped('Texture0') and self.mapped('Texture1'), 'the characters stay')

    def test_a_script_from_the_network_is_written_whole(self):
        port = free_port()
        self.send('sv_sstpserverport %d' % port)
        self.send('restart')
        answer = exchange(port, b'SEND SSTP/2.0\r\nSender: A\r\nScript: a bbbb\r\n\r\n')[0]
        self.assertEqual(answer, b'SSTP/2.0 200 OK\r\n\r\n')
        self.wait_log(' -> Ghost Leader : A')
        self.wait_shown('Scriptor0')
        # The say command alone would play the first word only.
        self.wait_written(self.balloon_line(0, 12, 36), 'the word after the blank')

    def wait_written(self, rectangle, what):
        """A screenshot taken once text shows in the rectangle."""
        def look():
            pixel = self.shot('balloon')
            return self.ink(pixel, *rectangle) > 10 and pixel
        return self.x.wait_until(look, what, WAIT)

    def balloon_line(self, line, left, right):
        """Screen rectangle of a part of a text line of balloon 0 (text starts at 10, 10)."""
        x, y = self.at('Scriptor0')
        top = y + 10 + 13 * line
        return x + 10 + left, top, x + 10 + right, top + 13

    def test_menu_on_the_character_runs_its_entries(self):
        self.choose_from_menu(first=True)
        echo = self.wait_log('sv_scriptorautohidetime 1500')
        self.assertEqual(self.wait_log('home', echo), echo + 2)
        self.assertEqual(self.log()[echo + 1], " -> sv_scriptorautohidetime set '1500'")

        self.choose_from_menu(first=False)
        self.wait_log('say Hello', echo)  # the menu's text lost its quotes when it was registered
        shown = self.wait_shown('Scriptor0')
        hidden = self.wait_shown('Scriptor0', False)
        self.assertLess(hidden - shown, 1.5 + WAIT / 3, 'the shorter auto-hide time applies')
        self.assertEqual(self.send('sv_scriptorautohidetime'), '1500')

    def choose_from_menu(self, first):
        """Right-clicks the character and clicks the menu's first or last entry."""
        self.click_menu(self.open_menu(), first)

    def menus(self):
        ours = set(self.windows.values())
        out = self.x.run(['xdotool', 'search', '--onlyvisible', '--pid', str(self.tavik.proc.pid)],
                         check=False).stdout
        return [int(w) for w in out.split() if int(w) not in ours]

    def open_menu(self):
        """Right-clicks the character; returns the popup menu's window."""
        x, y = self.at('Texture0')
        self.x.point_at_screen(self.windows['Texture0'], x + 100, self.bottom - 100)
        self.x.xdotool('click', 3)
        return self.x.wait_until(self.menus, 'the popup menu', WAIT)[0]

    def click_menu(self, window, first):
        mx, my, mw, mh = self.x.geometry(window)
        self.x.point_at_screen(window, mx + mw // 2, my + 10 if first else my + mh - 10)
        self.x.xdotool('click', 1)
        self.x.wait_until(lambda: window not in self.menus(), 'the menu to close', WAIT)

    def test_start_at_login_from_the_menu_with_its_check_mark(self):
        entry = os.path.join(self.tavik.env()['XDG_CONFIG_HOME'], 'autostart', 'tavik.desktop')
        self.send('unregisterguimenu')
        self.send('registerguimenu "Start at login" "startatlogin" sc_startatlogin')
        self.send('registerguimenu "Greet" "say \'Hello\'"')
        boxes = []
        for there in (True, False):
            window = self.open_menu()
            mx, my, mw, mh = self.x.geometry(window)
            pixel = self.shot('menu-%s' % there)
            # The first entry's left end, where a check mark shows.
            boxes.append([pixel(x, y) for x in range(mx, mx + 30) for y in range(my, my + mh // 2)])
            self.click_menu(window, first=True)
            self.x.wait_until(lambda: os.path.exists(entry) == there, 'the autostart entry %s' % there, WAIT)
        self.assertNotEqual(boxes[0], boxes[1], 'the check mark shows the state')
        self.assertEqual(self.send('sc_startatlogin'), '0')

    def test_drag_moves_the_character_sideways_and_home_puts_everything_back(self):
        x0, y0 = self.at('Texture0')
        self.x.point_at_screen(self.windows['Texture0'], x0 + 100, self.bottom - 100)
        self.x.xdotool('mousedown', 1)
        for step in range(1, 11):
            self.x.xdotool('mousemove', '--sync', x0 + 100 - 60 * step, self.bottom - 100 - 30 * step)
        self.x.xdotool('mouseup', 1)
        self.wait_at('Texture0', (x0 - 600, y0))

        self.send('showform 1 0')
        self.send('showform 1 1')
        self.wait_shown('Scriptor0')
        self.wait_shown('Scriptor1')
        # (The input line takes the mouse for its text: it is not dragged.)
        places = {'Texture1': (30, 40), 'Scriptor0': (50, 60), 'Scriptor1': (70, 80), 'Console': (90, 100)}
        for name, place in places.items():
            self.drag(name, place)
        self.send('home')
        self.wait_at('Texture0', (self.right - 280, y0))
        for name, (dx, dy) in HOME.items():
            self.wait_at(name, (self.right - dx, self.bottom - dy))
        self.wait_at('Console', (self.right - 416, self.top + 16))
        self.wait_at('Input', (self.right - 416, self.top + 416))

    def drag(self, name, place):
        x, y = self.at(name)
        sx, sy, sw, sh = self.shape(name)
        grab = (x + sx + sw // 2, y + sy + sh // 2)
        self.x.drag(self.windows[name], grab, (grab[0] + place[0] - x, grab[1] + place[1] - y))
        self.wait_at(name, place)

    def test_changetextureset_swaps_the_pictures_or_changes_nothing(self):
        robot = read_png(os.path.join(SOURCE, 'tests', 'data', 'textureset', 'resource', 'texture', 'alt', 'robot.png'))
        x0, y0 = self.at('Texture0')
        before = self.shape('Texture0')
        self.send('changetextureset alt alt alt')
        end = self.wait_log('Texture Set "alt" Copyright (c) tavik tests. All Rights Reserved.')
        lines = self.log()
        self.assertEqual(lines[end - 2:end], ['Scriptor Texture Set "alt" Copyright (c) tavik tests. All Rights Reserved.',
                                              'Emotion Texture Set "alt" Copyright (c) tavik tests. All Rights Reserved.'])
        self.x.wait_until(lambda: self.shape('Texture0')[2:] == (robot[0], robot[1]), 'the new picture', WAIT)
        self.assertEqual(self.picture_bottom('Texture0'), self.bottom, 'the new picture rests on the bottom too')
        self.assertEqual(self.at('Texture0')[0], x0)
        x0, y0 = self.at('Texture0')
        middle = (x0 + robot[0] // 2, y0 + robot[1] // 2), robot[2][robot[1] // 2][robot[0] // 2]
        pixel = self.shot_when('alt', lambda p: p(*middle[0]) == middle[1])
        self.assertEqual(pixel(*middle[0]), middle[1])
        self.assertEqual(self.send('sc_currenttexturealias texture 0'), 'plain')

        changed = self.shape('Texture0')
        self.assertNotEqual(changed, before)
        count = len(self.log())
        self.send('changetextureset nope')
        self.wait_log(" -> Directory 'nope' is not exists.", count)
        self.assertEqual(self.send('sv_texturename'), 'alt')
        self.assertEqual(self.shape('Texture0'), changed)
        self.assertEqual(self.at('Texture0'), (x0, y0))


if __name__ == '__main__':
    unittest.main()
