"""The 64-bit tavik.exe as Japanese and Western users run it, under Wine on the X server of
tools/test-windows.sh: a program folder named in the system's code page (932 through a
private ja_JP.UTF-8 locale, 1252 through C.UTF-8) with its log, profiles and characters;
file names in code page 932; the menu chosen with the mouse and with the keys; a Japanese
menu caption under code page 1252, compared with the glyphs the balloon draws for it;
and the character on a screen of 96 and of 192 DPI, compared with its picture pixel for
pixel."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import test_windows_desktop as desktop
from wine_program import WAIT, WINE, Program, read_log

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from test_default_art import read_png  # noqa: E402

DISPLAY_TESTS = os.environ.get("TAVIK_DISPLAY_TESTS", "")  # the win32 backend's own tests
MAGENTA = (255, 0, 255)
SAY_HELLO = b"say '<t,smile>Hello there!"  # the first item of the default menu
SURPRISE = b"say '<t,surprised><e,surprise>Oh!"  # the second


def japanese_locale(test):
    """The environment of a Japanese user: a ja_JP.UTF-8 locale made for this test alone."""
    folder = tempfile.mkdtemp(prefix="tavik-locale-")
    test.addClassCleanup(shutil.rmtree, folder, True)
    made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", os.path.join(folder, "ja_JP.UTF-8")],
                          capture_output=True)
    if not os.path.isdir(os.path.join(folder, "ja_JP.UTF-8")):
        raise unittest.SkipTest("no ja_JP locale can be made: %r" % made.stderr[-200:])
    return dict(os.environ, LOCPATH=folder, LC_ALL="ja_JP.UTF-8")


def western_locale():
    return dict(os.environ, LC_ALL="C.UTF-8")


def windows_of(program_name):
    """(name, x, y, width, height) of the top-level X windows of a Windows program ('' for
    those without a name, such as menus)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    found = []
    pattern = r'0x[0-9a-f]+ (?:"([^"]*)"|\(has no name\)): \("%s"[^)]*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)'
    for name, w, h, x, y in re.findall(pattern % re.escape(program_name), tree):
        found.append((name, int(x), int(y), int(w), int(h)))
    return found


def window_id(name):
    """The X window of the top-level window of that name (a direct child of the root)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    found = re.search(r'(0x[0-9a-f]+) "%s":' % re.escape(name), tree)
    return found.group(1) if found else None


def window_state(name):
    """xwininfo's description of the top-level window of that name; '' when there is none."""
    window = window_id(name)
    if not window:
        return ""
    return subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, check=True).stdout


def windows_mapped(name):
    return "Map State: IsViewable" in window_state(name)


def override_redirect(name):
    """Whether the window of that name is one that no window manager takes over."""
    return "Override Redirect State: yes" in window_state(name)


def open_menu(program_name):
    """The rectangle of a menu of the program on the screen, or None."""
    for name, x, y, w, h in windows_of(program_name):
        if name == "" and w > 40 and h > 10:
            return (x, y, w, h)
    return None


def wait_until(what, description):
    deadline = time.monotonic() + WAIT
    while True:
        got = what()
        if got:
            return got
        if time.monotonic() > deadline:
            raise AssertionError("no %s in %d s" % (description, WAIT))
        time.sleep(0.1)


class Shot(desktop.Screen):
    """A screenshot, every pixel."""

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def crop(self, rect):
        x0, y0, w, h = rect
        return [self.data[((y0 + y) * self.width + x0) * 3:((y0 + y) * self.width + x0 + w) * 3] for y in range(h)]


