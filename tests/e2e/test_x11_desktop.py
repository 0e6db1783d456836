"""The installed program on a desktop (Xvfb + openbox), used as a person would: its console
windows looked at through xwininfo, xprop and screenshots, commands typed with xdotool,
windows dragged with the mouse, textures made by ImageMagick, another client's window
registered as a hook window."""

import signal
import subprocess
import time
import unittest

from tavik_env import ProgramDir
from xsession import HEIGHT, PROBE, WAIT, WIDTH, Desktop, Probe, XSessionTest, has_x11, read_rgba, reserve

WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN = 0x200, 0x201, 0x202, 0x204
MAGENTA = (255, 0, 255)


def over_black(pixel):
    """A texture pixel as the program stores it: the colour blended over black by its alpha."""
    r, g, b, a = pixel
    blend = lambda c: (lambda w: (w + w // 256) // 256)(c * a + 128)
    return (r, g, b) if a == 255 else tuple(blend(c) for c in (r, g, b))


@unittest.skipUnless(has_x11(), 'tavik is built without the x11 backend')
class DesktopTest(XSessionTest):
    shots_prefix = 'tavik-desktop-'

    def setUp(self):
        self.program = ProgramDir()
        self.tavik = Desktop(self.x, self.program)
        self.addCleanup(self.program.cleanup)
        self.addCleanup(self.tavik.kill)

    def active_window(self):
        return self.x.active_window()

    def point_at(self, window, x, y):
        self.x.point_at(window, x, y)

    def frame(self, window):
        return self.x.frame(window)

    def shape(self, window):
        """The set of window pixels inside the window's bounding shape, as the X server has it."""
        out = self.x.run([PROBE, '--shape', str(window)]).stdout
        rects = [tuple(int(v) for v in line.split()) for line in out.splitlines()]
        inside = set()
        for x0, y0, w, h in rects:
            inside.update((x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w))
        return rects, inside

    # ---- the console on the desktop ----

    def test_console_windows_on_the_desktop(self):
        # A panel makes the work area smaller than the screen: the console keeps to the
        # work area, not to the screen.
        self.addCleanup(reserve(self.x, 40, 100).close)
        t = self.tavik.start()
        right, top = 1920 - 100, 40
        self.wait_geometry(t.console, (right - 416, top + 16, 400, 400))
        self.wait_geometry(t.input, (right - 416, top + 416, 400, 32))
        self.x.wait_until(lambda: self.active_window() == str(t.input), 'the input window to be active')
        self.assertEqual(self.x.xdotool('getwindowfocus').strip(), str(t.input), 'keyboard focus in the input line')
        for window in (t.console, t.input):
            props = self.x.xprop(window, '_NET_WM_STATE', '_NET_FRAME_EXTENTS', 'WM_CLASS')
            for state in ('_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER', '_NET_WM_STATE_ABOVE'):
                self.assertIn(state, props, window)
            self.assertIn('_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0', props, 'no frame')
        # No frame: the window manager did not reparent them into a larger frame window.
        for window, size in ((t.console, (400, 400)), (t.input, (400, 32))):
            self.assertEqual(self.x.geometry(self.frame(window))[2:], size, 'the frame is no larger than the window')

        # The log in green on black; an ordinary window activated over it stays below.
        logo = subprocess.Popen(['xlogo', '-geometry', '500x300+%d+%d' % (right - 500, top + 50)], env=self.x.env())
        self.addCleanup(lambda: (logo.terminate(), logo.wait()))
        other = self.x.wait_until(lambda: self.x.search_classname('xlogo'), 'xlogo')[0]
        self.wait_mapped(other)
        self.x.xdotool('windowactivate', '--sync', other)
        self.x.wait_until(lambda: self.active_window() == str(other), 'xlogo to be active')
        cx, cy = right - 416, top + 16
        # What xlogo's activation exposed is painted again: the console's text, xlogo beside it.
        def painted(p):
            return (any(p(x, y) == (255, 255, 255) for y in range(top + 60, top + 340) for x in range(right - 490, right - 420))
                    and any(p(x, y) == (0, 255, 0) for y in range(cy, cy + 40) for x in range(cx, cx + 400)))
        pixel = self.shot_when('console', painted)
        colours = {pixel(x, y) for y in range(cy, cy + 400) for x in range(cx, cx + 400)}
        self.assertIn((0, 0, 0), colours)
        self.assertIn((0, 255, 0), colours, 'full green text')
        self.assertEqual({c for c in colours if c[0] or c[2]}, set(), 'only shades of green on black')
        text_rows = [y for y in range(cy, cy + 400) if any(pixel(x, y) != (0, 0, 0) for x in range(cx, cx + 400))]
        self.assertGreater(len(text_rows), 100, 'many lines of log text')
        self.assertIn(min(text_rows) - cy, range(8, 14), 'the first line at the top (y = 10)')
        # The part of xlogo beside the console shows (its white background), the part under
        # it does not (checked above: no colour but green).
        beside = {pixel(x, y) for y in range(top + 60, top + 340) for x in range(right - 490, right - 420)}
        self.assertIn((255, 255, 255), beside, 'xlogo is on the screen beside the console')

        # After more lines than the window holds, it shows exactly the last 27, 14 px apart.
        for _ in range(20):
            t.send('sc_version')
        t.wait_log(" -> sc_version is '8'", len(t.log()) - 1)

        def line_tops(pixel):
            inked = [any(pixel(x, y) != (0, 0, 0) for x in range(cx, cx + 400)) for y in range(cy, cy + 400)]
            return [y for y in range(1, 400) if inked[y] and not inked[y - 1]]
        bands = line_tops(self.shot_when('console-full', lambda p: len(line_tops(p)) == 27))
        self.assertEqual(len(bands), 27, 'text lines shown')
        self.assertEqual({b - a for a, b in zip(bands, bands[1:])}, {14}, 'one line every 14 pixels')
        self.assertEqual(self.tavik.quit(), 0)

    def test_headless_on_the_desktop(self):
        # --headless: no windows although the display is there; the log on standard output,
        # commands from standard input.
        tavik = self.program.start(display=self.x.display, args=['--headless'])
        self.addCleanup(tavik.kill)
        tavik.started()
        answer = " -> sc_version is '8'"
        self.assertEqual(tavik.run('sc_version', answer)[-1], answer.encode())
        for name in ('Console', 'Input', 'Texture0'):
            self.assertEqual(self.x.search_classname(name), [], name)
        self.assertEqual(tavik.quit(), 0)

    def test_a_second_start_shows_the_running_one(self):
        # Places kept from a larger screen, off every monitor of this one: the windows come
        # into view as they are shown.
        for name in ('Texture0', 'Console'):
            self.program.write('profile/%s.txt' % name, b'left,%d\r\ntop,%d\r\n' % (WIDTH + 600, HEIGHT + 300))
        t = self.tavik.start()
        body = t.window('Texture0')
        def in_view(window):
            x, y, w, h = self.x.geometry(window)
            return x < WIDTH and y < HEIGHT and x + w > 0 and y + h > 0
        for window in (body, t.console):
            self.x.wait_until(lambda: in_view(window), 'the window to come into view')
        t.send('minimize', check=True)
        t.send('hide', check=True)
        for window in (body, t.console, t.input):
            self.wait_mapped(window, False)

        def second(*args):
            return subprocess.run([self.program.path('tavik'), *args], env=t.env(), cwd=self.program.root,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)
        # As from the menu: the running one restores its characters, shows its console, and
        # the second ends with 0.
        run = second()
        self.assertEqual((run.returncode, run.stderr), (0, b''))
        for window in (body, t.console, t.input):
            self.wait_mapped(window)
        self.x.wait_until(lambda: self.active_window() == str(t.input), 'the input window to be active')
        self.assertIn(" -> tavik was started again: restoring the characters and showing the console.", t.log())

        # Headless, or when the running one does not answer within a second: the message and 1.
        refused = (1, b'tavik: another tavik is running for this user\n')
        run = second('--headless')
        self.assertEqual((run.returncode, run.stderr), refused)
        t.proc.send_signal(signal.SIGSTOP)
        try:
            run = second()
        finally:
            t.proc.send_signal(signal.SIGCONT)
        self.assertEqual((run.returncode, run.stderr), refused)
        self.assertEqual(self.tavik.quit(), 0)

    def test_typing_history_completion_and_hot_keys(self):
        t = self.tavik.start()
        self.x.wait_until(lambda: self.x.xdotool('getwindowfocus').strip() == str(t.input), 'the input focus')

        def enter(keys_before_return, typed=''):
            start = len(t.log())
            if typed:
                self.x.xdotool('type', '--delay', 20, typed)
            if keys_before_return:
                self.x.xdotool('key', '--delay', 40, *keys_before_return)
            self.x.xdotool('key', 'Return')
            return start

        start = enter([], 'sc_version')
        echo = t.wait_log('sc_version', start)
        self.assertEqual(t.wait_log(" -> sc_version is '8'", echo), echo + 1)
        enter([], 'sv_saypointer')
        t.wait_log(' -> sv_saypointer is \'%s\'' % t.send('sv_saypointer'))

        # Up recalls the newest line, Up again the one before (each line run is newest
        # next); Down goes back; with text typed, the newest line that begins with it, and
        # the typed text when none does.
        cases = [('', ['Up', 'Up'], 'sc_version'),  # history: sv_saypointer, sc_version
                 ('', ['Up', 'Up'], 'sv_saypointer'),  # sc_version, sv_saypointer, ...
                 ('', ['Up', 'Up', 'Down'], 'sv_saypointer'),  # sv_saypointer, sc_version, ...
                 ('sc_', ['Up'], 'sc_version'),
                 ('sv_', ['Up'], 'sv_saypointer'),
                 ('zz', ['Up'], 'zz')]
        for typed, keys, ran in cases:
            with self.subTest(typed=typed, keys=keys):
                t.wait_log(ran, enter(keys, typed))

        # Tab cycles the completions that begin with the typed text, in list order, then
        # gives the typed text back.
        completions = ['sv_saypointer', 'sv_scriptorautohidetime', 'sv_sstpsender', 'sv_sstpserverport',
                       'sv_sstpserverquiet', 'sv_s']
        for tabs, shown in enumerate(completions, 1):
            with self.subTest(tabs=tabs):
                t.wait_log(shown, enter(['Tab'] * tabs, 'sv_s'))

        # Japanese text typed into the line reaches the command interpreter as code page 932;
        # the line shows the typing in the console's font colour on its back colour.
        self.x.bind_keys('こんにちは')
        self.x.xdotool('type', '--delay', 60, 'A こんにちは')
        ix, iy = self.x.geometry(t.input)[:2]
        pixel = self.shot_when('input-line', lambda p: any(
            p(x, y)[1] > 200 and not p(x, y)[0] and not p(x, y)[2] for y in range(iy, iy + 32) for x in range(ix, ix + 400)))
        start = enter([])
        lines = self.x.wait_until(lambda: t.log()[start:], 'the line to run')
        self.assertEqual(lines[0], 'A こんにちは')
        colours = {pixel(x, y) for y in range(iy, iy + 32) for x in range(ix, ix + 400)}
        self.assertIn((0, 0, 0), colours)
        self.assertTrue({c for c in colours if c[1] > 200 and not c[0] and not c[2]}, 'green text')
        self.assertEqual({c for c in colours if c[0] or c[2]} - {(255, 255, 255)}, set(),
                         'only green on black, besides the (white) caret')

        # Ctrl+Alt+Space hides both windows; again, shows both with the input line focused.
        self.x.xdotool('key', 'ctrl+alt+space')
        self.wait_mapped(t.console, False)
        self.wait_mapped(t.input, False)
        self.x.xdotool('key', 'ctrl+alt+space')
        self.wait_mapped(t.console)
        self.wait_mapped(t.input)
        self.x.wait_until(lambda: self.x.xdotool('getwindowfocus').strip() == str(t.input), 'the focus back')
        t.wait_log('timeleft', enter([], 'timeleft'))

        # Ctrl+D runs exit, echoed, and the program ends normally.
        start = len(t.log())
        self.x.xdotool('key', 'ctrl+d')
        t.wait_log('exit', start)
        self.assertEqual(t.proc.wait(WAIT), 0)

    # ---- textures, shapes and opacity ----

    def test_textures_from_imagemagick_shape_the_form(self):
        # No texture set of our own: nothing else switches texture form 0 while we look.
        self.program.write('resource/texture/default/autoexec.txt', '')
        self.program.write('profile/Texture0.txt', 'left,100\r\ntop,100\r\n')
        pictures = {
            # an RGB picture with soft edges on magenta
            'rgb.png': ['-size', '120x90', 'xc:magenta', '-fill', '#3060c0', '-draw', 'circle 60,45 60,8',
                        '-fill', '#e0e020', '-draw', 'rectangle 4,4 30,20', 'PNG24:'],
            # transparent (black, inside), half transparent (darkened), opaque magenta (outside)
            'rgba.png': ['-size', '60x40', 'xc:none', '-fill', 'magenta', '-draw', 'rectangle 0,0 19,39',
                         '-fill', '#c8643280', '-draw', 'rectangle 40,0 59,39', '-fill', '#ffffff',
                         '-draw', 'rectangle 25,5 30,35', 'PNG32:'],
            # a palette picture and a 16-bit one, both with holes
            'palette.png': ['-size', '50x50', 'xc:magenta', '-fill', 'red', '-draw', 'rectangle 10,10 39,39',
                            '-fill', 'magenta', '-draw', 'rectangle 20,20 29,29', 'PNG8:'],
            'deep.png': ['-size', '40x30', 'xc:magenta', '-fill', '#204080', '-draw', 'polygon 0,29 20,0 39,29',
                         '-depth', '16', 'PNG48:'],
            'gray.png': ['-size', '30x20', 'gradient:white-black', '-colorspace', 'Gray', 'PNG8:'],
        }
        for name, argv in pictures.items():
            subprocess.run(['convert'] + argv[:-1] + [argv[-1] + self.program.path(name)], check=True)
        self.program.write('notapng.png', b'GIF89a not a PNG at all\n')
        with open(self.program.path('rgb.png'), 'rb') as f:
            self.program.write('cut.png', f.read()[:300])
        t = self.tavik.start()
        form = t.window('Texture0')

        failures = [('notapng.png', 100), ('cut.png', 101), ('missing.png', 102)]
        for slot, name in enumerate(pictures, 110):
            start = len(t.log())
            self.assertEqual(t.send('loadtexture %d %s' % (slot, name)), '0')
            t.wait_log(' -> %s as ID %d -> Success' % (name, slot), start)
        for name, slot in failures:
            start = len(t.log())
            t.send('loadtexture %d %s' % (slot, name))
            t.wait_log(' -> %s as ID %d -> Failure' % (name, slot), start)

        for slot, name in enumerate(pictures, 110):
            with self.subTest(picture=name):
                width, height, rgba = read_rgba(self.x, self.program.path(name))
                stored = [over_black(p) for p in rgba]
                expected = {(i % width, i // width) for i, p in enumerate(stored) if p != MAGENTA}
                t.send('registertexturealias 0 0 pic%d %d' % (slot, slot))
                t.send('settexture 0 0 pic%d' % slot)
                self.x.wait_until(lambda: self.shape(form)[1] == expected, 'the shape of ' + name)
                rects, _ = self.shape(form)
                rows = len({y for _, y in expected})
                self.assertLessEqual(len(rects), max(rows, 1) * 4, 'runs merged into bands')
                left, top = self.x.geometry(form)[:2]

                def wrong(pixel):
                    return [(x, y) for y in range(height) for x in range(width)
                            if pixel(left + x, top + y) != (stored[y * width + x] if (x, y) in expected else (0, 0, 0))]
                pixel = self.shot_when('texture-' + name, lambda p: not wrong(p))
                self.assertEqual(wrong(pixel)[:10], [], 'screen pixels differ from the picture')

        # Opacity: the console pair, then the character forms, as _NET_WM_WINDOW_OPACITY.
        def opacity(window):
            out = self.x.xprop(window, '_NET_WM_WINDOW_OPACITY')
            return int(out.split('=')[1]) if '=' in out else None
        windows = {'console': (t.console, t.input), 'texture': (form, t.window('Texture1'))}
        for target, alpha in (('console', 128), ('texture', 200), ('console', 255)):
            t.send('setguiattribute %s alpha %d' % (target, alpha))
            value = 0xFFFFFFFF * alpha // 255
            for window in windows[target]:
                self.x.wait_until(lambda: opacity(window) in (value, value + 1) or (alpha == 255 and opacity(window) is None),
                                  '%s opacity %d (now %r)' % (target, alpha, opacity(window)))
            self.assertEqual(t.send('sc_gui_%salpha' % target).strip("'"), str(alpha))
        self.assertEqual(self.tavik.quit(), 0)

    # ---- dragging and profiles ----

    def test_dragged_windows_stay_and_are_saved(self):
        t = self.tavik.start()
        kit = t.window('Texture1')
        self.x.wait_until(lambda: self.shape(kit)[1], 'the character to have a shape')
        kx, ky = sorted(self.shape(kit)[1])[len(self.shape(kit)[1]) // 2]  # a pixel of the character

        t.send('setguiattribute console backcolor 0 0 96')
        t.send('setguiattribute console fontcolor 255 255 0')
        t.send('setguiattribute console alpha 200')
        drags = [('Console', t.console, (20, 30), (600, 200)), ('Input', t.input, (200, 5), (700, 700)),
                 ('Texture1', kit, (kx, ky), (300, 500))]
        places = {}
        for name, window, (gx, gy), (to_x, to_y) in drags:
            with self.subTest(window=name):
                self.point_at(window, gx, gy)
                x0, y0 = self.x.geometry(window)[:2]
                self.x.xdotool('mousedown', 1)
                for step in range(1, 11):  # the cursor moves in steps, as a hand does
                    self.x.xdotool('mousemove', '--sync', x0 + gx + (to_x - x0 - gx) * step // 10,
                                   y0 + gy + (to_y - y0 - gy) * step // 10)
                self.x.xdotool('mouseup', 1)
                places[name] = (to_x - gx, to_y - gy)
                self.wait_geometry(window, places[name] + tuple(self.x.geometry(window)[2:]))
        time.sleep(1.0)  # a second in which nothing may move them back
        for name, window, _, _ in drags:
            self.assertEqual(self.x.geometry(window)[:2], places[name], name)
        pixel = self.shot('dragged')
        cx, cy = places['Console']
        self.assertEqual(pixel(cx + 200, cy + 395), (0, 0, 96), 'the new back colour')
        self.assertIn((255, 255, 0), {pixel(x, y) for y in range(cy, cy + 60) for x in range(cx, cx + 300)},
                      'text in the new font colour')
        self.assertEqual(self.tavik.quit(), 0)

        for name in ('Console', 'Input'):
            saved = dict(line.split(',', 1) for line in self.program.read('profile/%s.txt' % name).decode().split('\r\n')
                         if line)
            self.assertEqual((int(saved['left']), int(saved['top'])), places[name], name)
            self.assertEqual((saved['alpha'], saved['backcolor'], saved['fontcolor']),
                             ('200', str(96 * 65536), str(255 + 255 * 256)), name)
        saved = self.program.read('profile/Texture1.txt').decode()
        self.assertIn('left,%d\r\n' % places['Texture1'][0], saved)

        # Started again, the console opens where it was left, in its colours.
        t = Desktop(self.x, self.program).start()
        self.addCleanup(t.kill)
        self.wait_geometry(t.console, places['Console'] + (400, 400))
        self.wait_geometry(t.input, places['Input'] + (400, 32))
        self.assertEqual(t.quit(), 0)

    # ---- hook windows ----

    def test_hook_window_receives_the_forms_mouse_messages(self):
        self.program.write('profile/Texture1.txt', 'left,100\r\ntop,100\r\n')  # not over Texture0
        t = self.tavik.start()
        tavi = t.window('Texture0')
        self.x.wait_until(lambda: self.shape(tavi)[1], 'the character to have a shape')
        hook = Probe(self.x, '--hook')
        self.addCleanup(hook.close)
        hook_id = int(hook.expect('hook').split()[1])
        t.send('registerhookhwnd texture 0 %d' % hook_id)
        inside = self.shape(tavi)[1]
        gx, gy = sorted(inside)[len(inside) // 2]
        self.point_at(tavi, gx, gy)
        x0 = self.x.geometry(tavi)[0]
        self.x.xdotool('mousedown', 1)
        self.x.xdotool('mousemove_relative', '--sync', 5, 0)
        self.x.wait_until(lambda: self.x.geometry(tavi)[0] == x0 + 5, 'the form to follow the mouse')
        self.x.xdotool('mouseup', 1)
        down = hook.expect('client _TAVIK_MESSAGE 32 1 %d ' % WM_LBUTTONDOWN)
        self.assertEqual(down.split()[-2:], ['1', str((gy << 16) | gx)], 'wParam MK_LBUTTON, lParam y:x')
        hook.expect('client _TAVIK_MESSAGE 32 1 %d ' % WM_MOUSEMOVE)
        up = hook.expect('client _TAVIK_MESSAGE 32 1 %d ' % WM_LBUTTONUP)
        self.assertEqual(int(up.split()[-1]) & 0xFFFF, gx, 'the release in client coordinates of the moved window')

        # A right click opens the form's menu; the item chosen runs its command, and then the
        # hook is told of the click (the form handles a message before passing it on).
        t.send('registerguimenu "Show the version" "sc_version"')
        t.send('registerguimenu "Time left" "timeleft"')
        self.point_at(tavi, gx, gy)
        self.x.xdotool('click', 3)

        def menus():
            found = []
            for w in self.x.run(['xdotool', 'search', '--onlyvisible', '--pid', str(t.proc.pid)], check=False).stdout.split():
                size = self.x.run(['xwininfo', '-id', w], check=False).stdout
                if 'Map State: IsViewable' in size and w not in (str(t.console), str(t.input), str(tavi)) \
                        and 'Height: 400' not in size:
                    found.append(w)
            return found
        self.assertEqual(len(self.x.wait_until(menus, 'the menu to show')), 1)
        self.x.wait_keyboard_grabbed('the menu to take the keys')
        self.shot('menu')
        start = len(t.log())
        self.x.xdotool('key', '--delay', 100, 'Down', 'Down', 'Return')
        t.wait_log('timeleft', start)
        hook.expect('client _TAVIK_MESSAGE 32 1 %d 2 ' % WM_RBUTTONDOWN)
        self.assertEqual(self.tavik.quit(), 0)


if __name__ == '__main__':
    unittest.main()
