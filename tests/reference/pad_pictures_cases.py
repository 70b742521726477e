#!/usr/bin/env python3
"""pad_pictures_cases.py OUT.json: the reference pictures the unit test of
the handwriting windows' fixed pictures compares with, as
{name: {"w", "h", "rows"}} (rows: hex RGB lines from the top)."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pad_reference as ref  # noqa: E402

# (name, width, height, (top, middle, bottom, edge) or None for the defaults)
GRADIENTS = [
    ("gradient-344x40", 344, 40, None),
    ("gradient-600x40", 600, 40, None),
    ("gradient-26x40", 26, 40, None),
    ("gradient-25x40", 25, 40, None),
    ("gradient-20x40", 20, 40, None),
    ("gradient-5x40", 5, 40, None),
    ("gradient-3x40", 3, 40, None),
    ("gradient-344x74", 344, 74, None),
    ("gradient-rising-60x31", 60, 31, (0x102030, 0x405070, 0xF0E0D0, 0x000000)),
    ("gradient-flat-top-40x40", 40, 40, (0x123456, 0x123456, 0xFFFFFF, 0x000000)),
    ("gradient-flat-bottom-40x40", 40, 40, (0x000000, 0x808080, 0x808080, 0xFFFFFF)),
]


def source_pixel(x, y):
    """The halftone cases' source picture (COLORREF)."""
    return ((x * 37 + y * 11) % 256) | ((x * x + y * 3) % 256) << 8 | ((x * y) % 256) << 16


# (name, target w, h, dst rect, src rect) over a 37 x 23 source
HALFTONES = [
    ("halftone-shrink", 12, 8, (0, 0, 12, 8), (0, 0, 37, 23)),
    ("halftone-enlarge", 80, 50, (0, 0, 80, 50), (0, 0, 37, 23)),
    ("halftone-mixed", 60, 9, (0, 0, 60, 9), (3, 2, 30, 22)),
    ("halftone-clipped", 30, 20, (-7, -5, 33, 25), (0, 0, 37, 23)),
    ("halftone-part", 30, 20, (4, 3, 17, 12), (10, 5, 36, 23)),
]


def main(out):
    cases = {}

    def put(name, buf):
        cases[name] = {"w": buf.w, "h": buf.h, "rows": buf.rgb_rows()}

    for name, w, h, colours in GRADIENTS:
        buf = ref.new_buffer(w, h, 0xFFFFFF)
        ref.gradient(buf, 0, 0, w, h, *(colours or (ref.TOP, ref.MIDDLE, ref.BOTTOM, ref.EDGE)))
        put(name, buf)
    put("strip", ref.strip())
    put("strip-eraser", ref.strip(eraser_pressed=True))
    put("band-20", ref.strip(20))
    put("palette-eraser", ref.palette([], eraser_pressed=True))
    src = ref.Buffer(37, 23)
    for y in range(23):
        for x in range(37):
            src.px[y][x] = ref.bgr(source_pixel(x, y))
    for name, tw, th, d, s in HALFTONES:
        target = ref.new_buffer(tw, th, 0x00FF00)
        stretched = ref.halftone(src, s[0], s[1], s[2] - s[0], s[3] - s[1], d[2] - d[0], d[3] - d[1])
        ref.blit(target, stretched, d[0], d[1])
        put(name, target)
    json.dump(cases, open(out, "w"))


if __name__ == "__main__":
    main(sys.argv[1])
