#!/usr/bin/env python3
"""Takes the README's pictures of the default character: standing, speaking and with an
emotion overlay; with --scale N, the characters speaking at a scale of N (QT_SCALE_FACTOR)
as docs/scaleN.png, cut from the same corner of the screen N times as wide and high. Runs
an installed program directory on a private Xvfb desktop with openbox and writes cropped
PNGs to docs/.

    cmake --install build --prefix /tmp/tavik-stage
    python3 tools/make_screenshots.py /tmp/tavik-stage
    python3 tools/make_screenshots.py /tmp/tavik-stage --scale 1
    python3 tools/make_screenshots.py /tmp/tavik-stage --scale 2

With --wine and a 64-bit Windows build folder (after tools/test-windows.sh) it takes the
one of tavik.exe under Wine instead, docs/windows-wine.png, in a Wine prefix of its own:

    python3 tools/make_screenshots.py --wine build-windows/x86_64

Needs the x11 build and the packages of tools/install-deps.sh (Xvfb, openbox, xdotool,
x11-utils, imagemagick, x11-apps for the plain desktop behind the characters); with
--wine those of tools/install-windows-deps.sh too."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, 'tests', 'e2e'))

sys.path.insert(0, os.path.join(ROOT, 'tests', 'windows'))

from xsession import XSession, WIDTH, HEIGHT  # noqa: E402
from wine_program import Program  # noqa: E402

DESKTOP = '#5d87b5'
# Parts of the 1920 x 1080 screen (x, y, width, height): the characters alone, and with
# their balloons.
CHARACTERS = (1540, 800, 320, 280)
BALLOONS = (1240, 690, 620, 390)

SPEAKING = "say 'Hello! I am Tavi.<n>Right-click me for a menu.<w,200><c,1><t,smile>And I am Kit.'"
SHOTS = [
    # file, script, seconds to wait after the script was sent (emotions show for 2 s), crop
    ('standing.png', None, 0, CHARACTERS),
    ('speaking.png', SPEAKING, 3.5, BALLOONS),
    ('emotion.png', "say 'Oh! A visitor!<t,surprised><e,surprise><c,1><t,smile><e,joy>Welcome!'", 1.0, BALLOONS),
]
WINE_SHOT = ('windows-wine.png', "say '<t,smile>Hello from tavik.exe!<n>Wine draws my windows.'", 3.0, BALLOONS)


def start_backdrop(x):
    """A plain coloured desktop behind the characters (the window manager frames it off screen)."""
    backdrop = subprocess.Popen(['xlogo', '-bg', DESKTOP, '-fg', DESKTOP, '-geometry',
                                 '%dx%d+0+0' % (WIDTH, HEIGHT)], env=x.env())
    x.wait_until(lambda: x.search_classname('xlogo'), 'the backdrop')
    return backdrop


def shoot(x, work, name, crop, out_dir):
    full = os.path.join(work, name)
    x.run(['import', '-window', 'root', full])
    left, top, width, height = crop
    x.run(['convert', full, '-crop', '%dx%d+%d+%d' % (width, height, left, top), '+repage',
           '-strip', os.path.join(out_dir, name)])
    print('wrote docs/' + name)


def wine_shot(build, out_dir):
    """The picture of the 64-bit tavik.exe: installed from the build folder, in a fresh Wine
    prefix on the private desktop, commands sent by the build's C client."""
    client = os.path.join(build, 'tests', 'tipc_client.exe')
    if not os.path.isfile(client):
        sys.exit('no %s: build and test the Windows targets first (tools/test-windows.sh)' % client)
    work = tempfile.mkdtemp(prefix='tavik-shots-')
    stage = os.path.join(work, 'stage')
    subprocess.run(['cmake', '--install', build, '--prefix', stage], check=True, stdout=subprocess.DEVNULL)
    x = XSession().start()
    env = x.env(WINEPREFIX=os.path.join(work, 'wine'), WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
    backdrop = program = None
    try:
        backdrop = start_backdrop(x)
        subprocess.run(['wineboot', '-i'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        program = Program(windowed=True, stage=stage, client=client, env=env)
        program.started()
        name, script, wait, crop = WINE_SHOT
        program.client('shots', 'hide', 'sv_scriptorautohidetime 60000', script)
        time.sleep(wait)  # the moment of the script the picture shows
        shoot(x, work, name, crop, out_dir)
        program.quit()
    finally:
        if program:
            program.cleanup()
        subprocess.run(['wineserver', '-k'], env=env, stderr=subprocess.DEVNULL)
        if backdrop and backdrop.poll() is None:
            backdrop.kill()
            backdrop.wait()
        x.stop()
        shutil.rmtree(work, ignore_errors=True)


def scaled_shot(scale):
    """The characters speaking at a scale: the balloons' part of the screen, measured from
    its bottom-right corner, scale times as large."""
    left, top, width, height = BALLOONS
    width, height = width * scale, height * scale
    crop = (WIDTH - (WIDTH - left) * scale, HEIGHT - (HEIGHT - top) * scale, width, height)
    return [('scale%d.png' % scale, SPEAKING, 3.5, crop)]


def main():
    parser = argparse.ArgumentParser(description='Takes the README pictures.')
    parser.add_argument('stage', nargs='?', metavar='INSTALLED-PROGRAM-DIRECTORY')
    parser.add_argument('--scale', type=int, choices=(1, 2), help='only the picture at this scale')
    parser.add_argument('--wine', metavar='WINDOWS-BUILD-FOLDER', help='only the picture of tavik.exe under Wine')
    args = parser.parse_args()
    out_dir = os.path.join(ROOT, 'docs')
    os.makedirs(out_dir, exist_ok=True)
    if args.wine:
        return wine_shot(args.wine, out_dir)
    if not args.stage or not os.path.isfile(os.path.join(args.stage, 'tavik')):
        parser.error('give an installed program directory (with tavik in it) or --wine WINDOWS-BUILD-FOLDER')
    shots = scaled_shot(args.scale) if args.scale else SHOTS
    variables = {'QT_SCALE_FACTOR': str(args.scale)} if args.scale else {}
    work = tempfile.mkdtemp(prefix='tavik-shots-')
    program = os.path.join(work, 'prog')
    shutil.copytree(args.stage, program, symlinks=True)
    os.remove(os.path.join(program, 'autoexec.txt'))  # no greeting: the pictures choose their own scripts

    x = XSession().start()
    backdrop = tavik = None
    try:
        backdrop = start_backdrop(x)
        tavik = subprocess.Popen([os.path.join(program, 'tavik')], env=x.env(**variables), cwd=work,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def send(command):
            subprocess.run([os.path.join(program, 'tavik-send'), command], env=x.env(), check=True,
                           stdout=subprocess.DEVNULL, timeout=30)

        x.wait_until(lambda: subprocess.run([os.path.join(program, 'tavik-send'), 'sc_version'], env=x.env(),
                                            capture_output=True).returncode == 0, 'tavik to answer')
        send('hide')  # the console
        send('sv_scriptorautohidetime 60000')
        time.sleep(2)  # the characters at rest after start-up, as a user first sees them
        for name, script, wait, crop in shots:
            send('break')
            send('settexture 0 0 normal')
            send('settexture 0 1 normal')
            if script:
                send(script)
            time.sleep(wait + 0.2)  # the moment of the script the picture shows
            shoot(x, work, name, crop, out_dir)
        send('quit')
        tavik.wait(30)
    finally:
        for proc in (tavik, backdrop):
            if proc and proc.poll() is None:
                proc.kill()
                proc.wait()
        x.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
