#!/usr/bin/env python3
"""Draws the sample seal pictures (a red round stamp, a square stamp and a
black signature) as PNG files. Run once; the PNG files are kept in the tree and
the build turns them into seal data."""
import math
import struct
import sys
import zlib


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a); y = 0 is the top line."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def coverage(inside, x, y, samples=4):
    """Fraction of a pixel covered by a shape, by supersampling."""
    hits = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def star_contains(px, py, cx, cy, r_out, r_in):
    angle = math.atan2(py - cy, px - cx) + math.pi / 2
    dist = math.hypot(px - cx, py - cy)
    sector = (angle % (2 * math.pi / 5)) / (2 * math.pi / 5)
    edge = r_in + (r_out - r_in) * abs(1 - 2 * sector)
    return dist <= edge


def round_stamp(size=160):
    c = size / 2

    def inside(px, py):
        d = math.hypot(px - c, py - c)
        if c - 8 <= d <= c - 2:
            return True  # the ring
        if c - 30 <= d <= c - 14:  # dashes standing for the text around the ring
            a = math.degrees(math.atan2(py - c, px - c)) % 360
            return 200 <= a <= 340 and int(a) % 14 < 9
        return star_contains(px, py, c, c, 30, 12)

    def pixel(x, y):
        a = coverage(inside, x, y)
        return (214, 24, 32, int(round(a * 255)))

    return pixel


def square_stamp(size=96):
    def inside(px, py):
        if 4 <= px <= size - 4 and 4 <= py <= size - 4 and not (10 <= px <= size - 10 and 10 <= py <= size - 10):
            return True
        cell = (int(px) // 16, int(py) // 16)
        return 16 <= px < size - 16 and 16 <= py < size - 16 and (cell[0] + cell[1]) % 2 == 0 and int(px) % 16 < 11

    def pixel(x, y):
        return (200, 0, 0, 255) if inside(x + 0.5, y + 0.5) else (255, 255, 255, 255)

    return pixel


def signature(width=200, height=72):
    # A flowing stroke: a sum of sines, drawn as a thick antialiased curve.
    points = []
    for i in range(400):
        t = i / 399
        x = 12 + t * (width - 24)
        y = height / 2 + 18 * math.sin(t * 9.5) * math.cos(t * 2.3) + 6 * math.sin(t * 31)
        points.append((x, y))

    def inside(px, py):
        for (x, y) in points[::2]:
            if abs(px - x) < 3 and (px - x) ** 2 + (py - y) ** 2 <= 4.0:
                return True
        return False

    def pixel(x, y):
        return (16, 16, 16, int(round(coverage(inside, x, y, 3) * 255)))

    return pixel


def main(out_dir):
    write_png(f"{out_dir}/stamp.png", 160, 160, round_stamp())
    write_png(f"{out_dir}/square.png", 96, 96, square_stamp())
    write_png(f"{out_dir}/signature.png", 200, 72, signature())


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
