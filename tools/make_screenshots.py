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

Needs the x11 build and the packages of tools/install-deps.sh (Xvfb, openbox, xdotool,
x11-utils, imagemagick, x11-apps for the plain desktop behind the characters)."""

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

from xsession import XSession, WIDTH, HEIGHT  # noqa: E402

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


def scaled_shot(scale):
    """The characters speaking at a scale: the balloons' part of the screen, measured from
    its bottom-right corner, scale times as large."""
    left, top, width, height = BALLOONS
    width, height = width * scale, height * scale
    crop = (WIDTH - (WIDTH - left) * scale, HEIGHT - (HEIGHT - top) * scale, width, height)
    return [('scale%d.png' % scale, SPEAKING, 3.5, crop)]


def main():
    parser = argparse.ArgumentParser(description='Takes the README pictures.')
    parser.add_argument('stage', metavar='INSTALLED-PROGRAM-DIRECTORY')
    parser.add_argument('--scale', type=int, choices=(1, 2), help='only the picture at this scale')
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.stage, 'tavik')):
        sys.exit('make_screenshots.py: no tavik in ' + args.stage)
    shots = scaled_shot(args.scale) if args.scale else SHOTS
    variables = {'QT_SCALE_FACTOR': str(args.scale)} if args.scale else {}
    out_dir = os.path.join(ROOT, 'docs')
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix='tavik-shots-')
    program = os.path.join(work, 'prog')
    shutil.copytree(args.stage, program, symlinks=True)
    os.remove(os.path.join(program, 'autoexec.txt'))  # no greeting: the pictures choose their own scripts

    x = XSession().start()
    backdrop = tavik = None
    try:
        # A plain coloured desktop behind the characters (the window manager frames it off screen).
        backdrop = subprocess.Popen(['xlogo', '-bg', DESKTOP, '-fg', DESKTOP, '-geometry',
                                     '%dx%d+0+0' % (WIDTH, HEIGHT)], env=x.env())
        x.wait_until(lambda: x.search_classname('xlogo'), 'the backdrop')
        tavik = subprocess.Popen([os.path.join(program, 'tavik')], env=x.env(**variables), cwd=work,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def send(command):
            subprocess.run([os.path.join(program, 'tavik-send'), command], env=x.env(), check=True,
                           stdout=subprocess.DEVNULL, timeout=30)

        x.wait_until(lambda: subprocess.run([os.path.join(program, 'tavik-send'), 'sc_version'], env=x.env(),
                                            capture_output=True).returncode == 0, 'tavik to answer')
        send('hide')  # the console
        send('sv_scriptorautohidetime 60000')
        time.sleep(2)
        for name, script, wait, crop in shots:
            send('break')
            send('settexture 0 0 normal')
            send('settexture 0 1 normal')
            if script:
                send(script)
            time.sleep(wait + 0.2)
            full = os.path.join(work, name)
            x.run(['import', '-window', 'root', full])
            left, top, width, height = crop
            x.run(['convert', full, '-crop', '%dx%d+%d+%d' % (width, height, left, top), '+repage',
                   '-strip', os.path.join(out_dir, name)])
            print('wrote docs/' + name)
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
