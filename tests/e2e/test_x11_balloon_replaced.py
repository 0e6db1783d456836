"""A balloon stays shown while its script plays, whatever comes between: a script replaced by
another (the balloon is hidden by the second say and shown again by its first character, often
before the window manager has let the window go after the hide), the popup menu opened on the
character and closed with Escape, showform; `break` hides it and showform brings it back. One
tavik per window manager, the orders one after the other."""

import subprocess
import unittest

from tavik_env import ProgramDir
from xsession import PROBE, Desktop, XSession, has_manager, has_x11

MARK = (60, 60)  # the size of a picture the replacing script puts on Tavi while its balloon shows
FIRST = 'say "Hello<w,3000>there"'
REPLACING = 'say "Hi<w,600><t,mark><w,1500>again"'

# The events between a say and the moment the replacing script puts its mark on Tavi: 'replace'
# is the replacing say, 'replace+show' the same with `showform 1 0` in one turn (a command file),
# 'menu' a right click on Tavi (the menu opens), 'escape' closes it, 'show' is `showform 1 0`.
ORDERS = (
    ('replace',),
    ('replace', 'menu', 'escape'),
    ('menu', 'escape', 'replace'),
    ('menu', 'replace', 'escape'),
    ('replace', 'show', 'menu', 'escape'),
    ('replace+show', 'menu', 'escape'),
    ('replace', 'replace', 'menu', 'escape'),
)


@unittest.skipUnless(has_x11(), 'tavik is built without the x11 backend')
class BalloonOrdersTest(unittest.TestCase):
    def run_orders(self, manager):
        if not has_manager(manager):
            self.skipTest(manager + ' is not installed')
        x = XSession(manager).start()
        self.addCleanup(x.stop)
        program = ProgramDir()
        self.addCleanup(program.cleanup)
        subprocess.run(['convert', '-size', '%dx%d' % MARK, 'xc:#3060a0', 'PNG24:' + program.path('mark.png')],
                       check=True)
        with open(program.path('replace.txt'), 'w') as f:
            f.write(REPLACING + '\nshowform 1 0\n')
        t = Desktop(x, program)
        self.addCleanup(t.kill)
        t.start()
        tavi, balloon = t.window('Texture0'), t.window('Scriptor0')
        ours = {t.window(name) for name in ('Texture0', 'Texture1', 'Scriptor0', 'Scriptor1', 'Emotion0',
                                            'Emotion1', 'Console', 'Input')}
        mapped = lambda w: x.map_state(w) == 'IsViewable'
        x.wait_until(lambda: mapped(tavi), 'Tavi to be shown')
        # No blinking: a blink that starts just before the mark puts Tavi's own picture back
        # over it with its last frame, as queued frames do.
        t.send('unregisteranimation')
        t.send('loadtexture 90 mark.png')
        t.send('registertexturealias 0 0 mark 90')

        def shape():
            out = x.run([PROBE, '--shape', str(tavi)]).stdout
            return [[int(v) for v in line.split()] for line in out.splitlines()]

        def extent():
            rects = shape()
            return (min(r[0] for r in rects), min(r[1] for r in rects),
                    max(r[0] + r[2] for r in rects), max(r[1] + r[3] for r in rects))
        # The middle of the largest part of Tavi's shape, for the right clicks.
        spot = (lambda r: (r[0] + r[2] // 2, r[1] + r[3] // 2))(max(shape(), key=lambda r: r[2] * r[3]))
        marked = lambda: (lambda e: (e[2] - e[0], e[3] - e[1]) == MARK)(extent())

        def menus():
            out = x.run(['xdotool', 'search', '--onlyvisible', '--pid', str(t.proc.pid)], check=False).stdout
            return [int(w) for w in out.split() if int(w) not in ours]

        def right_click():
            left, top = x.geometry(tavi)[:2]
            # Away first: a move with --sync to where the pointer already is waits for
            # a motion that never comes.
            x.xdotool('mousemove', 0, 0)
            x.point_at_screen(tavi, left + spot[0], top + spot[1], timeout=5)
            x.xdotool('click', 3)
            x.wait_until(menus, 'the menu to open')
        steps = {
            'replace': lambda: t.send(REPLACING),
            'replace+show': lambda: t.send('call replace.txt'),
            'show': lambda: t.send('showform 1 0'),
            'menu': right_click,
            'escape': lambda: (x.xdotool('key', 'Escape'), x.wait_until(lambda: not menus(), 'the menu to close')),
        }
        for order in ORDERS:
            with self.subTest(manager=manager, order=order):
                t.send(FIRST)
                x.wait_until(lambda: mapped(balloon), 'the balloon of the first script')
                for step in order:
                    steps[step]()
                x.wait_until(marked, 'the replacing script to put its mark on Tavi', timeout=10)
                self.assertTrue(mapped(balloon), 'the balloon is shown while its script plays (%s)'
                                % x.run(['xprop', '-id', str(balloon), 'WM_STATE'], check=False).stdout.strip())
                t.send('break')
                x.wait_until(lambda: not mapped(balloon), 'the balloon hidden by break')
                t.send('settexture 0 0 normal')
                x.wait_until(lambda: not marked(), 'Tavi in his own picture again')
        # Hidden by break, it comes back with showform.
        t.send('showform 1 0')
        x.wait_until(lambda: mapped(balloon), 'the balloon back with showform')
        self.assertEqual(t.quit(), 0)

    def test_openbox(self):
        self.run_orders('openbox')

    def test_icewm(self):
        self.run_orders('icewm')


if __name__ == '__main__':
    unittest.main()
