"""The popup menu of a character opens centred across the click, its top at the click."""

import unittest

from tavik_env import ProgramDir
from xsession import PROBE, Desktop, XSessionTest, has_x11

FORMS = ('Texture0', 'Texture1', 'Scriptor0', 'Scriptor1', 'Emotion0', 'Emotion1', 'Console', 'Input')


@unittest.skipUnless(has_x11(), 'tavik is built without the x11 backend')
class MenuPlaceTest(XSessionTest):
    shots_prefix = 'tavik-menu-'

    def test_the_menu_opens_centred_across_the_click(self):
        program = ProgramDir()
        self.addCleanup(program.cleanup)
        t = Desktop(self.x, program)
        self.addCleanup(t.kill)
        t.start()
        ours = {t.window(name) for name in FORMS}
        tavi = t.window('Texture0')
        self.wait_mapped(tavi)
        for caption in ('Say hello', 'A rather longer entry of the menu', 'Quit'):
            t.send('registerguimenu "%s" "say hi"' % caption)

        def menus():
            out = self.x.run(['xdotool', 'search', '--onlyvisible', '--pid', str(t.proc.pid)], check=False).stdout
            return [int(w) for w in out.split() if int(w) not in ours]
        # The middle of Tavi's picture, from his shape.
        rects = [[int(v) for v in line.split()] for line in self.x.run([PROBE, '--shape', str(tavi)]).stdout.splitlines()]
        left, top = self.x.geometry(tavi)[:2]
        click = (left + (min(r[0] for r in rects) + max(r[0] + r[2] for r in rects)) // 2,
                 top + (min(r[1] for r in rects) + max(r[1] + r[3] for r in rects)) // 2)
        self.x.point_at_screen(tavi, *click)
        self.x.xdotool('click', 3)
        menu = self.x.wait_until(menus, 'the menu to open')[0]
        x, y, width, _ = self.x.geometry(menu)
        self.x.xdotool('key', 'Escape')
        self.x.wait_until(lambda: not menus(), 'the menu to close')
        self.assertGreater(width, 100)
        self.assertLessEqual(abs(x + width // 2 - click[0]), 1, 'centred across the click')
        self.assertEqual(y, click[1], 'its top at the click')
        self.assertEqual(t.quit(), 0)


if __name__ == '__main__':
    unittest.main()
