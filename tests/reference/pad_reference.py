#!/usr/bin/env python3
"""An independent drawing of the handwriting windows' pictures, written from
the drawing rules alone (it shares no code with the control): the toolbar's
gradient background, the toolbar strip with its button images, the pad's tool
palette, the pop-up's ruled canvas and the pop-up window's picture, and the
HALFTONE stretch of the full-screen pad's view.

Pictures are Buffer objects of ink_reference (pixels as (b, g, r) rows from
the top); colours are COLORREF numbers (0x00BBGGRR).

Single-precision steps are rounded to the nearest float32 one operation at a
time (round half to even), as IEEE 754 does; integer casts truncate.
"""
import math
import os
import struct
import sys
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ink_reference import Buffer, cdiv, draw_segment  # noqa: E402

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BUTTONS_BMP = os.path.join(SOURCE, "resources", "handwriting", "buttons.bmp")

APPWORKSPACE = 0xABABAB
RULE_COLOUR = 0xDCDCDC
RULE_STEP = 24
BAND_HEIGHT = 40
MASK = 0xC0C0C0
# The interface colours the gradient uses by default (slots 15, 14, 16, 13).
TOP, MIDDLE, BOTTOM, EDGE = 0xFAF4F3, 0xECE2E1, 0xB59799, 0xF7F3F3

# Strip layout: 36 x 36 cells at y = 2 from x = 2; separators 8 wide.
CELL = 36
CELL_TOP = 2
SEPARATOR = 8
# The 11 toolbar positions: image index, or None for a separator.
BUTTONS = [0, 1, None, 2, 3, 4, 5, 6, None, 7, 8]
ERASER_POSITION = 7
FRAME_COLOUR = 0x808080
STRIP_WIDTH, STRIP_HEIGHT = 344, 40

PALETTE_WIDTH, PALETTE_HEIGHT = 344, 74
CAPTION_HEIGHT = 20
CAPTION_COLOUR = 0xD1B499


def bgr(c):
    return ((c >> 16) & 255, (c >> 8) & 255, c & 255)


def colorref(p):
    return p[0] << 16 | p[1] << 8 | p[2]


def new_buffer(w, h, colour):
    buf = Buffer(w, h)
    fill(buf, 0, 0, w, h, colour)
    return buf


def fill(buf, left, top, right, bottom, colour):
    p = bgr(colour)
    for y in range(max(0, top), min(buf.h, bottom)):
        row = buf.px[y]
        for x in range(max(0, left), min(buf.w, right)):
            row[x] = p


def plot(buf, x, y, colour):
    if 0 <= x < buf.w and 0 <= y < buf.h:
        buf.px[y][x] = bgr(colour)


# ---- float32 arithmetic ----

def f32(v):
    """The float32 nearest to v (an int, Fraction or float), ties to even."""
    v = Fraction(v)
    if v == 0:
        return Fraction(0)
    sign = -1 if v < 0 else 1
    a = abs(v)
    e = math.floor(math.log2(a.numerator) - math.log2(a.denominator))
    # Correct the estimate so 2^e <= a < 2^(e+1).
    while Fraction(2) ** e > a:
        e -= 1
    while Fraction(2) ** (e + 1) <= a:
        e += 1
    e = max(e, -126)
    scale = Fraction(2) ** (23 - e)
    m = a * scale
    q, r = divmod(m.numerator, m.denominator)
    twice = 2 * r
    if twice > m.denominator or (twice == m.denominator and q % 2 == 1):
        q += 1
    return sign * Fraction(q) / scale


def add(a, b):
    return f32(Fraction(a) + Fraction(b))


def div(a, b):
    return f32(Fraction(a) / Fraction(b))


def mul(a, b):
    return f32(Fraction(a) * Fraction(b))


def trunc(v):
    return math.trunc(v)


def channels(c):
    return [c & 255, (c >> 8) & 255, (c >> 16) & 255]  # r, g, b


def from_channels(ch):
    return ch[0] | ch[1] << 8 | ch[2] << 16


# ---- toolbar background ----

