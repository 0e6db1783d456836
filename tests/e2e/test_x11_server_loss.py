"""The X server going away under a running tavik (a crashed server, a logout) is a shutdown
as on SIGTERM: the profiles are written, the log is closed with the shutdown lines and the
program ends with code 0. Each case has an X server of its own, since it ends it."""

import signal
import unittest

from tavik_env import ProgramDir
from xsession import WAIT, Desktop, XSession, has_x11

HOME_KIT = (1920 - 360, 1080 - 185)  # Kit's home on the whole screen (openbox reserves nothing)
FORMS = ('Texture0', 'Texture1', 'Scriptor0', 'Scriptor1', 'Emotion0', 'Emotion1', 'Console', 'Input')


def menus(x, t, ours):
    """tavik's shown windows other than its forms: its popup menu."""
    out = x.run(['xdotool', 'search', '--onlyvisible', '--pid', str(t.proc.pid)], check=False).stdout
    return [int(w) for w in out.split() if int(w) not in ours]


@unittest.skipUnless(has_x11(), 'tavik is built without the x11 backend')
class ServerLossTest(unittest.TestCase):
    def saved(self, program, name):
        data = program.read('profile/%s.txt' % name).decode('cp932')
        return dict(line.split(',', 1) for line in data.split('\r\n') if line)

    def test_the_profiles_are_written_when_the_server_goes(self):
        cases = [('a crashed server', signal.SIGKILL, False),
                 ('a logout with the menu open', signal.SIGTERM, True)]
        for what, how, menu_open in cases:
            with self.subTest(what=what):
                x = XSession().start()
                self.addCleanup(x.stop)
                program = ProgramDir()
                self.addCleanup(program.cleanup)
                program.write('profile/Texture1.txt', 'left,300\r\ntop,300\r\n')
                t = Desktop(x, program)
                self.addCleanup(t.kill)
                t.start()
                t.send('home')
                t.send('sv_scriptorautohidetime 4321')
                t.send('say "A script that is still playing<w,5000>when the server goes"')
                kit = t.window('Texture1')
                x.wait_until(lambda: x.geometry(kit)[:2] == HOME_KIT, 'Kit at home')
                if menu_open:  # the menu's own loop is running when the server goes
                    ours = {t.window(name) for name in FORMS}
                    x.point_at(t.window('Texture0'), 100, 200)
                    x.xdotool('click', 3)
                    x.wait_until(lambda: menus(x, t, ours), 'the menu to open')
                x.xvfb.send_signal(how)
                x.xvfb.wait(WAIT)
                self.assertEqual(t.proc.wait(WAIT), 0, 'ended as on SIGTERM')
                self.assertIn(b'the X server has gone away', t.proc.stderr.read())
                log = t.log()
                gone = log.index('The Display Has Gone Away: Shutting Down.')
                self.assertIn('Stopping Interupt Thread.', log[gone:])
                self.assertEqual(self.saved(program, 'System')['sv_scriptorclosetime'], '4321')
                self.assertIn('sv_lastlogin', self.saved(program, 'System'))
                kit_saved = self.saved(program, 'Texture1')
                self.assertEqual((int(kit_saved['left']), int(kit_saved['top'])), HOME_KIT, 'where home put Kit')
                for name in FORMS:
                    self.assertIn('left', self.saved(program, name), name)


if __name__ == '__main__':
    unittest.main()
