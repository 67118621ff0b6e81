#!/usr/bin/python3
"""Draws the Zelu application icon: a rounded square in an indigo-to-violet
gradient holding a white note page with text lines and a yellow spark.

    python3 icons/draw_icon.py 1024 icons/icon.png
    python3 icons/draw_icon.py 32 icons/32x32.png

Standard library only. The picture is defined by exact shapes in a unit
square and rendered at any size with anti-aliased edges (each pixel that an
edge crosses is sampled 8 x 8 times; the output is straight RGBA, 8 bits).
"""

import struct
import sys
import zlib

# Colours (sRGB, 0..255).
TOP = (91, 108, 249)       # gradient at the top of the square
BOTTOM = (139, 92, 246)    # gradient at the bottom
PAGE = (255, 255, 255)
TITLE = (79, 84, 229)
LINE = (165, 172, 250)
SPARK = (255, 201, 64)

# Geometry in unit coordinates (x right, y down).
SQUARE = (0.04, 0.04, 0.96, 0.96, 0.20)     # left, top, right, bottom, corner radius
PAGE_BOX = (0.25, 0.22, 0.67, 0.80, 0.055)
TITLE_BAR = (0.33, 0.50, 0.33, 0.055)       # x from, x to, y centre, thickness
LINES = [(0.33, 0.59, 0.47), (0.33, 0.59, 0.57), (0.33, 0.51, 0.67)]
LINE_THICKNESS = 0.04
SPARKS = [(0.70, 0.31, 0.155), (0.81, 0.49, 0.065)]   # centre x, centre y, radius
SPARK_EXPONENT = 0.7        # below 1 the sides curve inwards: a four-pointed star
HALO = 1.32                 # the cut-out ring around a spark, as a radius factor


def in_rounded_rect(x, y, box):
    left, top, right, bottom, r = box
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + r), right - r)
    cy = min(max(y, top + r), bottom - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_capsule(x, y, x0, x1, yc, thickness):
    r = thickness / 2
    cx = min(max(x, x0 + r), x1 - r)
    return (x - cx) ** 2 + (y - yc) ** 2 <= r * r


def in_spark(x, y, cx, cy, r):
    dx = abs(x - cx) / r
    dy = abs(y - cy) / r
    if dx > 1 or dy > 1:
        return False
    return dx ** SPARK_EXPONENT + dy ** SPARK_EXPONENT <= 1


def gradient(y):
    t = min(max((y - SQUARE[1]) / (SQUARE[3] - SQUARE[1]), 0.0), 1.0)
    return tuple(a + (b - a) * t for a, b in zip(TOP, BOTTOM))


def layer(x, y):
    """The topmost shape at a point: 0 outside the square, 1 the square, 2 the
    page, 3 the title bar, 4 a text line, 5 a spark."""
    if not in_rounded_rect(x, y, SQUARE):
        return 0
    for cx, cy, r in SPARKS:
        if in_spark(x, y, cx, cy, r):
            return 5
    for cx, cy, r in SPARKS:
        if in_spark(x, y, cx, cy, r * HALO):
            return 1
    if not in_rounded_rect(x, y, PAGE_BOX):
        return 1
    if in_capsule(x, y, *TITLE_BAR):
        return 3
    for x0, x1, yc in LINES:
        if in_capsule(x, y, x0, x1, yc, LINE_THICKNESS):
            return 4
    return 2


def colour(kind, y):
    return {1: None, 2: PAGE, 3: TITLE, 4: LINE, 5: SPARK}.get(kind) or gradient(y)


def render(size):
    n = 8  # samples per axis on edge pixels
    step = 1.0 / size
    # Which shape each pixel corner lies in; a pixel whose four corners agree is
    # taken as uniform (no feature of the icon is smaller than a pixel at the
    # sizes this is used for), any other pixel is supersampled.
    corners = [[layer(i * step, j * step) for i in range(size + 1)] for j in range(size + 1)]
    rows = []
    for j in range(size):
        row = bytearray()
        yc = (j + 0.5) * step
        for i in range(size):
            k = corners[j][i]
            uniform = size >= 128 and k == corners[j][i + 1] == corners[j + 1][i] == corners[j + 1][i + 1]
            if uniform:
                c = colour(k, yc)
                row += bytes((round(c[0]), round(c[1]), round(c[2]), 255 if k else 0))
                continue
            acc = [0.0, 0.0, 0.0]
            covered = 0
            for sj in range(n):
                y = (j + (sj + 0.5) / n) * step
                for si in range(n):
                    x = (i + (si + 0.5) / n) * step
                    kind = layer(x, y)
                    if kind:
                        c = colour(kind, y)
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        covered += 1
            if covered:
                c = [v / covered for v in acc]
            else:
                c = gradient(yc)  # invisible; a neighbour's colour keeps naive resamplers clean
            row += bytes((round(c[0]), round(c[1]), round(c[2]), round(255 * covered / (n * n))))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + r for r in rows)  # filter type 0 keeps the output simple and stable
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: draw_icon.py SIZE OUTPUT.png")
    size = int(sys.argv[1])
    with open(sys.argv[2], "wb") as f:
        f.write(png(size, render(size)))


if __name__ == "__main__":
    main()
