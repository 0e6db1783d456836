"""Screen readers reach the balloons: on a private desktop with the AT-SPI stack of its own (a
D-Bus session bus, at-spi-bus-launcher with its accessibility bus and registry, Xvfb and
openbox), the installed tavik shows each balloon as a notification named after its character
that holds the text the character said, and sends the notification's showing event, which
screen readers read a notification out at, once a script has been shown in full. Looked at
with an assistive technology's own client library (pyatspi). The toolkit starts its bridge
only when the bus says an assistive technology is on; without, tavik is not on the
accessibility bus at all."""

import json
import os
import queue
import signal
import subprocess
import threading
import time
import unittest

from tavik_env import ProgramDir
from xsession import DEBIAN_PYTHON, WAIT, Desktop, XSession, has_x11

LAUNCHER = '/usr/libexec/at-spi-bus-launcher'
CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'atspi_client.py')

# Escapes go, <n> breaks the line, <c,1> gives the rest to Kit, and code page 932 text comes
# out as it reads; the balloons are announced once each, when the whole script has shown.
SCRIPT = 'say "<t,smile>Hello<w,100><n>こんにちは、<e,joy>Tavi!<c,1>I am Kit.<w,200><c,0> Bye."'
SHOWN = {'Tavi': 'Hello\nこんにちは、Tavi! Bye.', 'Kit': 'I am Kit.'}


class AccessibleDesktop(XSession):
    """An X desktop whose session bus has the accessibility bus beside it, as a desktop
    session starts it."""

    def start(self):
        self.start_bus()
        super().start()
        if not os.access(LAUNCHER, os.X_OK):
            self.stop()
            raise AssertionError(LAUNCHER + ' is missing (at-spi2-core)')
        # Its own process group: the launcher starts the accessibility bus, which starts
        # the registry; all go together.
        self.launcher = subprocess.Popen([LAUNCHER, '--launch-immediately'], env=self.env(),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True)
        try:
            self.wait_until(lambda: self.bus_call('org.a11y.Bus.GetAddress').returncode == 0,
                            'the accessibility bus', WAIT)
        except AssertionError:
            self.stop()
            raise
        return self

    def stop(self):
        launcher = getattr(self, 'launcher', None)
        if launcher and launcher.poll() is None:
            os.killpg(launcher.pid, signal.SIGTERM)
            try:
                launcher.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(launcher.pid, signal.SIGKILL)
                launcher.wait()
        super().stop()

    def env(self, **extra):
        env = super().env(**extra)
        # No settings service here: the launcher keeps the accessibility switches in memory.
        env.setdefault('GSETTINGS_BACKEND', 'memory')
        for name in ('AT_SPI_BUS_ADDRESS', 'QT_LINUX_ACCESSIBILITY_ALWAYS_ON', 'QT_ACCESSIBILITY'):
            if name not in extra:
                env.pop(name, None)
        return env

    def bus_call(self, method, *args):
        return self.run(['dbus-send', '--session', '--print-reply', '--dest=org.a11y.Bus', '/org/a11y/bus',
                         method] + list(args), check=False)

    def set_status(self, name, on):
        """One of the switches that tell programs an assistive technology is on."""
        out = self.bus_call('org.freedesktop.DBus.Properties.Set', 'string:org.a11y.Status', 'string:' + name,
                            'variant:boolean:' + ('true' if on else 'false'))
        if out.returncode != 0:
            raise AssertionError('cannot set %s: %s' % (name, out.stderr))

    def accessible_tree(self, app):
        out = self.run([DEBIAN_PYTHON, CLIENT, 'tree', app], timeout=60)
        return json.loads(out.stdout)


