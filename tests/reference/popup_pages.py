#!/usr/bin/env python3
"""popup_pages.py page WORK PFX_BASE64 | reload WORK | check WORK

The pop-up handwriting window end to end. `page` writes WORK/popup.html:
HandWritePop(7, 0xFF0000, 75, 600, 400, "签名") with a PFX signer, two mouse
strokes (the pen-width dialog answered "29", refused, then "9" between them),
the window's picture saved before the zoom menu, 50% from the menu, Enter.
`reload` writes WORK/reload.html, which shows the first run's store data
again. `check` compares what the pages printed and saved with this file's
own computation: the ink's points and widths, the result rectangle, the
display size, the seal's pixels (ink_reference) and the window's picture
(pad_reference)."""
import base64
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pad_reference as ref  # noqa: E402
from ink_reference import Buffer, Ink  # noqa: E402

PEN_COLOUR = 0xFF0000
SCREEN_W, SCREEN_H = 1280, 1024
CLIENT_W, CLIENT_H = 600, 440
CLIENT_X, CLIENT_Y = (SCREEN_W - CLIENT_W) // 2, (SCREEN_H - CLIENT_H) // 2
CANVAS_W, CANVAS_H = SCREEN_W, SCREEN_H - 40

# Mouse strokes in client coordinates (the band included): a press, moves
# with the left button held, a release at the last point.
STROKE_1 = [(100, 100), (106, 103), (113, 107), (121, 112), (130, 118), (140, 123), (151, 127),
            (163, 129), (176, 129), (190, 126), (204, 121), (217, 114)]
STROKE_2 = [(150, 200), (150, 208), (152, 217), (156, 227), (161, 238), (168, 248),
            (176, 257), (186, 264), (197, 268), (209, 269), (222, 266), (236, 259), (250, 249)]


def cell_centre(position):
    for pos, _, x in ref.cells():
        if pos == position:
            return x + ref.CELL // 2, ref.CELL_TOP + ref.CELL // 2
    raise ValueError(position)


PEN_WIDTH_BUTTON = cell_centre(4)
ZOOM_BUTTON = cell_centre(6)
ZOOM_CELL_LEFT = [x for pos, _, x in ref.cells() if pos == 6][0]

PAGE = r"""<html><head><meta charset="utf-8"><script src="lib/check.js"></script></head><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var m = document.getElementById("DVelumarSeal");
var temp = m.GetTempFileName();
var folder = temp.substring(0, temp.lastIndexOf("/") + 1);
m.DelLocalFile(temp);
console.log("FOLDER " + folder);
var events = [];
m.attachEvent("NotifyBeforeCreateSeal", function (n) { events.push("before " + n); });
m.attachEvent("NotifyAfterCreateSeal", function (n) { events.push("after " + n); });
m.attachEvent("NotifySaveHandWriteData", function (n) { events.push("save " + n); });
function shownOf(kind, from) {
  var out = [];
  for (var i = from || 0; i < host.shown.length; i++) if (host.shown[i].kind == kind) out.push(host.shown[i]);
  return out;
}
function click(xy) {
  host.mouse("popup", "ldown", xy[0], xy[1]);
  host.mouse("popup", "lup", xy[0], xy[1]);
}
function stroke(points) {
  host.mouse("popup", "ldown", points[0][0], points[0][1]);
  for (var i = 1; i < points.length; i++) host.mouse("popup", "move", points[i][0], points[i][1], 1);
  var last = points[points.length - 1];
  host.mouse("popup", "lup", last[0], last[1], 0);
}
function showSeal(name, label) {
  var w = m.GetSealWidth(name), h = m.GetSealHeight(name);
  console.log("SIZE " + label + " " + w + " " + h);
  var hdc = host.surface(w, h, 96);
  check(label + ": DrawHDC", m.DrawHDC(name, hdc, 0, 0, w, h), 1);
  check(label + ": seal picture saved", host.savePicture(hdc, folder + label + "-seal.png"), true);
  console.log("BMP " + label + " " + m.GetSealBmpString(name, "bmp"));
  check(label + ": VerifySeal", m.VerifySeal(name), 0);
  console.log("STORE " + label + " " + m.GetStoreData());
}
%(body)s
done();
</script></body></html>
"""