def ink(rows):
    """The dark pixels of a crop, as offsets from the top-left one of them."""
    dark = [(x, y) for y, row in enumerate(rows) for x in range(len(row) // 3) if max(row[3 * x:3 * x + 3]) < 0x60]
    if not dark:
        return frozenset()
    x0, y0 = min(x for x, _ in dark), min(y for _, y in dark)
    return frozenset((x - x0, y - y0) for x, y in dark)


def xdotool(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)


def body_point(program):
    """A point of the screen inside Tavi's picture (texture form 0): the middle of its
    middle row."""
    picture = read_png(os.path.join(program.dir, "resource", "texture", "default", "tavi_normal.png"))
    rows = picture[2]
    inside = [y for y in range(len(rows)) if any(p != MAGENTA for p in rows[y])]
    y = inside[len(inside) // 2]
    xs = [x for x, p in enumerate(rows[y]) if p != MAGENTA]
    x = xs[len(xs) // 2]
    left, top = desktop.top_level_windows()["Texture0"][:2]
    return left + x, top + y


def right_click_menu(program, point):
    """Opens the menu with a right click on the point; the menu's rectangle. A click that
    Wine took while it was still placing the windows opens nothing: then once more."""
    for _ in range(3):
        xdotool("mousemove", point[0], point[1], "click", 3)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            menu = open_menu("tavik.exe")
            if menu:
                return menu
            time.sleep(0.05)
    raise AssertionError("no menu after right clicks at %r" % (point,))


def wait_for_prefix(program, prefix, start):
    """Index of the first log line at or after start that begins with prefix."""
    def found():
        lines = program.log()
        return next((i + 1 for i in range(start, len(lines)) if lines[i].startswith(prefix)), None)
    return wait_until(found, "log line %r" % prefix) - 1


def started(program):
    """Waits for the program's start; one that does not start is ended."""
    try:
        program.started()
    except BaseException:
        program.cleanup()
        raise


def check_runs_with_its_files(test, program):
    """The log was written in the program folder, the texture sets were found and the
    characters are on the screen."""
    lines = program.log()
    test.assertFalse([line for line in lines if b"could not be written" in line or b"is not exists" in line], lines)
    test.assertIn(b" -> Tavik By.", lines)

    def shown():
        body = desktop.top_level_windows().get("Texture0")
        if not body:
            return False
        screen = desktop.Screen()
        return len(screen.points(body, lambda p: p != (0, 0, 0))) * 4 * 20 >= body[2] * body[3]
    wait_until(shown, "character on the screen")


def check_profiles_saved(test, program):
    for name in ("System", "Texture0", "Scriptor0", "Console"):
        test.assertTrue(os.path.isfile(os.path.join(program.dir, "profile", name + ".txt")), name)


class InAFolder:
    """The program on the desktop, in the folder `folder` with the environment `env()`;
    prepare(dir) adds files first. At the end it must quit with 0, its profiles saved."""

    @classmethod
    def setUpClass(cls):
        cls.program = Program(windowed=True, keep_autoexec=True, env=cls.env(), folder=cls.folder,
                              prepare=cls.prepare)
        started(cls.program)

    @classmethod
    def tearDownClass(cls):
        try:
            assert cls.program.quit() == 0, "tavik.exe did not end with 0"
            check_profiles_saved(unittest.TestCase(), cls.program)
        finally:
            cls.program.cleanup()

    def test_the_log_the_texture_sets_and_the_characters(self):
        check_runs_with_its_files(self, self.program)

    def test_a_character_shows_through_the_other_s_window(self):
        """Where Kit's window lies over Tavi but Kit's picture has the colour key, the screen
        shows Tavi: a window is drawn only inside its shape."""
        textures = os.path.join(self.program.dir, "resource", "texture", "default")
        tavi_rows = read_png(os.path.join(textures, "tavi_normal.png"))[2]
        kit_rows = read_png(os.path.join(textures, "kit_normal.png"))[2]

        def points():
            windows = desktop.top_level_windows()
            (tx, ty, tw, th), (kx, ky, kw, kh) = windows["Texture0"], windows["Texture1"]
            # Points under balloons, emotions or the console do not count.
            others = [windows[name] for name in windows
                      if name.startswith(("Scriptor", "Emotion", "Console", "Input")) and windows_mapped(name)]
            found = []
            for y in range(max(ty, ky), min(ty + th, ky + kh, ty + len(tavi_rows), ky + len(kit_rows)), 3):
                for x in range(max(tx, kx), min(tx + tw, kx + kw), 3):
                    if any(ox <= x < ox + ow and oy <= y < oy + oh for ox, oy, ow, oh in others):
                        continue
                    tavi_row, kit_row = tavi_rows[y - ty], kit_rows[y - ky]
                    if x - tx < len(tavi_row) and tavi_row[x - tx] != MAGENTA and \
                            (x - kx >= len(kit_row) or kit_row[x - kx] == MAGENTA):
                        found.append((x, y, tavi_row[x - tx]))
            return found
        wanted = points()
        self.assertGreater(len(wanted), 100, "Tavi lies under Kit's window at the default places")

        def whole():
            shot = Shot()
            return all(shot.pixel(x, y) == colour for x, y, colour in wanted)
        wait_until(whole, "Tavi drawn where Kit's window covers it outside Kit's shape")


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs the X server of tools/test-windows.sh")
class JapaneseFolder(InAFolder, unittest.TestCase):
    """Code page 932, the program in a folder with a Japanese name."""

    folder = "日本語フォルダ"

    @classmethod
    def env(cls):
        return japanese_locale(cls)

    @staticmethod
    def prepare(folder):
        shutil.copy(os.path.join(folder, "resource", "emotion", "default", "joy.png"), os.path.join(folder, "日本.png"))
        with open(os.path.join(folder, "日本.txt"), "wb") as f:
            f.write("say 'ファイルから'\r\n".encode("cp932"))
        with open(os.path.join(folder, "日本a.txt"), "wb") as f:
            f.write(b"interval,6000\r\nbasetexture,61\r\nset0.frame0,61,0,0,0,0\r\n")

    def test_file_names_in_code_page_932(self):
        start = len(self.program.log())
        self.program.client("j", "call 日本.txt", "loadtexture 61 日本.png", "registeranimation 8 日本a.txt")
        self.program.wait_for(" -> 日本.png as ID 61 -> Success".encode("cp932"), start)
        self.program.wait_for(b" -> Registered, Pipeline 8, Interval 6000, 1 Multiple Set", start)
        at = self.program.wait_for("TIPC.M j : call 日本.txt".encode("cp932"), start)
        self.program.wait_for("say 'ファイルから'".encode("cp932"), at)

    def test_the_menu_takes_a_click_and_the_keys(self):
        # With the console hidden no window of the program but the menu's own takes the
        # activation when the menu closes.
        if windows_mapped("Console"):
            self.program.client("console", "hide")
            wait_until(lambda: not windows_mapped("Console"), "hidden console")
        point = body_point(self.program)
        windows = desktop.top_level_windows()
        tavi, kit = windows["Texture0"], windows["Texture1"]
        for way, keys, command in (("escape", ("Escape",), None), ("click", None, SAY_HELLO),
                                   ("keys", ("Down", "Down", "Return"), SURPRISE)):
            with self.subTest(way):
                start = len(self.program.log())
                menu = right_click_menu(self.program, point)
                if keys:
                    for key in keys:
                        xdotool("key", key)
                else:
                    xdotool("mousemove", menu[0] + 30, menu[1] + 10)
                    xdotool("click", 1)
                if command:
                    wait_for_prefix(self.program, command, start)
                wait_until(lambda: not open_menu("tavik.exe"), "closed menu")
                # The click went to the menu, not to the character under it.
                self.assertEqual(desktop.top_level_windows()["Texture1"], kit)
                # Neither character became a window of the window manager (framed, and
                # moved where it likes): both are still unmanaged and in their places.
                # A line through the program's loop: what the menu's end did is on the screen.
                self.program.client("sync", "break")
                self.program.wait_for(b"TIPC.M sync : break", start)
                for name, place in (("Texture0", tavi), ("Texture1", kit)):
                    self.assertEqual(desktop.top_level_windows().get(name), place, name)
                    self.assertTrue(override_redirect(name), name)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs the X server of tools/test-windows.sh")
class WesternFolder(InAFolder, unittest.TestCase):
    """Code page 1252, the program in a folder named with its letters (a backslash after a
    byte that is a lead byte in code page 932, too)."""

    CAPTION = "日本語メニュー".encode("cp932")
    folder = "Œuvre café"

    @classmethod
    def env(cls):
        return western_locale()

    @staticmethod
    def prepare(folder):
        with open(os.path.join(folder, "menu.txt"), "wb") as f:
            caption = WesternFolder.CAPTION
            f.write(b"unregisterguimenu\r\nregisterguimenu " + caption + b" \"say 'menu'\"\r\n"
                    b"sv_scriptorautohidetime 60000\r\nsay " + caption + b"\r\n")

    def test_a_japanese_menu_caption_shows_right(self):
        """The caption shows the glyphs that the balloon draws for the same text."""
        self.program.client("menu", "break", "call menu.txt")
        self.program.wait_for(b"say " + self.CAPTION)
        left, top = desktop.top_level_windows()["Scriptor0"][:2]
        balloon = (left + 6, top + 6, 110, 20)  # the first line of text starts at 10, 10
        menu = right_click_menu(self.program, body_point(self.program))
        try:
            inside = (menu[0] + 3, menu[1] + 3, menu[2] - 6, menu[3] - 6)  # within the menu's frame

            def same():
                shot = Shot()
                caption, said = ink(shot.crop(inside)), ink(shot.crop(balloon))
                return len(caption) > 40 and caption == said
            wait_until(same, "menu caption with the glyphs of the balloon")
        finally:
            xdotool("key", "Escape")
            wait_until(lambda: not open_menu("tavik.exe"), "closed menu")


class JapaneseFolderOnAWesternSystem(unittest.TestCase):
    """Code page 1252, whose letters cannot spell the program folder's Japanese name: the
    folder is still found (by its short name) and written to."""

    def test_it_runs_with_its_log_and_profiles(self):
        program = Program(env=western_locale(), keep_autoexec=True, folder="日本語フォルダ")
        try:
            started(program)
            self.assertFalse([line for line in program.log() if b"is not exists" in line or b"User Folders" in line])
            self.assertEqual(program.quit(), 0)
            check_profiles_saved(self, program)
            self.assertIn(b" -> Tavik By.", read_log(os.path.join(program.dir, "log", "Console.txt")))
        finally:
            program.cleanup()


def set_dpi(dpi):
    """The DPI of the Wine prefix's screen for programs started from now on."""
    key = "HKCU\\Control Panel\\Desktop"
    if dpi is None:
        subprocess.run([WINE, "reg", "delete", key, "/v", "LogPixels", "/f"], capture_output=True, timeout=WAIT)
    else:
        subprocess.run([WINE, "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                       capture_output=True, check=True, timeout=WAIT)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs the X server of tools/test-windows.sh")
class HighDensity(unittest.TestCase):
    """At 96 DPI every picture pixel is one screen pixel; at 192 it is 2 x 2, places are in
    units of 2 x 2 pixels and the colour key cuts exactly as in the picture."""

    def test_the_character_is_its_picture_at_the_screens_scale(self):
        for dpi, scale in ((96, 1), (192, 2)):
            with self.subTest(dpi=dpi):
                set_dpi(dpi)
                try:
                    self.check(scale)
                finally:
                    set_dpi(None)

    @unittest.skipUnless(DISPLAY_TESTS, "no win32 display tests (TAVIK_DISPLAY_TESTS)")
    def test_the_display_contract_holds_in_units(self):
        """Places, sizes, shapes and the work area read back in the units they were given in;
        the mouse arrives in units."""
        set_dpi(192)
        try:
            run = subprocess.run([WINE, DISPLAY_TESTS, "--gtest_filter=*.KeepsTheDisplayContract:*.MouseMessagesArriveInUnits"],
                                 capture_output=True, timeout=WAIT)
        finally:
            set_dpi(None)
        self.assertIn(b"[  PASSED  ] 2 tests", run.stdout, run.stdout[-3000:])

    def check(self, scale):
        def prepare(folder):
            os.makedirs(os.path.join(folder, "profile"))
            for name, text in (("Texture0", b"left,0\r\n"), ("Texture1", b"left,480\r\ntop,0\r\n")):
                with open(os.path.join(folder, "profile", name + ".txt"), "wb") as f:
                    f.write(text)

        program = Program(windowed=True, env=western_locale(), prepare=prepare)
        try:
            program.started()
            lines = program.log()
            scaled = b" -> Drawn at a scale of 2: places are in units of 2 x 2 screen pixels."
            self.assertEqual(scaled in lines, scale == 2)
            program.client("shot", "hide")
            wait_until(lambda: not windows_mapped("Console"), "hidden console")
            x0, y0, w, h = desktop.top_level_windows()["Texture0"]
            self.assertEqual((x0, w, h), (0, 400 * scale, 400 * scale), "its place and size in units")
            picture = read_png(os.path.join(program.dir, "resource", "texture", "default", "tavi_normal.png"))
            width, height, rows = picture[:3]

            def differences():
                shot = Shot()
                wrong = []
                for y in range(min(h, shot.height - y0)):
                    row = rows[y // scale] if y // scale < height else None
                    for x in range(w):
                        source = row[x // scale] if row and x // scale < width else MAGENTA
                        seen = shot.pixel(x0 + x, y0 + y)
                        # Inside the shape the picture itself; outside it, never the key.
                        if (seen != source) if source != MAGENTA else (seen == MAGENTA):
                            wrong.append((x, y))
                return wrong
            wait_until(lambda: not differences(), "picture at scale %d, pixel for pixel" % scale)
            self.assertEqual(program.quit(), 0)
            with open(os.path.join(program.dir, "profile", "Texture1.txt"), "rb") as f:
                self.assertIn(b"left,480\r\ntop,0\r\n", f.read(), "saved in units")
        finally:
            program.cleanup()


if __name__ == "__main__":
    unittest.main()