class Listener:
    """The client listening for notifications' showing events, from before tavik starts."""

    def __init__(self, x):
        self.proc = subprocess.Popen([DEBIAN_PYTHON, CLIENT, 'listen', 'tavik'], env=x.env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        if self._next(WAIT) != 'ready':
            self.close()
            raise AssertionError('the AT-SPI listener did not start: ' + self.proc.stderr.read())

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip('\n'))
        self.lines.put(None)

    def _next(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def events(self, count, timeout=WAIT):
        """The next count events, in their order."""
        got = []
        deadline = time.monotonic() + timeout
        while len(got) < count:
            line = self._next(max(0.0, deadline - time.monotonic()))
            if line is None:
                raise AssertionError('%d of %d announcements arrived: %r' % (len(got), count, got))
            got.append(json.loads(line))
        return got

    def pending(self):
        """The events that arrived and were not read yet."""
        got = []
        while not self.lines.empty():
            line = self.lines.get()
            if line is not None:
                got.append(json.loads(line))
        return got

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


@unittest.skipUnless(has_x11(), 'tavik is not installed with the x11 backend')
class ScreenReaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = AccessibleDesktop().start()

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def setUp(self):
        for name in ('ScreenReaderEnabled', 'IsEnabled'):
            self.x.set_status(name, False)

    def start_tavik(self):
        program = ProgramDir()
        self.addCleanup(program.cleanup)
        program.write('speak.txt', SCRIPT + '\n')
        tavik = Desktop(self.x, program)
        self.addCleanup(tavik.kill)
        tavik.start()
        return tavik

    def listen(self):
        listener = Listener(self.x)
        self.addCleanup(listener.close)
        return listener

    def tavik_tree(self):
        """tavik's accessible tree, once it is on the accessibility bus."""
        found = self.x.wait_until(lambda: self.x.accessible_tree('tavik'), 'tavik on the accessibility bus', WAIT)
        self.assertEqual(len(found), 1, 'one tavik')
        return found[0]

    def balloons(self, nodes):
        """name -> (notification, its parent) for every notification in the tree."""
        found = {}
        for i, node in enumerate(nodes):
            if node['role'] == 'notification':
                parent = next(n for n in reversed(nodes[:i]) if n['depth'] == node['depth'] - 1)
                found[node['name']] = (node, parent)
        return found

    def check_balloons_speak(self, switch):
        listener = self.listen()
        self.x.set_status(switch, True)
        tavik = self.start_tavik()
        self.tavik_tree()
        tavik.send('call speak.txt', check=True)
        announced = listener.events(2)
        self.assertEqual([(e['name'], e['detail1'], e['description'], e['text']) for e in announced],
                         [('Tavi', 1, SHOWN['Tavi'], SHOWN['Tavi']), ('Kit', 1, SHOWN['Kit'], SHOWN['Kit'])],
                         'each balloon announced once, when the script has been shown in full')

        balloons = self.balloons(self.tavik_tree())
        self.assertEqual(sorted(balloons), ['Kit', 'Tavi'])
        for name, (notification, window) in balloons.items():
            self.assertEqual((notification['description'], notification['text']), (SHOWN[name], SHOWN[name]))
            self.assertIn('showing', notification['states'], name)
            self.assertEqual(window['name'], name, 'the balloon window is named after its character')

        # A new script clears both balloons: only Tavi's speaks again, Kit's is empty and
        # silent; then Kit alone.
        tavik.send('say "Again."', check=True)
        self.assertEqual([(e['name'], e['description'], e['text']) for e in listener.events(1)],
                         [('Tavi', 'Again.', 'Again.')])
        tavik.send('say "<c,1>And me."', check=True)
        self.assertEqual([(e['name'], e['description'], e['text']) for e in listener.events(1)],
                         [('Kit', 'And me.', 'And me.')])
        balloons = self.balloons(self.tavik_tree())
        self.assertEqual({name: (node['description'], node['text']) for name, (node, _) in balloons.items()},
                         {'Tavi': ('', ''), 'Kit': ('And me.', 'And me.')})
        self.assertEqual(tavik.quit(), 0)

    def test_balloons_speak_when_a_screen_reader_is_on(self):
        self.check_balloons_speak('ScreenReaderEnabled')  # as a screen reader (Orca) sets it

    def test_balloons_speak_when_accessibility_is_on(self):
        self.check_balloons_speak('IsEnabled')  # as a desktop's accessibility switch sets it

    def test_without_assistive_technology_tavik_stays_off_the_bus(self):
        listener = self.listen()
        tavik = self.start_tavik()
        balloon = tavik.window('Scriptor0')
        tavik.send('call speak.txt', check=True)
        self.x.wait_until(lambda: self.x.map_state(balloon) == 'IsViewable', 'the balloon to show')
        tavik.send('say "Done."', check=True)
        self.assertEqual(self.x.accessible_tree('tavik'), [])
        self.assertEqual(listener.pending(), [])
        self.assertEqual(tavik.quit(), 0)


if __name__ == '__main__':
    unittest.main()
