#!/usr/bin/env python3
"""Draws tavik's own character art and writes it as PNG files.

Every picture is drawn from signed-distance shapes. The silhouette (every shape grown by
its outline) is cut hard against the magenta key #FF00FF; anti-aliasing happens only
inside it, between the character's own colours, so no edge pixel is ever a blend with
the key. Usage: make_art.py [output root]  (default: the repository root); writes
resource/... and tests/data/textureset/resource/... below it.
"""
import math
import os
import struct
import sys
import zlib

KEY = (255, 0, 255)


# ---- PNG ----

def png_bytes(width, height, pixels):
    """The PNG file of pixels: rows of (r, g, b) or (r, g, b, a) tuples."""
    channels = len(pixels[0][0])
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if channels == 4 else 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b) or (r, g, b, a) tuples."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png_bytes(width, height, pixels))


# ---- shapes: (distance function, bounding box) ----

class Shape:
    def __init__(self, sdf, box):
        self.sdf = sdf
        self.box = box  # x0, y0, x1, y1


def circle(cx, cy, r):
    return Shape(lambda x, y: math.hypot(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r))


def ellipse(cx, cy, rx, ry):
    k = min(rx, ry)
    return Shape(lambda x, y: (math.hypot((x - cx) / rx, (y - cy) / ry) - 1.0) * k, (cx - rx, cy - ry, cx + rx, cy + ry))


def rounded_box(cx, cy, hw, hh, r):
    def sdf(x, y):
        qx = abs(x - cx) - hw + r
        qy = abs(y - cy) - hh + r
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r
    return Shape(sdf, (cx - hw, cy - hh, cx + hw, cy + hh))


def _segment(x, y, ax, ay, bx, by):
    px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy or 1.0)))
    return math.hypot(px - dx * t, py - dy * t)


def stroke(points, r):
    """A thick polyline with round ends."""
    segs = list(zip(points, points[1:]))
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return Shape(lambda x, y: min(_segment(x, y, a[0], a[1], b[0], b[1]) for a, b in segs) - r,
                 (min(xs) - r, min(ys) - r, max(xs) + r, max(ys) + r))


def arc(cx, cy, rx, ry, a0, a1, r, steps=16):
    """A stroke along part of an ellipse; angles in degrees, 0 = right, 90 = down."""
    pts = [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
            cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]
    return stroke(pts, r)


def polygon(points):
    n = len(points)

    def sdf(x, y):
        d = min(_segment(x, y, *points[i], *points[(i + 1) % n]) for i in range(n))
        inside = False
        for i in range(n):
            (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
            if (y0 > y) != (y1 > y) and x < (x1 - x0) * (y - y0) / (y1 - y0) + x0:
                inside = not inside
        return -d if inside else d
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return Shape(sdf, (min(xs), min(ys), max(xs), max(ys)))


def star(cx, cy, outer, inner, spikes=4, turn=-90):
    pts = []
    for i in range(spikes * 2):
        r = outer if i % 2 == 0 else inner
        a = math.radians(turn + 180.0 * i / spikes)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return polygon(pts)


# ---- colours ----

def vertical(top, bottom, y0, y1):
    """A fill that runs from top colour at y0 to bottom colour at y1."""
    def fill(x, y):
        t = max(0.0, min(1.0, (y - y0) / float(y1 - y0)))
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))
    return fill


def _colour(fill, x, y):
    return fill(x, y) if callable(fill) else fill


# ---- rendering ----

class Part:
    """Shapes drawn together: first the outline of every shape, then every fill."""
    def __init__(self, items, outline=0.0, line=(40, 40, 56)):
        self.items = items  # (shape, fill)
        self.outline = outline
        self.line = line


def shader(parts):
    """The colour at an art point (x, y), or None outside the silhouette."""
    grow = [(shape, part.outline) for part in parts for shape, _ in part.items if part.outline > 0]
    plain = [shape for part in parts for shape, _ in part.items if part.outline <= 0]

    def shade(x, y):
        def near(shape, pad):
            b = shape.box
            return b[0] - pad - 1 <= x <= b[2] + pad + 1 and b[1] - pad - 1 <= y <= b[3] + pad + 1

        inside = any(near(s, w) and s.sdf(x, y) - w < 0 for s, w in grow) or \
            any(near(s, 0) and s.sdf(x, y) < 0 for s in plain)
        if not inside:
            return None
        col = None
        for part in parts:
            for layer in ((0, part.outline), (1, 0.0)) if part.outline > 0 else ((1, 0.0),):
                for shape, fill in part.items:
                    if not near(shape, layer[1]):
                        continue
                    cover = max(0.0, min(1.0, 0.5 - (shape.sdf(x, y) - layer[1])))
                    if cover <= 0.0:
                        continue
                    c = part.line if layer[0] == 0 else _colour(fill, x, y)
                    col = c if col is None or cover >= 1.0 else tuple(a + (b - a) * cover for a, b in zip(col, c))
        if col is None:  # a sliver of the grown silhouette: take the outline colour
            col = parts[0].line
        return col
    return shade