FIRST = r"""
m.AdjustFlag("", 1, 0x1);
check("SET_PFX_DATA", m.SetSealComment("SET_PFX_DATA", 0, 0, "%(pfx)s"), "1");
var stroke1 = %(stroke1)s, stroke2 = %(stroke2)s;
var opened = 0, beforeZoom = -1;
host.onWindow(function (rec) {
  opened++;
  check("window", rec.window, "popup");
  check("title", rec.title, "手写签批窗口");
  check("client on screen", [rec.x, rec.y, rec.width, rec.height].join(), "%(client)s");
  check("canvas", rec.canvasWidth + "x" + rec.canvasHeight, "%(canvas)s");
  check("no palette", rec.palette, null);
  stroke(stroke1);
  var shown = host.shown.length;
  host.user.push("29");
  host.user.push("9");
  click(%(width_button)s);
  var dialogs = shownOf("dialog", shown);
  check("one pen-width dialog", dialogs.length, 1);
  if (dialogs.length) {
    check("pen-width dialog title", dialogs[0].title, "笔宽设置");
    check("pen-width dialog starts at the pen width", JSON.stringify(dialogs[0].values), '{"width":"7"}');
    check("its buttons", dialogs[0].buttons.join(), "确定,取消");
  }
  var boxes = shownOf("message", shown);
  check("29 is refused once", boxes.length, 1);
  if (boxes.length) {
    check("range message", boxes[0].text, "请设置笔宽在范围[2,28]之间");
    check("range title", boxes[0].title, "错误");
  }
  stroke(stroke2);
  beforeZoom = host.windowPicture();
  check("window picture saved", host.savePicture(beforeZoom, folder + "before-zoom.png"), true);
  shown = host.shown.length;
  host.user.push({menu: "50%%"});
  click(%(zoom_button)s);
  var menus = shownOf("menu", shown);
  check("one zoom menu", menus.length, 1);
  if (menus.length) {
    check("zoom items", menus[0].items.join(), "25%%,50%%,75%%,100%%");
    check("75%% checked", JSON.stringify(menus[0].checked), "[false,false,true,false]");
    check("menu at the zoom cell's bottom-left, 2 higher", menus[0].x + "," + menus[0].y, "%(menu_at)s");
  }
  host.key("Enter");
});
var name = m.HandWritePop(7, 0xFF0000, 75, 600, 400, "签名");
check("one window", opened, 1);
checkTrue("a name", typeof name == "string" && name.length > 0);
check("events", events.join("|"), "before " + name + "|after " + name);
console.log("NAME " + name);
showSeal(name, "first");
"""

RELOAD = r"""
var data = %(store)s;
check("SetStoreData", m.SetStoreData(data), 0);
m.ShowWebSeals();
check("the one seal is the first run's", m.FindSeal(%(name)s, 2), %(name)s);
check("the same store data", m.GetStoreData(), data);
showSeal(%(name)s, "reload");
"""


def write(work, name, body):
    open(os.path.join(work, name), "w").write(PAGE % {"body": body})


def page(work, pfx):
    menu_at = "%d,%d" % (CLIENT_X + ZOOM_CELL_LEFT, CLIENT_Y + ref.CELL_TOP + ref.CELL - 2)
    write(work, "popup.html", FIRST % {
        "pfx": pfx, "stroke1": json.dumps(STROKE_1), "stroke2": json.dumps(STROKE_2),
        "client": "%d,%d,%d,%d" % (CLIENT_X, CLIENT_Y, CLIENT_W, CLIENT_H),
        "canvas": "%dx%d" % (CANVAS_W, CANVAS_H),
        "width_button": json.dumps(PEN_WIDTH_BUTTON), "zoom_button": json.dumps(ZOOM_BUTTON),
        "menu_at": menu_at})


def lines_of(path):
    out = {}
    for line in open(path, encoding="utf-8", errors="replace").read().splitlines():
        key, _, rest = line.partition(" ")
        if key in ("FOLDER", "NAME", "SIZE", "BMP", "STORE", "PLACE"):
            out.setdefault(key, []).append(rest)
    return out


def reload_page(work):
    got = lines_of(os.path.join(work, "out-popup.txt"))
    store = got["STORE"][0].split(" ", 1)[1]
    write(work, "reload.html", RELOAD % {"store": json.dumps(store),
                                         "name": json.dumps(got["NAME"][0])})


def ink_item(store):
    """The canvas data part of the store data's one seal."""
    at = store.index("seal_ink:") + len("seal_ink:")
    return base64.b64decode(store[at:store.index(";", at)])


def parse_part(part):
    cw, ch = struct.unpack_from("<HH", part, 0)
    rect = struct.unpack_from("<hhhh", part, 4)
    count, = struct.unpack_from("<h", part, 12)
    at, strokes = 16, []
    for _ in range(count):
        colour, n, length = struct.unpack_from("<Ihh", part, at)
        pts = [struct.unpack_from("<HHH", part, at + 8 + 6 * i) for i in range(n)]
        strokes.append((colour, [(x, y, w) for w, x, y in pts]))
        at += length
    return (cw, ch), rect, strokes


