#!/usr/bin/env python3
"""pad_pages.py page WORK PFX_BASE64 | check WORK OUTPUT CONFIG_DIR

The full-screen pad end to end. `page` writes WORK/pad.html: an 800 x 600
screen (one monitor), the page window's container 700 x 500 at (40, 30), a
scripted "TGE Tablet Context", HandWrite(10, 0x0000FF, "笔迹") with a PFX
signer; the pen writes two strokes with pressure, among them reports that
move at most 2 pixels and change the pressure by at most 4, then Enter.
`check` works out on its own where the tablet's reports land (monitor mode,
margin (1024 - 800) / 2 = 112), which reports add a point, the widths at
level 5, the result rectangle and the seal's place, and compares them with
what the page printed, the stored ink and the palette position in the
settings file."""
import base64
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ink_reference import cdiv  # noqa: E402
from popup_pages import Failures, ink_item, parse_part, lines_of  # noqa: E402

SCREEN_W, SCREEN_H = 800, 600
CONTAINER = (40, 30, 700, 500)  # left, top, width, height on screen
PEN_WIDTH, PEN_COLOUR, LEVEL = 10, 0x0000FF, 5
PRESSURE_MAX = 1023
MARGIN = (1024 - SCREEN_W) // 2

# Tablet reports (x, y in 0..10240 x 0..7680 with y upwards, raw pressure);
# a raw pressure of 0 lifts the pen. Marked reports lie within 2 / 2 / 4 of
# the last point written and must add nothing; the next report is far from
# both.
REPORTS = [
    # stroke 1
    (2000, 6000, 300), (2100, 5950, 340), (2105, 5950, 342, "near"), (2200, 5900, 380),
    (2300, 5850, 420), (2320, 5850, 424, "near"), (2400, 5800, 500), (2500, 5700, 600),
    (2600, 5600, 700), (2700, 5500, 800), (2800, 5400, 900), (2800, 5400, 0),
    # stroke 2
    (3500, 4000, 1023), (3600, 4100, 900), (3700, 4200, 800), (3710, 4198, 796, "near"),
    (3800, 4300, 700), (3900, 4400, 600), (4000, 4500, 500), (4100, 4600, 400),
    (4200, 4700, 300), (4300, 4800, 200), (4300, 4800, 0),
]


def muldiv(a, b, c):
    """MulDiv: a x b / c rounded, halves away from zero."""
    n = a * b
    q, r = divmod(abs(n), c)
    if 2 * r >= c:
        q += 1
    return q if n >= 0 else -q


def map_report(x, y):
    return muldiv(x, 1024, 10240) - MARGIN, muldiv(7680 - y, SCREEN_H, 7680)


