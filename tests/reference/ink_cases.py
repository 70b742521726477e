#!/usr/bin/env python3
"""Seeded inks for the exactness tests: taps, short and long strokes, widths 1
to 255 (and a few out of range), points off the canvas, target rectangles
smaller and larger than the buffer, and the four origin rules (target
rectangle; none at zoom 100; none with an offset; none without, fitted to the
bounds) at zooms 25 to 400."""
import random

from ink_reference import Ink

COLOURS = [0x0000FF, 0xFF0000, 0x008000, 0x000000, 0x8040C0, 0x00C0FF, 0x123456]


def stroke(rnd, n, span_x, span_y, widths, off=False):
    x, y = rnd.randrange(span_x), rnd.randrange(span_y)
    pts = []
    for _ in range(n):
        x = max(0, x + rnd.randint(-9, 9))
        y = max(0, y + rnd.randint(-9, 9))
        px, py = x, y
        if off and rnd.random() < 0.3:
            px += rnd.choice([span_x * 2, 1000, 60000])
        pts.append((px, py, rnd.choice(widths)))
    return (rnd.choice(COLOURS), pts)


def cases(count=64, seed=20):
    """[(name, ink, canvas w, h, render args or None)] with render args
    (zoom, (ox, oy), (w, h)) for a render into another buffer."""
    rnd = random.Random(seed)
    out = []
    kinds = ["taps", "short", "long", "wide", "offcanvas", "mixed"]
    rules = ["target", "target_small", "target_large", "plain", "offset", "bounds"]
    for k in range(count):
        kind = kinds[k % len(kinds)]
        rule = rules[(k // len(kinds)) % len(rules)] if k >= len(kinds) else "target"
        cw, ch = rnd.randint(24, 110), rnd.randint(20, 90)
        thin = list(range(1, 12))
        widths = {"wide": [rnd.randint(30, 255), 255, 128, 64, 0, 65535],
                  "taps": thin + [40, 200]}.get(kind, thin + [16, 28])
        strokes = []
        if kind == "taps":
            strokes = [stroke(rnd, 1, cw, ch, widths) for _ in range(rnd.randint(1, 6))]
        elif kind == "short":
            strokes = [stroke(rnd, rnd.randint(2, 4), cw, ch, widths) for _ in range(rnd.randint(1, 5))]
        elif kind == "long":
            strokes = [stroke(rnd, rnd.randint(5, 60), cw, ch, widths) for _ in range(rnd.randint(1, 4))]
        elif kind == "wide":
            strokes = [stroke(rnd, rnd.randint(1, 8), cw, ch, widths) for _ in range(rnd.randint(1, 3))]
        elif kind == "offcanvas":
            strokes = [stroke(rnd, rnd.randint(1, 30), cw, ch, widths, off=True) for _ in range(3)]
        else:
            strokes = [stroke(rnd, rnd.choice([1, 2, 3, 4, 5, 9, 25]), cw, ch, widths) for _ in range(6)]
        zoom = rnd.choice([25, 50, 75, 100, 150, 200, 300, 400])
        if rule == "target":
            rect = (0, 0, cw, ch)
            args = None
        elif rule == "target_small":
            rect = (rnd.randint(0, 10), rnd.randint(0, 10), rnd.randint(15, 30), rnd.randint(15, 30))
            args = (zoom, (0, 0), (cw, ch))
        elif rule == "target_large":
            rect = (-rnd.randint(0, 20), -rnd.randint(0, 20), cw + rnd.randint(20, 200), ch + rnd.randint(20, 200))
            args = (zoom, (rnd.randint(-5, 5), rnd.randint(-5, 5)), (rnd.randint(16, 120), rnd.randint(16, 120)))
        elif rule == "plain":
            rect = (0, 0, 0, 0)
            args = (100, (rnd.randint(-8, 8), rnd.randint(-8, 8)), (cw, ch))
        elif rule == "offset":
            rect = (5, 5, 5, 9)
            args = (zoom if zoom != 100 else 200, (rnd.randint(1, 12), rnd.randint(-6, 6)), (cw, ch))
        else:
            rect = (0, 0, 0, 0)
            args = (zoom if zoom != 100 else 50, (0, 0), (cw, ch))
        out.append(("case%02d_%s_%s" % (k, kind, rule), Ink(rect, strokes), cw, ch, args))
    return out


def page_seals(seed=5):
    """Five handwritten seals for the page tests: (name, ink, canvas w, h)."""
    rnd = random.Random(seed)
    seals = []
    for i, name in enumerate(["sign_a", "sign_b", "sign_c", "sign_d", "sign_e"]):
        cw, ch = 60 + 17 * i, 40 + 9 * i
        n = [1, 3, 12, 40, 25][i]
        strokes = [stroke(rnd, n, cw, ch, list(range(1, 9)) + [14]) for _ in range(1 + i % 3)]
        seals.append((name, Ink((0, 0, cw, ch), strokes), cw, ch))
    return seals