def result_rect(points, w, h):
    """The dialog's result rectangle for the canvas points."""
    left = min(p[0] for p in points)
    top = min(p[1] for p in points)
    right = max(p[0] for p in points) + 1
    bottom = max(p[1] for p in points) + 1
    right = right + 20 if right < w - 20 else w
    bottom = bottom + 20 if bottom < h - 20 else h
    left = 0 if left <= 20 else left - 20
    top = 0 if top <= 20 else top - 20
    return left, top, right, bottom


def bmp_rows(data):
    off, = struct.unpack_from("<I", data, 10)
    w, h = struct.unpack_from("<ii", data, 18)
    stride = (w * 3 + 3) // 4 * 4
    return ["".join("%02x%02x%02x" % (data[off + (h - 1 - y) * stride + 3 * x + 2],
                                      data[off + (h - 1 - y) * stride + 3 * x + 1],
                                      data[off + (h - 1 - y) * stride + 3 * x])
                    for x in range(w)) for y in range(h)]


class Failures(list):
    """What a check found wrong, one text each."""

    def expect(self, what, got, want):
        if got != want:
            self.append("%s: got %r, want %r" % (what, got, want))

    def report(self, label):
        for f in self:
            print("FAIL " + f)
        print("%s: %d failures" % (label, len(self)))
        return len(self)


def check(work):
    failures = Failures()
    expect = failures.expect

    first = lines_of(os.path.join(work, "out-popup.txt"))
    folder = first["FOLDER"][0]
    canvas_pts = [[(x, y - 40) for x, y in s] for s in (STROKE_1, STROKE_2)]
    left, top, right, bottom = result_rect([p for s in canvas_pts for p in s], CANVAS_W, CANVAS_H)
    w, h = right - left, bottom - top
    dw, dh = w * 50 // 100, h * 50 // 100
    widths = [[1] + [7] * (len(STROKE_1) - 1), [1] + [9] * (len(STROKE_2) - 1)]
    want_strokes = [(PEN_COLOUR, [(x - left, y - top, wd) for (x, y), wd in zip(s, ws)])
                    for s, ws in zip(canvas_pts, widths)]

    store = first["STORE"][0].split(" ", 1)[1]
    size, rect, strokes = parse_part(ink_item(store))
    expect("data part size (the display size)", size, (dw, dh))
    expect("ink rectangle (the result rectangle, normalised)", rect, (0, 0, w, h))
    expect("strokes: mouse points at canvas y = client y - 40, widths 1, 7 then 1, 9",
           strokes, want_strokes)
    expect("seal size", first["SIZE"][0], "first %d %d" % (dw, dh))

    seal = Buffer(dw, dh)
    Ink((0, 0, w, h), want_strokes).render(seal, 0, 0, 100)
    want_rows = seal.rgb_rows()
    if all(r == "ff" * 3 * dw for r in want_rows):
        failures.append("the reference seal picture is white")
    runs = [("first", first)]
    reload_out = os.path.join(work, "out-reload.txt")
    if os.path.exists(reload_out):
        again = lines_of(reload_out)
        runs.append(("reload", again))
        expect("reload: seal size", again["SIZE"][0], "reload %d %d" % (dw, dh))
        expect("reload: store data", again["STORE"][0].split(" ", 1)[1], store)
    else:
        failures.append("no reload output")
    for label, out in runs:
        saved = os.path.join(folder, label + "-seal.png")
        got = ref.png_rows(saved) if os.path.exists(saved) else None
        if got != want_rows:
            failures.append("%s: DrawHDC differs from the reference render: %s" % (
                label, ref.first_difference(seal, got) if got else "not saved"))
        bmp = out["BMP"][0].split(" ", 1)[1] if out.get("BMP") else ""
        got = bmp_rows(base64.b64decode(bmp)) if bmp else None
        if got != want_rows:
            failures.append("%s: GetSealBmpString differs from the reference render" % label)

    # The window before the zoom menu: live strokes over the ruled canvas
    # under the band.
    canvas = ref.ruled_canvas(CLIENT_W, CLIENT_H - 40)
    live = ref.LiveInk(canvas)
    for s, wd in zip(canvas_pts, (7, 9)):
        live.down(s[0][0], s[0][1], 1, PEN_COLOUR)
        for x, y in s[1:]:
            live.move(x, y, wd)
        live.up()
    want_window = ref.popup_picture(CLIENT_W, CLIENT_H, canvas)
    saved = os.path.join(folder, "before-zoom.png")
    got = ref.png_rows(saved) if os.path.exists(saved) else None
    diff = ref.first_difference(want_window, got) if got else "not saved"
    if diff:
        failures.append("window picture before the zoom menu: " + diff)

    return failures.report("popup pages")


if __name__ == "__main__":
    if sys.argv[1] == "page":
        page(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "reload":
        reload_page(sys.argv[2])
    else:
        sys.exit(1 if check(sys.argv[2]) else 0)