def pressure(raw):
    return (raw * 1024 + (PRESSURE_MAX + 1) // 2) // (PRESSURE_MAX + 1)


def width_of(p, down):
    if p == 0 or LEVEL == 0:
        return 1 if down else PEN_WIDTH
    if LEVEL == 11:
        w = (PEN_WIDTH * p + 512) >> 10
    else:
        k = 11 - LEVEL
        t = cdiv(((PEN_WIDTH - 1) * k * PEN_WIDTH + 2) * p - 2048, k)
        w = 1 if t <= 0 else math.trunc(math.sqrt(t * 0.0009765625 + 0.25) + 1.0)
    return w if w else 1


def expected_strokes():
    strokes, current, last = [], None, None
    for r in REPORTS:
        x, y = map_report(r[0], r[1])
        p = pressure(r[2])
        if p == 0:
            if current is not None:
                strokes.append(current)
            current, last = None, None
            continue
        if current is None:
            current = [(x, y, width_of(p, True))]
            last = (x, y, p)
            continue
        if abs(x - last[0]) <= 2 and abs(y - last[1]) <= 2 and abs(p - last[2]) <= 4:
            assert len(r) == 4, r
            continue
        assert len(r) == 3, r
        current.append((x, y, width_of(p, False)))
        last = (x, y, p)
    return strokes


def pad_result_rect(points):
    left, top = CONTAINER[0], CONTAINER[1]
    L, T, R, B = left, top, left + CONTAINER[2], top + CONTAINER[3]
    l, t = min(p[0] for p in points), min(p[1] for p in points)
    r, b = max(p[0] for p in points) + 1, max(p[1] for p in points) + 1
    l, t, r, b = min(R - 22, l), min(B - 22, t), max(L + 22, r), max(T + 22, b)
    r = r + 20 if r < R - 22 else R - 2
    b = b + 20 if b < B - 22 else B - 2
    l = l - 20 if l > L + 22 else L + 2
    t = t - 20 if t > T + 22 else T + 2
    return l, t, r, b


PAGE = r"""<html><head><meta charset="utf-8"><script src="lib/check.js"></script></head><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var m = document.getElementById("DVelumarSeal");
var events = [];
m.attachEvent("NotifyBeforeCreateSeal", function (n) { events.push("before " + n); });
m.attachEvent("NotifyAfterCreateSeal", function (n) { events.push("after " + n); });
m.attachEvent("NotifySaveHandWriteData", function (n) { events.push("save " + n); });
host.screen(%(screen_w)d, %(screen_h)d);
host.window(%(container)s);
host.tablet({name: "TGE Tablet Context", pressure: [0, %(pmax)d]});
m.AdjustFlag("", 1, 0x1);
check("SET_PFX_DATA", m.SetSealComment("SET_PFX_DATA", 0, 0, "%(pfx)s"), "1");
var reports = %(reports)s, opened = 0;
host.onWindow(function (rec) {
  opened++;
  check("window", rec.window, "pad");
  check("no title", rec.title, "");
  check("covers the monitor", [rec.x, rec.y, rec.width, rec.height].join(), "0,0,%(screen_w)d,%(screen_h)d");
  check("canvas", rec.canvasWidth + "x" + rec.canvasHeight, "%(screen_w)dx%(screen_h)d");
  check("palette: 410 x 74 pulled inside, 344 wide", rec.palette.join(), "%(palette)s");
  for (var i = 0; i < reports.length; i++) host.pen(reports[i][0], reports[i][1], reports[i][2]);
  host.key("Enter");
});
var name = m.HandWrite(%(pen_width)d, %(pen_colour)d, "笔迹");
check("one window", opened, 1);
checkTrue("a name", typeof name == "string" && name.length > 0);
check("events", events.join("|"), "before " + name + "|after " + name + "|save " + name);
check("VerifySeal (the raw signature)", m.VerifySeal(name), 0);
console.log("PLACE " + [m.GetSealPosX(name), m.GetSealPosY(name), m.GetSealWidth(name), m.GetSealHeight(name)].join(" "));
console.log("STORE x " + m.GetStoreData());
done();
</script></body></html>
"""

PALETTE = (SCREEN_W - 410, 100, 344, 74)  # the default place (400, 100) pulled left to end at 800


def page(work, pfx):
    open(os.path.join(work, "pad.html"), "w").write(PAGE % {
        "screen_w": SCREEN_W, "screen_h": SCREEN_H, "container": ", ".join(map(str, CONTAINER)),
        "pmax": PRESSURE_MAX, "pfx": pfx, "reports": json.dumps([r[:3] for r in REPORTS]),
        "palette": ",".join(map(str, PALETTE)), "pen_width": PEN_WIDTH, "pen_colour": PEN_COLOUR})


def profile_value(path, section, key):
    """A value of the settings file: the stored bytes in hexadecimal, here a
    decimal text with its NUL."""
    current = None
    for line in open(path, encoding="latin-1").read().splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
        elif current is not None and current.lower() == section.lower() and "=" in line:
            k, v = line.split("=", 1)
            if k.strip().lower() == key.lower():
                text = bytes.fromhex(v.strip()).split(b"\0")[0].decode("ascii")
                return int(text)
    return None


def check(work, output, config):
    failures = Failures()
    expect = failures.expect

    got = lines_of(output)
    strokes = expected_strokes()
    points = [p for s in strokes for p in s]
    l, t, r, b = pad_result_rect(points)
    w, h = r - l, b - t
    size, rect, stored = parse_part(ink_item(got["STORE"][0].split(" ", 1)[1]))
    expect("data part size (the written size)", size, (w, h))
    expect("ink rectangle", rect, (0, 0, w, h))
    expect("strokes: the mapped reports, widths from pressure at level 5, near reports left out",
           stored, [(PEN_COLOUR, [(x - l, y - t, wd) for x, y, wd in s]) for s in strokes])
    # The page's scroll offset is 0: page coordinates are the container's.
    expect("the seal where the ink was written",
           got["PLACE"][0], "%d %d %d %d" % (l - CONTAINER[0], t - CONTAINER[1], w, h))
    ini = [os.path.join(d, f) for d, _, fs in os.walk(config) for f in fs if f.lower() == "mirlowe.ini"]
    if not ini:
        failures.append("no settings file under " + config)
    else:
        expect("TOOLBAR_POS xx", profile_value(ini[0], "TOOLBAR_POS", "xx"), PALETTE[0])
        expect("TOOLBAR_POS yy", profile_value(ini[0], "TOOLBAR_POS", "yy"), PALETTE[1])
    return failures.report("pad page")


if __name__ == "__main__":
    if sys.argv[1] == "page":
        page(sys.argv[2], sys.argv[3])
    else:
        sys.exit(1 if check(sys.argv[2], sys.argv[3], sys.argv[4]) else 0)