def gradient(buf, left, top, right, bottom, top_c=TOP, middle_c=MIDDLE, bottom_c=BOTTOM,
             edge_c=EDGE):
    """Paints the vertical gradient over the rectangle of buf, computed in
    the rectangle's own coordinates (the toolbar paints its client area)."""
    width = right - left
    s = 12 if width > 25 else max(0, trunc((width - 4) / 2))
    if top_c == middle_c:
        fill(buf, left, top, right, bottom, top_c)
        return
    edge = channels(edge_c)

    def band_rows(y0, y1, band):
        y0, y1 = y0 + top, y1 + top
        fill(buf, left + s, y0, min(right, right - s + 1), y1, from_channels(band))
        for y in range(y0, y1):
            for i in range(s):
                v = [trunc(add(edge[c], div((band[c] - edge[c]) * i, s))) for c in range(3)]
                plot(buf, left + i, y, from_channels(v))
                plot(buf, right - 1 - i, y, from_channels(v))

    def half(y, start_c, end_c, height):
        a, b = channels(start_c), channels(end_c)
        n = max(abs(a[c] - b[c]) for c in range(3))
        if n == 0:
            return y, None
        h = div(height, n)
        inc = [div(b[c] - a[c], n) for c in range(3)]
        col = [Fraction(v) for v in a]
        band = a
        for _ in range(n):
            prev = y
            y = add(y, h)
            col = [add(col[c], inc[c]) for c in range(3)]
            band = [trunc(v) for v in col]
            if trunc(y) != trunc(prev):
                band_rows(trunc(prev), trunc(y), band)
        return y, band

    height = bottom - top
    y, last = half(Fraction(0), top_c, middle_c, mul(height, Fraction(1, 2)))
    y, band = half(y, middle_c, bottom_c, add(height, -y))
    last = band or last
    if trunc(y) < height:
        fill(buf, left, top + trunc(y), right, bottom, from_channels(last))


# ---- button images ----

_images = None


