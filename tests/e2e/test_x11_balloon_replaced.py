"""A script replaced by another while it plays keeps its balloon shown, under icewm: the
balloon is hidden by the second say and shown again by its first character, often before
icewm has let the window go after the hide."""

import subprocess
import unittest

from tavik_env import ProgramDir
from xsession import PROBE, WAIT, Desktop, XSessionTest, has_x11

MARK = (60, 60)  # the size of a picture the second script puts on Tavi late in its text
REPLACEMENTS = 8


def use_icewm(x):
    """Replaces the session's openbox by icewm and waits until icewm manages."""
    check = lambda: x.run(['xprop', '-root', '_NET_SUPPORTING_WM_CHECK'], check=False).stdout.split()[-1]
    before = check()
    x.wm.terminate()
    x.wm.wait(WAIT)
    x.wm = subprocess.Popen(['icewm'], env=x.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    x.wait_until(lambda: check() != before and 'IceWM' in x.run(['xprop', '-id', check(), '_NET_WM_NAME'],
                                                               check=False).stdout, 'icewm to manage')


@unittest.skipUnless(has_x11(), 'tavik is built without the x11 backend')
class BalloonReplacedTest(XSessionTest):
    shots_prefix = 'tavik-replaced-'

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            use_icewm(cls.x)
        except Exception:
            super().tearDownClass()
            raise

    def test_a_replaced_script_keeps_its_balloon_shown(self):
        program = ProgramDir()
        self.addCleanup(program.cleanup)
        subprocess.run(['convert', '-size', '%dx%d' % MARK, 'xc:#3060a0', 'PNG24:' + program.path('mark.png')],
                       check=True)
        t = Desktop(self.x, program)
        self.addCleanup(t.kill)
        t.start()
        tavi, balloon = t.window('Texture0'), t.window('Scriptor0')
        self.wait_mapped(tavi)
        t.send('loadtexture 90 mark.png')
        t.send('registertexturealias 0 0 mark 90')

        def marked():
            out = self.x.run([PROBE, '--shape', str(tavi)]).stdout
            rects = [[int(v) for v in line.split()] for line in out.splitlines()]
            return (max(r[0] + r[2] for r in rects) - min(r[0] for r in rects),
                    max(r[1] + r[3] for r in rects) - min(r[1] for r in rects)) == MARK
        for attempt in range(REPLACEMENTS):
            t.send('say "Hello<w,2000>there"')
            self.wait_mapped(balloon)
            t.send('say "Hi<w,300><t,mark>again"')
            self.x.wait_until(marked, 'the second script to put its mark on Tavi')
            self.assertEqual(self.x.map_state(balloon), 'IsViewable', 'shown while its script plays (%d)' % attempt)
            t.send('settexture 0 0 normal')
            self.x.wait_until(lambda: not marked(), 'Tavi in his own picture again')
        # Hidden, it comes back with showform.
        t.send('break')
        self.wait_mapped(balloon, False)
        t.send('showform 1 0')
        self.wait_mapped(balloon)
        self.assertEqual(t.quit(), 0)


if __name__ == '__main__':
    unittest.main()
