#!/usr/bin/env python3
"""A second, independent rasteriser of handwriting ink, written from the ink
format and drawing rules alone (it shares no code with the control). Tests
render seeded inks with it and with `velumar-ink render` and compare every
pixel. Also writes InkData and the canvas data part.

Arithmetic follows C: integer division truncates towards zero, >> of a
negative value is arithmetic, trunc() of doubles, doubles evaluated left to
right as the rules write them.
"""
import math
import struct


def cdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def to_i16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


class Buffer:
    """A white 24-bit picture; pixels[j][i] = (b, g, r), row j from the top."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(255, 255, 255)] * w for _ in range(h)]

    def rgb_rows(self):
        """Rows from the top as hex RGB lines, as png_rows.py prints them."""
        return ["".join("%02x%02x%02x" % (p[2], p[1], p[0]) for p in row) for row in self.px]


def stamp_disc(buf, x, y, r, colour):
    rr = max(r, 12)
    inner2 = (rr - 8) * (rr - 8)
    outer2 = (rr + 8) * (rr + 8)
    new = ((colour >> 16) & 255, (colour >> 8) & 255, colour & 255)  # b, g, r
    # Pixels whose corner is farther than rr + 8 on either axis cannot change.
    i0 = max(0, (x - rr - 8) // 16)
    i1 = min(buf.w - 1, (x + rr + 8) // 16 + 1)
    j0 = max(0, (y - rr - 8) // 16)
    j1 = min(buf.h - 1, (y + rr + 8) // 16 + 1)
    for j in range(j0, j1 + 1):
        row = buf.px[j]
        dy2 = (16 * j - y) ** 2
        for i in range(i0, i1 + 1):
            d = (16 * i - x) ** 2 + dy2
            if d < inner2:
                row[i] = new
            elif d < outer2 and row[i] != new:
                e = math.trunc(float(rr) - math.sqrt(float(d)) + 8.0)
                e = cdiv(e + 2, 3)
                old = row[i]
                row[i] = tuple((old[c] * (16 - e) + new[c] * e) >> 4 for c in range(3))


def draw_segment(buf, colour, x0, y0, r0, x1, y1, r1):
    dx, dy = x1 - x0, y1 - y0
    if abs(dx) < 16 and abs(dy) < 16:
        stamp_disc(buf, x1, y1, r1, colour)
        return
    m = max(min(r0, r1), 12)
    x_major = abs(dx) >= abs(dy)
    major_d, minor_d = (dx, dy) if x_major else (dy, dx)
    if 3 * abs(major_d) <= m:
        stamp_disc(buf, x1, y1, r1, colour)
        return
    step = cdiv(m, 3)
    step = 16 if step < 16 else step - step % 16
    if major_d < 0:
        step = -step
    minor_inc = cdiv(minor_d * step * 16, major_d)
    radius_inc = cdiv((r1 - r0) * step * 16, major_d)
    major, end = (x0, x1) if x_major else (y0, y1)
    minor = (y0 if x_major else x0) * 16
    radius = r0 * 16
    while (major < end) if step > 0 else (major > end):
        if x_major:
            stamp_disc(buf, major, minor >> 4, radius >> 4, colour)
        else:
            stamp_disc(buf, minor >> 4, major, radius >> 4, colour)
        major += step
        minor += minor_inc
        radius += radius_inc


class Ink:
    def __init__(self, rect, strokes):
        self.rect = rect  # (left, top, right, bottom)
        self.strokes = strokes  # [(colour, [(x, y, width), ...])]

    def inkdata(self):
        out = struct.pack("<hhhhhh", *self.rect, len(self.strokes), 0)
        for colour, pts in self.strokes:
            out += struct.pack("<IhH", colour, len(pts), 8 + 6 * len(pts))
            for x, y, w in pts:
                out += struct.pack("<HHH", w, x & 0xFFFF, y & 0xFFFF)
        return out

    def data_part(self, cw, ch):
        return struct.pack("<HH", cw, ch) + self.inkdata()

    def bounds(self):
        xs = [p[0] & 0xFFFF for _, pts in self.strokes for p in pts]
        ys = [p[1] & 0xFFFF for _, pts in self.strokes for p in pts]
        if not xs:
            return (0, 0, 0, 0)
        return (min(xs), min(ys), max(xs) + 1, max(ys) + 1)

    def render(self, buf, ox, oy, zoom):
        left, top, right, bottom = (to_i16(v) for v in self.rect)
        fx, fy = float(ox), float(oy)
        if left < right and top < bottom:
            s = min(buf.w / (right - left), buf.h / (bottom - top)) * zoom / 100
            gx, gy = left, top
        elif zoom == 100:
            s, gx, gy = 1.0, left, top
        elif ox != 0 or oy != 0:
            s, gx, gy = zoom / 100, ox, oy
        else:
            b = self.bounds()
            s = zoom / 100
            gx, gy = b[0], b[1]
            fx, fy = float(b[0]), float(b[1])

        def mx(x):
            return math.trunc(((x - gx) * s + fx) * 16.0)

        def my(y):
            return math.trunc(((y - gy) * s + fy) * 16.0)

        def clampw(w):
            return min(max(w, 1), 255)

        def mr(w):
            return math.trunc(clampw(w) * s * 8.0)

        for colour, raw in self.strokes:
            pts = [(x & 0xFFFF, y & 0xFFFF, w & 0xFFFF) for x, y, w in raw]
            if not pts:
                continue
            X0, Y0, R0 = mx(pts[0][0]), my(pts[0][1]), mr(pts[0][2])
            XL, YL, RL = mx(pts[-1][0]), my(pts[-1][1]), mr(pts[-1][2])
            if len(pts) == 1:
                stamp_disc(buf, X0, Y0, R0, colour)
                continue
            if len(pts) <= 4:
                if X0 == XL and Y0 == YL:
                    stamp_disc(buf, XL, YL, max(R0, RL), colour)
                else:
                    draw_segment(buf, colour, X0, Y0, R0, XL, YL, RL)
                    stamp_disc(buf, XL, YL, RL, colour)
                continue
            px, py, pr = X0, Y0, R0
            for k in range(4, len(pts)):
                five = pts[k - 4:k + 1]
                xa = cdiv(sum(p[0] for p in five) + 2, 5)
                ya = cdiv(sum(p[1] for p in five) + 2, 5)
                X, Y = mx(xa), my(ya)
                R = math.trunc(cdiv(sum(clampw(p[2]) * 8 for p in five) + 2, 5) * s)
                if abs(X - px) > 1 or abs(Y - py) > 1:
                    draw_segment(buf, colour, px, py, pr, X, Y, R)
                    px, py, pr = X, Y, R
                elif R != pr:
                    stamp_disc(buf, X, Y, R, colour)
                    pr = R
            if XL == px and YL == py:
                stamp_disc(buf, px, py, max(pr, RL), colour)
            else:
                draw_segment(buf, colour, px, py, pr, XL, YL, RL)
                stamp_disc(buf, XL, YL, RL, colour)
