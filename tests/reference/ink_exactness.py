#!/usr/bin/env python3
"""ink_exactness.py BUILD WORK: every seeded ink of ink_cases.py rendered by
`velumar-ink render` (as a raw canvas data part) equals, pixel for pixel, the
render of the independent reference rasteriser; a second process gives the
same PNG bytes."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ink_cases import cases  # noqa: E402
from ink_reference import Buffer  # noqa: E402
from png_rows import rows  # noqa: E402

build, work = sys.argv[1], sys.argv[2]
tool = os.path.join(build, "tools", "velumar-ink")
failures, inked, compared = 0, 0, 0
for name, ink, cw, ch, args in cases():
    folder = os.path.join(work, name)
    os.mkdir(folder)
    part = os.path.join(folder, "part.bin")
    open(part, "wb").write(ink.data_part(cw, ch))
    cmd = [tool, "render", part, "--out", folder]
    zoom, (ox, oy), (w, h) = args if args else (100, (0, 0), (cw, ch))
    if args:
        cmd += ["--zoom", str(zoom), "--offset", "%d,%d" % (ox, oy), "--size", "%d,%d" % (w, h)]
    run = subprocess.run(cmd, capture_output=True, text=True)
    if run.returncode != 0:
        print("FAIL %s: velumar-ink exited %d: %s" % (name, run.returncode, run.stderr.strip()))
        failures += 1
        continue
    want = Buffer(w, h)
    ink.render(want, ox, oy, zoom)
    expect = want.rgb_rows()
    got = rows(os.path.join(folder, "ink.png"))
    compared += 1
    if any(line != "ff" * 3 * w for line in expect):
        inked += 1
    if got != expect:
        bad = [(y, x) for y in range(min(len(got), h)) for x in range(w)
               if got[y][6 * x:6 * x + 6] != expect[y][6 * x:6 * x + 6]]
        print("FAIL %s: %d pixels differ, first at %s (got %s, want %s)" % (
            name, len(bad), bad[:1], got[bad[0][0]][6 * bad[0][1]:6 * bad[0][1] + 6] if bad else "?",
            expect[bad[0][0]][6 * bad[0][1]:6 * bad[0][1] + 6] if bad else "?"))
        failures += 1
        continue
    # A second process writes the same bytes.
    again = os.path.join(folder, "again")
    os.mkdir(again)
    subprocess.run(cmd[:3] + ["--out", again] + cmd[5:], check=True)
    if open(os.path.join(again, "ink.png"), "rb").read() != open(os.path.join(folder, "ink.png"), "rb").read():
        print("FAIL %s: a second run wrote other bytes" % name)
        failures += 1

if compared < 50 or inked < 45:
    print("FAIL: only %d inks compared, %d with ink on their picture" % (compared, inked))
    failures += 1
print("ink_exactness: %d inks compared, %d failures" % (compared, failures))
sys.exit(1 if failures else 0)