def render(width, height, parts):
    shade = shader(parts)
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            col = shade(px + 0.5, py + 0.5)
            if col is None:
                row.append(KEY)
                continue
            px_col = tuple(int(round(max(0.0, min(255.0, v)))) for v in col)
            if px_col == KEY:
                px_col = (254, 0, 255)
            row.append(px_col)
        rows.append(row)
    return rows


# ---- the characters ----

INK = (36, 40, 58)
WHITE = (255, 255, 255)


def eyes(pose, left, right, size):
    """Eye parts for a pose around two centres; size scales the open eye."""
    parts = []
    if pose in ("normal", "smile_open"):
        for cx, cy in (left, right):
            parts.append(Part([(ellipse(cx, cy, size * 0.8, size), WHITE)], 2.0, INK))
            parts.append(Part([(circle(cx + 1, cy + size * 0.2, size * 0.5), INK),
                               (circle(cx + size * 0.25, cy - size * 0.1, size * 0.18), WHITE)]))
    elif pose == "surprised":
        for cx, cy in (left, right):
            parts.append(Part([(ellipse(cx, cy - 2, size, size * 1.2), WHITE)], 2.0, INK))
            parts.append(Part([(circle(cx, cy - 2, size * 0.3), INK)]))
    elif pose == "smile":
        for cx, cy in (left, right):
            parts.append(Part([(arc(cx, cy + size * 0.4, size * 0.8, size * 0.8, 200, 340, max(2.0, size * 0.16)), INK)]))
    elif pose == "blink":
        for cx, cy in (left, right):
            parts.append(Part([(arc(cx, cy - size * 0.3, size * 0.8, size * 0.6, 20, 160, max(2.0, size * 0.14)), INK)]))
    return parts


def mouth(pose, cx, cy, w, lip):
    if pose == "surprised":
        return [Part([(ellipse(cx, cy + 2, w * 0.35, w * 0.45), (150, 40, 40))], 2.0, INK)]
    if pose == "smile":
        return [Part([(polygon([(cx - w, cy - 2)] + [(cx + w * math.cos(math.radians(a)), cy - 2 + w * 0.9 * math.sin(math.radians(a)))
                                                 for a in range(0, 181, 15)]), (170, 50, 50))], 2.0, INK),
                Part([(ellipse(cx, cy + w * 0.55, w * 0.45, w * 0.22), lip)])]
    return [Part([(arc(cx, cy - w * 0.3, w * 0.6, w * 0.5, 30, 150, 2.0), INK)])]


def tavi(pose):
    """Character 0: a round sea-green creature with an antenna."""
    return render(200, 260, tavi_parts(pose))


def tavi_parts(pose):
    """Tavi's parts in drawing order, in the 200 x 260 picture's coordinates."""
    teal_top, teal_bottom = (120, 214, 200), (40, 150, 150)
    body = vertical((96, 196, 184), (34, 126, 132), 140, 250)
    parts = [
        Part([(stroke([(100, 44), (96, 24)], 3), (70, 90, 110))], 2.5, INK),
        Part([(circle(95, 17, 8), vertical((255, 236, 120), (240, 170, 40), 9, 25))], 2.5, INK),
        Part([(ellipse(72, 248, 24, 10), (40, 120, 126)), (ellipse(128, 248, 24, 10), (40, 120, 126))], 3.0, INK),
        Part([(rounded_box(100, 192, 56, 50, 30), body)], 3.0, INK),
        Part([(ellipse(100, 200, 36, 34), (248, 242, 214))]),
        Part([(stroke([(50, 168), (30, 212)], 12), body)], 3.0, INK),
        Part([(stroke([(150, 168), (170, 212)], 12), body)], 3.0, INK),
        Part([(ellipse(100, 92, 74, 62), vertical(teal_top, teal_bottom, 30, 154))], 3.0, INK),
        Part([(ellipse(56, 116, 11, 6), (244, 170, 110)), (ellipse(144, 116, 11, 6), (244, 170, 110))]),
    ]
    eye_pose = "normal" if pose == "normal" else pose
    parts += eyes(eye_pose, (76, 90), (124, 90), 15)
    parts += mouth(pose, 100, 124, 13, (236, 120, 110))
    return parts