def button_images():
    """The committed 288 x 28 bitmap as rows of COLORREFs from the top."""
    global _images
    if _images is None:
        d = open(BUTTONS_BMP, "rb").read()
        assert d[:2] == b"BM"
        offset, = struct.unpack_from("<I", d, 10)
        w, h, planes, bits = struct.unpack_from("<iiHH", d, 18)
        assert (w, h, planes, bits) == (288, 28, 1, 4)
        palette = [d[54 + 4 * i + 2] | d[54 + 4 * i + 1] << 8 | d[54 + 4 * i] << 16
                   for i in range(16)]
        stride = (w * 4 + 31) // 32 * 4
        rows = []
        for y in range(h):
            line = d[offset + (h - 1 - y) * stride:]
            rows.append([palette[(line[x // 2] >> 4) if x % 2 == 0 else line[x // 2] & 15]
                         for x in range(w)])
        _images = rows
    return _images


def draw_image(buf, index, x, y):
    rows = button_images()
    for j in range(28):
        for i in range(32):
            c = rows[j][32 * index + i]
            if c != MASK:
                plot(buf, x + i, y + j, c)


def cells():
    """(position, image, left) of every button cell, left to right."""
    out, x = [], 2
    for pos, image in enumerate(BUTTONS):
        if image is None:
            x += SEPARATOR
        else:
            out.append((pos, image, x))
            x += CELL
    return out


def strip_content(buf, dx, dy, eraser_pressed):
    """The buttons of a strip whose top-left lies at (dx, dy) of buf."""
    for pos, image, x in cells():
        cx, cy = dx + x, dy + CELL_TOP
        draw_image(buf, image, cx + (CELL - 32) // 2, cy + (CELL - 28) // 2)
        if pos == ERASER_POSITION and eraser_pressed:
            for i in range(CELL):
                plot(buf, cx + i, cy, FRAME_COLOUR)
                plot(buf, cx + i, cy + CELL - 1, FRAME_COLOUR)
                plot(buf, cx, cy + i, FRAME_COLOUR)
                plot(buf, cx + CELL - 1, cy + i, FRAME_COLOUR)


def strip(width=STRIP_WIDTH, eraser_pressed=False):
    buf = new_buffer(width, STRIP_HEIGHT, 0xFFFFFF)
    gradient(buf, 0, 0, width, STRIP_HEIGHT)
    strip_content(buf, 0, 0, eraser_pressed)
    return buf


def blit(dst, src, x, y):
    for j in range(src.h):
        if 0 <= y + j < dst.h:
            for i in range(src.w):
                if 0 <= x + i < dst.w:
                    dst.px[y + j][x + i] = src.px[j][i]


def palette(caption_pixels, eraser_pressed=False):
    """The pad's tool palette, 344 x 74. caption_pixels: rows 0..19 as drawn
    by the text renderer, a list of (x, y) pixels of the caption text (the
    reference does not rasterise fonts; the test takes them from a caption of
    the same text drawn alone)."""
    buf = new_buffer(PALETTE_WIDTH, PALETTE_HEIGHT, APPWORKSPACE)
    fill(buf, 0, 0, PALETTE_WIDTH, CAPTION_HEIGHT, CAPTION_COLOUR)
    for x, y in caption_pixels:
        plot(buf, x, y, 0)
    blit(buf, strip(PALETTE_WIDTH, eraser_pressed), 0, CAPTION_HEIGHT)
    return buf


# ---- the pop-up ----

def ruled_canvas(w, h):
    buf = new_buffer(w, h, 0xFFFFFF)
    for y in range(0, h, RULE_STEP):
        fill(buf, 0, y, w, y + 1, RULE_COLOUR)
    return buf


def popup_picture(client_w, client_h, canvas, eraser_pressed=False):
    """The pop-up's client: the 40-pixel band over the canvas (a Buffer of the
    canvas size, drawn from y = 40 down)."""
    buf = new_buffer(client_w, client_h, 0xFFFFFF)
    gradient(buf, 0, 0, client_w, BAND_HEIGHT)
    strip_content(buf, 0, 0, eraser_pressed)
    for j in range(min(canvas.h, client_h - BAND_HEIGHT)):
        row = buf.px[BAND_HEIGHT + j]
        src = canvas.px[j]
        for i in range(min(canvas.w, client_w)):
            row[i] = src[i]
    return buf


# ---- live drawing ----

class LiveInk:
    """Pen events on a canvas Buffer, drawn as the pen moves (the five-point
    smoothing window); records the strokes as (colour, [(x, y, width)])."""

    def __init__(self, canvas):
        self.canvas = canvas
        self.strokes = []
        self.window = []
        self.head = None

    def down(self, x, y, width, colour):
        self.colour = colour
        self.strokes.append((colour, [(x, y, width)]))
        self.window = [(x, y, width)]
        self.head = (x * 16, y * 16, width * 8)

    def move(self, x, y, width):
        self.strokes[-1][1].append((x, y, width))
        if len(self.window) < 5:
            self.window.append((x, y, width))
            return
        six = self.window + [(x, y, width)]
        xs = cdiv(sum(p[0] * 16 for p in six) + 3, 6)
        ys = cdiv(sum(p[1] * 16 for p in six) + 3, 6)
        rs = cdiv(sum(p[2] * 8 for p in six) + 3, 6)
        draw_segment(self.canvas, self.colour, *self.head, xs, ys, rs)
        self.window = self.window[1:] + [(x, y, width)]
        self.head = (xs, ys, rs)

    def up(self):
        if len(self.window) == 5:
            e = self.window[4]
        else:
            w0 = self.window[0]
            self.head = (w0[0] * 16, w0[1] * 16, w0[2] * 8)
            e = self.window[-1]
        end = (e[0] * 16, e[1] * 16, e[2] * 8)
        if end[:2] != self.head[:2]:
            draw_segment(self.canvas, self.colour, *self.head, *end)
        self.window, self.head = [], None


# ---- HALFTONE ----

def spans(dst, src, start):
    out = []
    for k in range(dst):
        first = start + k * src // dst
        last = start + (k + 1) * src // dst if src > dst else first + 1
        out.append((first, max(last, first + 1)))
    return out


def halftone(src, sx, sy, sw, sh, dw, dh):
    """src's rectangle (sx, sy, sw, sh) stretched to a dw x dh Buffer: a
    shrunk pixel is the rounded mean of its source area, an enlarged one the
    nearest source pixel."""
    out = Buffer(dw, dh)
    cols, rows = spans(dw, sw, sx), spans(dh, sh, sy)
    for j, (r0, r1) in enumerate(rows):
        for i, (c0, c1) in enumerate(cols):
            n = (r1 - r0) * (c1 - c0)
            tot = [0, 0, 0]
            for y in range(r0, r1):
                line = src.px[y]
                for x in range(c0, c1):
                    p = line[x]
                    tot[0] += p[0]
                    tot[1] += p[1]
                    tot[2] += p[2]
            out.px[j][i] = tuple((t + n // 2) // n for t in tot)
    return out


# ---- comparing with a saved picture ----

def png_rows(path):
    sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
    from png_rows import rows
    return rows(path)


def first_difference(buf, hex_rows, dx=0, dy=0):
    """None when buf equals the region of the picture (hex RGB rows) at
    (dx, dy), else a text naming the first differing pixel."""
    want = buf.rgb_rows()
    if dy + buf.h > len(hex_rows) or (hex_rows and dx + buf.w > len(hex_rows[0]) // 6):
        return "picture is %dx%d, smaller than %dx%d at (%d, %d)" % (
            len(hex_rows[0]) // 6 if hex_rows else 0, len(hex_rows), buf.w, buf.h, dx, dy)
    for y in range(buf.h):
        got = hex_rows[dy + y][6 * dx:6 * (dx + buf.w)]
        if got != want[y]:
            for x in range(buf.w):
                if got[6 * x:6 * x + 6] != want[y][6 * x:6 * x + 6]:
                    return "pixel (%d, %d): got %s, want %s" % (
                        dx + x, dy + y, got[6 * x:6 * x + 6], want[y][6 * x:6 * x + 6])
    return None
