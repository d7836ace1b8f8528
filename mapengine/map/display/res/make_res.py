#!/usr/bin/env python3
"""Writes the map view's default marker images (RGBA PNG) into this folder.

The shapes are drawn here from simple geometry; run it again after changing
one. point.sty, line.sty and imgres.cfg are kept by hand beside them.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(name, w, h, pixel):
    rows = b""
    for y in range(h):
        rows += b"\x00" + b"".join(bytes(pixel(x + 0.5, y + 0.5)) for x in range(w))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)


def pin(colour):
    # A round head standing on a point at the bottom middle.
    w, h = 24, 32
    cx, cy, r = 12, 11, 10

    def px(x, y):
        d = math.hypot(x - cx, y - cy)
        if d <= 4:
            return WHITE
        if d <= r:
            return colour
        # The tail narrows from the head's width to the tip.
        if cy < y <= h:
            half = r * (h - y) / (h - cy)
            if abs(x - cx) <= half:
                return colour
        return CLEAR

    return w, h, px


def dot(colour, side):
    c = side / 2.0

    def px(x, y):
        d = math.hypot(x - c, y - c)
        if d <= c - 3:
            return colour
        if d <= c - 1:
            return WHITE
        return CLEAR

    return side, side, px


def arrow(degrees):
    # A small arrow head pointing away from the centre of the location.
    side = 16
    c = side / 2.0
    t = math.radians(degrees)
    tip = (c + 7 * math.sin(t), c - 7 * math.cos(t))
    left = (c + 6 * math.sin(t - 2.4), c - 6 * math.cos(t - 2.4))
    right = (c + 6 * math.sin(t + 2.4), c - 6 * math.cos(t + 2.4))

    def inside(x, y):
        def side_of(a, b):
            return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])

        s = [side_of(tip, left), side_of(left, right), side_of(right, tip)]
        return all(v >= 0 for v in s) or all(v <= 0 for v in s)

    def px(x, y):
        return (30, 110, 230, 255) if inside(x, y) else CLEAR

    return side, side, px


def main():
    images = {
        "pin_red.png": pin((220, 40, 40, 255)),
        "pin_start.png": pin((40, 170, 60, 255)),
        "pin_end.png": pin((230, 120, 20, 255)),
        "dot_blue.png": dot((40, 90, 220, 255), 16),
        "dot_bkg.png": dot((240, 140, 20, 255), 14),
    }
    for k in range(18):
        images["dir_%02d.png" % k] = arrow(20 * k)
    for name, (w, h, px) in images.items():
        write_png(name, w, h, px)


if __name__ == "__main__":
    main()
