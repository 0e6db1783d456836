"""The installed default texture sets: every file their start files load is there, and
every picture is cut cleanly against the magenta key."""
import os
import re
import struct
import unittest
import zlib

STAGE = os.environ.get("TAVIK_STAGE", "")
SOURCE = os.environ.get("TAVIK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
KEY = (255, 0, 255)


def read_png(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG (alpha returned apart)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, path
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, alpha, prev = [], [], bytearray(stride)
    for y in range(height):
        filt = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if filt == 1:
                line[i] = (line[i] + a) & 255
            elif filt == 2:
                line[i] = (line[i] + b) & 255
            elif filt == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif filt == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        alpha.append([line[x * channels + 3] for x in range(width)] if channels == 4 else [255] * width)
        prev = line
    return width, height, rows, alpha


def start_file_loads(root, kind, name):
    with open(os.path.join(root, "resource", kind, name, "autoexec.txt"), encoding="ascii") as f:
        lines = f.read().splitlines()
    loads = [l.split()[1:3] for l in lines if l.startswith("loadtexture ")]
    aliases = [l.split()[1:5] for l in lines if l.startswith("registertexturealias ")]
    return lines, loads, aliases


class DefaultArt(unittest.TestCase):
    def sets(self):
        root = STAGE if STAGE and os.path.isdir(os.path.join(STAGE, "resource")) else SOURCE
        fixture = os.path.join(SOURCE, "tests", "data", "textureset")
        return [(root, "default"), (fixture, "alt")]

    def test_start_files_load_installed_pictures_and_alias_them(self):
        for root, name in self.sets():
            ids = {}
            for kind in ("texture", "scriptor", "emotion"):
                with self.subTest(set=name, kind=kind):
                    _, loads, aliases = start_file_loads(root, kind, name)
                    self.assertTrue(loads)
                    for slot, rel in loads:
                        self.assertTrue(os.path.isfile(os.path.join(root, rel)), rel)
                        self.assertNotIn(slot, ids, "a texture ID is loaded by two sets")
                        self.assertGreater(int(slot), 0, "ID 0 cannot be chosen by an escape")
                        ids[slot] = kind
                    kind_number = str(("texture", "scriptor", "emotion").index(kind))
                    for k, character, alias, slot in aliases:
                        self.assertEqual(k, kind_number, alias)
                        self.assertIn(character, ("0", "1"))
                        self.assertEqual(ids.get(slot), kind, alias)
                    self.assertEqual({a[1] for a in aliases}, {"0", "1"}, "both characters get aliases")

    def test_pictures_are_opaque_and_cut_cleanly_against_the_key(self):
        for root, name in self.sets():
            for kind in ("texture", "scriptor", "emotion"):
                for _, rel in start_file_loads(root, kind, name)[1]:
                    with self.subTest(picture=rel):
                        width, height, rows, alpha = read_png(os.path.join(root, rel))
                        self.assertLessEqual(width * height, 400 * 400)
                        self.assertTrue(all(a == 255 for r in alpha for a in r), "translucent pixels")
                        shown = 0
                        for y in range(height):
                            for x in range(width):
                                p = rows[y][x]
                                if p == KEY:
                                    continue
                                shown += 1
                                # A blend with the key would be reddish-blue with little green.
                                self.assertFalse(p[0] > 160 and p[2] > 160 and p[1] < 150, (x, y, p))
                        self.assertGreater(shown, width * height // 4)

    def test_characters_stand_on_their_bottom_row(self):
        for root, name in self.sets():
            for _, rel in start_file_loads(root, "texture", name)[1]:
                with self.subTest(picture=rel):
                    _, height, rows, _ = read_png(os.path.join(root, rel))
                    self.assertTrue(any(p != KEY for p in rows[height - 1]), "a gap below the character")


if __name__ == "__main__":
    unittest.main()