def kit(pose):
    """Character 1: a small orange fox with a white muzzle and a bushy tail."""
    fur = vertical((250, 168, 76), (214, 106, 36), 20, 180)
    parts = [
        Part([(stroke([(96, 150), (112, 128), (114, 100)], 12), fur)], 2.5, INK),
        Part([(circle(114, 96, 9), (252, 248, 240))], 2.5, INK),
        Part([(polygon([(26, 42), (30, 4), (58, 28)]), fur), (polygon([(104, 42), (100, 4), (72, 28)]), fur)], 2.5, INK),
        Part([(polygon([(33, 34), (34, 14), (48, 28)]), (90, 56, 40)), (polygon([(97, 34), (96, 14), (82, 28)]), (90, 56, 40))]),
        Part([(ellipse(46, 172, 15, 7), (150, 80, 30)), (ellipse(84, 172, 15, 7), (150, 80, 30))], 2.5, INK),
        Part([(ellipse(65, 136, 36, 38), fur)], 2.5, INK),
        Part([(ellipse(65, 144, 20, 24), (252, 246, 232))]),
        Part([(circle(65, 66, 44), fur)], 2.5, INK),
        Part([(ellipse(65, 86, 26, 17), (252, 246, 232))]),
        Part([(ellipse(65, 76, 5, 4), INK)]),
    ]
    parts += eyes(pose, (47, 60), (83, 60), 8)
    parts += mouth(pose, 65, 90, 7, (236, 120, 110))
    return render(130, 180, parts)


# ---- balloons and emotions ----

def balloon(width, height, body, tail, line):
    paper = vertical((255, 255, 255), (255, 255, 255), 0, height)
    return render(width, height, [Part([(rounded_box(*body), paper), (polygon(tail), paper)], 2.0, line)])


def emotion(kind, size=48):
    s = size / 48.0
    if kind == "joy":
        parts = [Part([(star(22 * s, 24 * s, 18 * s, 6 * s), vertical((255, 244, 140), (246, 190, 40), 6 * s, 42 * s)),
                       (star(39 * s, 10 * s, 8 * s, 3 * s), (255, 226, 90))], 2.0, (120, 80, 20))]
    elif kind == "surprise":
        parts = [Part([(circle(24 * s, 24 * s, 20 * s), (255, 226, 80))], 2.0, INK),
                 Part([(stroke([(24 * s, 12 * s), (24 * s, 26 * s)], 3.5 * s), INK), (circle(24 * s, 34 * s, 3.5 * s), INK)])]
    elif kind == "sweat":
        parts = [Part([(circle(24 * s, 30 * s, 13 * s), vertical((190, 230, 255), (70, 150, 230), 6 * s, 44 * s)),
                       (polygon([(13.5 * s, 23 * s), (24 * s, 3 * s), (34.5 * s, 23 * s)]), vertical((190, 230, 255), (70, 150, 230), 6 * s, 44 * s))],
                      2.0, (30, 60, 110)),
                 Part([(ellipse(19 * s, 30 * s, 3 * s, 5 * s), WHITE)])]
    else:  # anger
        red = (222, 44, 44)
        near, far, r = 5 * s, 43 * s, 15 * s
        parts = [Part([(arc(near, near, r, r, 10, 80, 3.2 * s), red),
                       (arc(far, near, r, r, 100, 170, 3.2 * s), red),
                       (arc(near, far, r, r, 280, 350, 3.2 * s), red),
                       (arc(far, far, r, r, 190, 260, 3.2 * s), red)], 2.0, (90, 10, 10))]
    return render(size, size, parts)


# ---- the test fixture's plain set ----

def block(width, height, colour, shape="box"):
    if shape == "box":
        s = rounded_box(width / 2, height / 2, width / 2 - 1, height / 2 - 1, 6)
    else:
        s = ellipse(width / 2, height / 2, width / 2 - 1, height / 2 - 1)
    return render(width, height, [Part([(s, colour)], 2.0, INK)])


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    out = []

    def save(rel, rows):
        write_png(os.path.join(root, rel), len(rows[0]), len(rows), rows)
        out.append(rel)

    for pose in ("normal", "smile", "surprised", "blink"):
        save("resource/texture/default/tavi_%s.png" % pose, tavi(pose))
        save("resource/texture/default/kit_%s.png" % pose, kit(pose))
    save("resource/scriptor/default/balloon0.png",
         balloon(320, 130, (160, 57, 156, 54, 8), [(250, 108), (286, 108), (306, 129)], (60, 110, 140)))
    save("resource/scriptor/default/balloon1.png",
         balloon(336, 118, (160, 57, 156, 54, 8), [(312, 60), (312, 92), (335, 84)], (170, 110, 50)))
    for kind in ("joy", "surprise", "sweat", "anger"):
        save("resource/emotion/default/%s.png" % kind, emotion(kind))

    fixture = "tests/data/textureset/resource"
    save(fixture + "/texture/alt/robot.png", block(80, 100, (150, 160, 176)))
    save(fixture + "/texture/alt/ball.png", block(60, 60, (120, 200, 90), "ellipse"))
    save(fixture + "/scriptor/alt/note.png", block(200, 80, (250, 250, 236)))
    save(fixture + "/emotion/alt/spark.png", emotion("joy", 32))
    for rel in out:
        print(rel)


if __name__ == "__main__":
    main()
