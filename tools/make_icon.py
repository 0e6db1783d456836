#!/usr/bin/env python3
"""Draws tavik's application icon: the default character Tavi's head, from the same shapes
as its art (tools/make_art.py), on a transparent background. Each pixel averages 4 x 4
samples, so the edge is smooth against any panel colour.
Usage: make_icon.py [output root]  (default: the repository root); writes
package/icons/hicolor/<size>x<size>/apps/tavik.png for the sizes 48, 128 and 256, and
package/icons/tavik.ico, the Windows icon with the sizes 16 to 256 in one file.
"""
import os
import struct
import sys

import make_art

SIZES = (48, 128, 256)
ICO_SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)
# The square of the 200 x 260 picture the head fills: antenna tip to chin, cheek to cheek.
LEFT, TOP, SIDE = 20.0, 2.0, 160.0
SAMPLES = 4


def head_parts():
    """Tavi's parts above the body: antenna, head, cheeks, eyes and mouth."""
    return [part for part in make_art.tavi_parts("normal")
            if all(shape.box[1] < 140 for shape, _ in part.items)]


def icon(size, shade):
    step = SIDE / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    col = shade(LEFT + (px + (sx + 0.5) / SAMPLES) * step, TOP + (py + (sy + 0.5) / SAMPLES) * step)
                    if col is None:
                        continue
                    covered += 1
                    for i in range(3):
                        total[i] += col[i]
            if covered == 0:
                row.append((0, 0, 0, 0))
                continue
            rgb = tuple(int(round(max(0.0, min(255.0, v / covered)))) for v in total)
            row.append(rgb + (int(round(255.0 * covered / (SAMPLES * SAMPLES))),))
        rows.append(row)
    return rows


def ico_image(size, rows):
    """One picture of an .ico: a 32-bit bottom-up bitmap with its transparency mask; PNG
    for 256 px, as Windows keeps its large icons."""
    if size >= 256:
        return make_art.png_bytes(size, size, rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    mask_row = (size + 31) // 32 * 4
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, (r, g, b, a) in enumerate(row):
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def ico_bytes(pictures):
    """The .ico file of (size, rows) pairs."""
    out = struct.pack("<HHH", 0, 1, len(pictures))
    images = [ico_image(size, rows) for size, rows in pictures]
    offset = 6 + 16 * len(pictures)
    for (size, _), image in zip(pictures, images):
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    shade = make_art.shader(head_parts())
    for size in SIZES:
        rel = "package/icons/hicolor/%dx%d/apps/tavik.png" % (size, size)
        make_art.write_png(os.path.join(root, rel), size, size, icon(size, shade))
        print(rel)
    rel = "package/icons/tavik.ico"
    with open(os.path.join(root, rel), "wb") as f:
        f.write(ico_bytes([(size, icon(size, shade)) for size in ICO_SIZES]))
    print(rel)


if __name__ == "__main__":
    main()
