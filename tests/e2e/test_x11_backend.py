"""The x11 display backend on a real X server with a window manager (Xvfb + openbox),
driven through the Display interface by the probe program and checked from outside with
xwininfo, xprop, xdotool and screenshots."""

import os
import subprocess
import unittest

from xsession import DEBIAN_PYTHON, PROBE, WAIT, Probe, XSessionTest, has_x11


WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN = 0x200, 0x201, 0x202, 0x204
VK_TAB, VK_RETURN, VK_UP, VK_SPACE = 0x09, 0x0D, 0x26, 0x20
MOD_ALT, MOD_CONTROL, MOD_SHIFT = 1, 2, 4
HERE = os.path.dirname(os.path.abspath(__file__))


def cp932_hex(text):
    return text.encode('cp932').hex() or '-'


@unittest.skipUnless(has_x11(), 'the x11 backend is not built (TAVIK_X11=OFF)')
class X11BackendTest(XSessionTest):

    def setUp(self):
        self.probe = Probe(self.x)
        self.probe.expect('ready')

    def tearDown(self):
        self.probe.close()


    def test_display_contract(self):
        """The checks every display backend passes (the unit tests run them on null)."""
        run = subprocess.run([PROBE, '--contract'], env=self.x.env(), stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=WAIT)
        lines = run.stdout.splitlines()
        self.assertIn('contract done', lines, run.stdout)
        checks = [line for line in lines if line.startswith('contract ') and line != 'contract done']
        self.assertGreaterEqual(len(checks), 10, lines)
        self.assertEqual([line for line in checks if not line.endswith(' ok')], [])

    def test_tool_window_on_the_desktop(self):
        p = self.probe
        w = p.create('Texture0', 100, 200, 400, 400)
        self.assertEqual(self.x.search_classname('Texture0'), [w], 'WM_CLASS instance is the form name')
        self.assertEqual(p.ask('visible %d' % w, 'visible'), 'visible 0')
        p.ask('fill %d ff0000' % w)
        p.ask('show %d 0' % w)
        self.x.wait_until(lambda: self.x.map_state(w) == 'IsViewable', 'the window to map')
        self.assertEqual(p.ask('visible %d' % w, 'visible'), 'visible 1')
        self.wait_geometry(w, (100, 200, 400, 400))
        props = self.x.xprop(w, 'WM_CLASS', '_NET_WM_STATE', '_NET_FRAME_EXTENTS', 'WM_HINTS')
        for state in ('_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER', '_NET_WM_STATE_ABOVE'):
            self.assertIn(state, props)
        self.assertIn('"Texture0"', props)
        self.assertIn('_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0', props)
        self.assertIn('accepts input or input focus: False', props)
        # Framing the window is no move: the program keeps the place it gave.
        self.assertEqual(p.ask('rect %d' % w, 'rect'), 'rect 100 200 500 600')

        # An ordinary window placed over it and activated stays below it.
        logo = subprocess.Popen(['xlogo', '-geometry', '300x300+150+250'], env=self.x.env())
        try:
            other = self.x.wait_until(lambda: self.x.search_classname('xlogo'), 'xlogo')[0]
            self.x.xdotool('windowactivate', '--sync', other)
            self.assertNotEqual(self.x.active_window(), str(w))
            # Once the server has painted what the activation changed.
            pixel = self.shot_when('stacking', lambda p: p(300, 400) == (255, 0, 0))
            self.assertEqual(pixel(300, 400), (255, 0, 0), 'the tool window stays above')
        finally:
            logo.terminate()
            logo.wait()

        # Exact moves, and WM_WINDOWPOSCHANGING may change the position.
        p.ask('move %d 300 50' % w)
        self.wait_geometry(w, (300, 50, 400, 400))
        p.ask('pin %d 600' % w)
        p.ask('move %d 20 30' % w)
        self.wait_geometry(w, (20, 600, 400, 400))
        p.ask('pin %d -1' % w)
        p.ask('move %d 100 200' % w)  # back to where it was first shown
        self.wait_geometry(w, (100, 200, 400, 400))
        self.assertEqual(p.ask('rect %d' % w, 'rect'), 'rect 100 200 500 600')
        p.ask('hide %d' % w)
        self.x.wait_until(lambda: self.x.map_state(w) != 'IsViewable', 'the window to unmap')
        self.assertEqual(p.ask('visible %d' % w, 'visible'), 'visible 0')
        p.ask('move %d 0 0' % w)
        p.ask('show %d 0' % w)
        self.x.wait_until(lambda: self.x.map_state(w) == 'IsViewable', 'the window to map again')
        self.wait_geometry(w, (0, 0, 400, 400))
        self.assertEqual(p.ask('rect %d' % w, 'rect'), 'rect 0 0 400 400')

    def test_shape_opacity_and_pictures(self):
        p = self.probe
        w = p.create('Texture1', 0, 0, 400, 400)
        p.ask('fill %d 0000ff' % w)
        bands = int(p.ask('shapedisc %d 150' % w, 'bands').split()[1])
        p.ask('show %d 0' % w)
        self.x.wait_until(lambda: self.x.map_state(w) == 'IsViewable', 'the window to map')
        self.assertIn('Window shape extents:  301x301+50+50', self.x.run(['xwininfo', '-shape', '-id', str(w)]).stdout)
        served = int(p.ask('shaperects %d' % w, 'shaperects').split()[1])
        self.assertGreater(served, 0)
        self.assertLessEqual(served, bands * 2)
        # A balloon-sized change repaints; PresentAt paints over until the next Present.
        p.ask('rectfill %d 190 190 20 20 ffffff' % w)
        p.ask('overlay %d 120 120 30 30 00ff00' % w)
        cases = [((200, 200), (255, 255, 255)), ((135, 135), (0, 255, 0)), ((200, 300), (0, 0, 255)),
                 ((10, 10), (0, 0, 0)), ((395, 200), (0, 0, 0))]
        pixel = self.shot_when('shape', lambda p: all(p(x, y) == colour for (x, y), colour in cases))
        for (x, y), colour in cases:
            self.assertEqual(pixel(x, y), colour, 'pixel %d,%d' % (x, y))
        p.ask('fill %d 0000ff' % w)
        self.assertEqual(self.shot_when('present', lambda p: p(135, 135) == (0, 0, 255))(135, 135), (0, 0, 255),
                         'Present paints over PresentAt')

        # An empty shape hides everything while the window stays shown.
        p.ask('shape %d 0' % w)
        self.assertEqual(self.shot_when('empty', lambda p: p(200, 200) == (0, 0, 0))(200, 200), (0, 0, 0))
        self.assertEqual(p.ask('visible %d' % w, 'visible'), 'visible 1')
        # Rectangles that are not y-x banded still give their union.
        p.ask('shape %d 2 0 0 100 100 50 50 150 150' % w)
        self.assertIn('Window shape extents:  150x150+0+0', self.x.run(['xwininfo', '-shape', '-id', str(w)]).stdout)

        for alpha, value in ((128, 0xFFFFFFFF * 128 // 255), (255, 0xFFFFFFFF)):
            p.ask('opacity %d %d' % (w, alpha))
            self.x.wait_until(lambda: '= %d' % value in self.x.xprop(w, '_NET_WM_WINDOW_OPACITY')
                              or '= %d' % (value + 1) in self.x.xprop(w, '_NET_WM_WINDOW_OPACITY'),
                              'opacity %d' % alpha)

    def test_text_advances(self):
        cases = [  # face, code page 932 bytes, advance: half-width 6, full-width 12 in the balloon face
            (0, 'A'.encode(), 6), (0, 'Ab1'.encode(), 18), (0, 'あ'.encode('cp932'), 12),
            (0, 'ｱ'.encode('cp932'), 6), (0, '漢字'.encode('cp932'), 24), (0, '　'.encode('cp932'), 12),
            (0, b'A\x80', 12),  # an invalid byte is drawn as '?'
            (0, b'A\x82', 12),  # a lead byte cut off at the end likewise
            (1, 'iiii'.encode(), 12),  # the line-buffer face is proportional
        ]
        for face, data, advance in cases:
            answer = self.probe.ask('measure %d %s' % (face, data.hex()), 'advance')
            self.assertEqual(answer, 'advance %d' % advance, data)
        w = self.probe.create('Scriptor0', 0, 0, 200, 40)
        self.probe.ask('fill %d ffffff' % w)
        self.probe.ask('text %d 0 10 10 %s' % (w, cp932_hex('Hello, こんにちは')), 'advance 102')
        self.probe.ask('show %d 0' % w)
        self.x.wait_until(lambda: self.x.map_state(w) == 'IsViewable', 'the window to map')
        dark = lambda pixel: [x for x in range(10, 112) for y in range(10, 23) if sum(pixel(x, y)) < 300]
        # Painted, the window is white around the glyphs; before, the desktop shows.
        dark = dark(self.shot_when('text', lambda p: p(150, 5) == (255, 255, 255) and dark(p)))
        self.assertTrue(dark and min(dark) < 16 and max(dark) > 100, 'glyphs drawn across the advance')

    def test_drag_with_capture_and_hook_messages(self):
        p = self.probe
        w = p.create('Emotion0', 500, 300, 100, 100)
        p.ask('fill %d 00ff00' % w)
        p.ask('show %d 0' % w)
        self.wait_geometry(w, (500, 300, 100, 100))
        self.x.point_at(w, 10, 20)
        self.x.xdotool('mousedown', 1)
        p.expect('mouse Emotion0 201 1 10 20')
        for step in range(1, 11):
            self.x.xdotool('mousemove', '--sync', 510 + 30 * step, 320 + 20 * step)
        self.x.xdotool('mouseup', 1)
        p.expect('mouse Emotion0 202')
        self.wait_geometry(w, (800, 500, 100, 100))
        self.assertEqual(p.ask('rect %d' % w, 'rect'), 'rect 800 500 900 600')
        self.x.xdotool('click', 3)
        p.expect('mouse Emotion0 204 2 10 20')
        p.expect('mouse Emotion0 205 0 10 20')

        # Messages posted to another program's window arrive as _TAVIK_MESSAGE client messages.
        hook = Probe(self.x, '--hook')
        try:
            hook_id = int(hook.expect('hook').split()[1])
            self.assertEqual(p.ask('iswindow %d' % hook_id, 'iswindow'), 'iswindow 1')
            self.assertEqual(p.ask('post %d %d 1 %d' % (hook_id, WM_LBUTTONDOWN, (20 << 16) | 10), 'post'), 'post 1')
            hook.expect('client _TAVIK_MESSAGE 32 1 %d 1 %d' % (WM_LBUTTONDOWN, (20 << 16) | 10))
        finally:
            hook.close()
        self.x.wait_until(lambda: p.ask('iswindow %d' % hook_id, 'iswindow') == 'iswindow 0', 'the hook to go')
        self.assertEqual(p.ask('post %d 512 0 0' % hook_id, 'post'), 'post 0')
        self.assertEqual(p.ask('iswindow %d' % w, 'iswindow'), 'iswindow 1')
        p.ask('destroy %d' % w)
        self.assertEqual(p.ask('iswindow %d' % w, 'iswindow'), 'iswindow 0')

    def test_popup_menu_while_ticks_run(self):
        p = self.probe
        w = p.create('Texture0', 200, 200, 400, 400)
        p.ask('fill %d 808080' % w)
        p.ask('show %d 0' % w)
        self.x.wait_until(lambda: self.x.map_state(w) == 'IsViewable', 'the window to map')
        p.ask('ticks %d' % w)
        captions = '|'.join([cp932_hex('最初'), '-', cp932_hex('Second item'), cp932_hex('Third')])
        p.send('menu %d 300 300 %s' % (w, captions))
        p.expect('menu open')
        self.x.wait_until(lambda: [m for m in self.menu_window() if m != w], 'the menu to show')
        ticks = lambda: int(p.ask('tickcount', 'ticks').split()[1])
        before = ticks()
        self.x.wait_until(lambda: ticks() - before > 10, 'the 20 ms tick to keep running while the menu is open')
        self.x.wait_keyboard_grabbed('the menu to take the keys')
        self.shot('menu')
        # Third item: below the first, the separator and the second.
        self.x.xdotool('key', 'Down', 'Down', 'Down', 'Return')
        p.expect('menu closed')
        p.expect('command Texture0 3')

    def menu_window(self):
        out = self.x.run(['xdotool', 'search', '--onlyvisible', '--pid', str(self.probe.proc.pid)], check=False).stdout
        return [int(v) for v in out.split()]

    def test_edit_line_keys_and_hot_keys(self):
        p = self.probe
        w = p.create('Input', 300, 600, 400, 32, focus=1, edit=1)
        p.ask('fill %d 000000' % w)
        p.ask('editcolors %d 0 65280' % w)
        p.ask('show %d 1' % w)
        p.ask('focus %d' % w)
        self.x.wait_until(lambda: self.x.active_window() == str(w), 'the input window to take focus')
        self.assertEqual(p.ask('foreground', 'foreground'), 'foreground %d' % w)
        self.x.xdotool('type', '--delay', 30, 'say hi')
        p.expect('key Input %d 0' % ord('S'))
        self.x.xdotool('key', 'Tab')
        p.expect('key Input %d 0' % VK_TAB)
        self.x.xdotool('type', '--delay', 30, 'x')
        p.expect('key Input %d 0' % ord('X'))
        self.assertEqual(p.ask('edittext %d' % w, 'edittext'), 'edittext ' + cp932_hex('say hix'),
                         'Tab is swallowed and does not move the focus')
        self.x.xdotool('key', 'ctrl+d')
        p.expect('key Input %d 1' % ord('D'))
        self.x.xdotool('key', 'Return')
        p.expect('enter ' + cp932_hex('say hix'))
        self.assertEqual(p.ask('edittext %d' % w, 'edittext'), 'edittext -')

        # Code page 932 in and out of the edit line; text it cannot hold becomes '?'.
        p.ask('setedit %d %s' % (w, cp932_hex('こんにちは表示')))
        self.assertEqual(p.ask('edittext %d' % w, 'edittext'), 'edittext ' + cp932_hex('こんにちは表示'))
        p.ask('setedit %d %s' % (w, 'e0'))  # a lead byte without its trail byte
        self.assertEqual(p.ask('edittext %d' % w, 'edittext'), 'edittext ' + cp932_hex('?'))
        self.x.xdotool('key', 'End', 'x')
        p.expect('key Input %d 0' % ord('X'))
        self.assertEqual(p.ask('edittext %d' % w, 'edittext'), 'edittext ' + cp932_hex('?x'))
        self.shot('input')  # for a look at the line: nothing depends on it

        # Hot keys reach the window from anywhere, also with Num Lock on; typing is untouched.
        self.assertEqual(p.ask('hotkey %d 0 %d %d' % (w, MOD_ALT | MOD_CONTROL, VK_SPACE), 'hotkey'), 'hotkey 1')
        self.assertEqual(p.ask('hotkey %d 3 %d %d' % (w, MOD_CONTROL | MOD_SHIFT, VK_RETURN), 'hotkey'), 'hotkey 1')
        self.x.xdotool('key', 'ctrl+alt+space')
        p.expect('hotkey-msg Input 0')
        self.x.xdotool('key', 'Num_Lock', 'ctrl+shift+Return', 'Num_Lock')
        p.expect('hotkey-msg Input 3')
        self.x.xdotool('key', 'y')
        p.expect('key Input %d 0' % ord('Y'))
        # Another program cannot take a key we hold.
        other = Probe(self.x)
        try:
            other.expect('ready')
            o = other.create('Input', 0, 0, 400, 32, focus=1, edit=1)
            self.assertEqual(other.ask('hotkey %d 0 %d %d' % (o, MOD_ALT | MOD_CONTROL, VK_SPACE), 'hotkey'), 'hotkey 0')
        finally:
            other.close()
        p.ask('unhotkey %d 0' % w)
        self.x.xdotool('key', 'ctrl+alt+space')
        self.x.xdotool('key', 'ctrl+shift+Return')
        p.expect('hotkey-msg Input 3')
        self.assertFalse([line for line in p.seen if line == 'hotkey-msg Input 0'])

    def test_quit_releases_a_waiting_sender(self):
        p = self.probe
        w = p.create('Console', 0, 0, 400, 400)
        p.ask('ticks %d' % w)
        self.x.wait_until(lambda: int(p.ask('tickcount', 'ticks').split()[1]) > 5, 'ticks')
        p.send('quit 7')
        p.expect('exit 7')
        self.assertEqual(p.proc.wait(WAIT), 7)

    def test_work_area_and_cursor(self):
        self.assertEqual(self.probe.ask('workarea', 'workarea'), 'workarea 0 0 1920 1080')
        self.x.xdotool('mousemove', '--sync', 123, 456)
        self.assertEqual(self.probe.ask('cursor', 'cursor'), 'cursor 123 456')



@unittest.skipUnless(has_x11(), 'the x11 backend is not built (TAVIK_X11=OFF)')
class LateFrameTest(XSessionTest):
    """Under a window manager that frames a window at the screen's corner and places the
    frame a moment later (late_frame_wm.py in place of openbox)."""

    def setUp(self):
        self.x.wm.terminate()
        self.x.wm.wait(WAIT)
        self.x.wm = subprocess.Popen([DEBIAN_PYTHON, os.path.join(HERE, 'late_frame_wm.py')],
                                     env=self.x.env(), stdout=subprocess.PIPE, text=True)
        self.assertEqual(self.x.wm.stdout.readline().strip(), 'ready')
        self.probe = Probe(self.x)
        self.probe.expect('ready')

    def tearDown(self):
        self.probe.close()

    def test_framing_is_no_move(self):
        """The frame's corner, seen while the window is being framed, is not taken for a
        place the window was moved to: neither reported nor corrected to by its procedure."""
        p = self.probe
        w = p.create('Texture0', 100, 700, 300, 200)
        p.ask('pin %d 700' % w)  # the procedure keeps the window's top at 700
        p.ask('show %d 0' % w)
        self.wait_geometry(w, (100, 700, 300, 200))
        self.assertEqual(p.ask('rect %d' % w, 'rect'), 'rect 100 700 400 900')
        p.ask('move %d 300 50' % w)  # a move of ours afterwards goes through the frame
        self.wait_geometry(w, (300, 700, 300, 200))
        self.assertEqual(p.ask('rect %d' % w, 'rect'), 'rect 300 700 600 900')


if __name__ == '__main__':
    unittest.main()
