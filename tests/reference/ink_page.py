#!/usr/bin/env python3
"""ink_page.py make WORK | page WORK KIND | check WORK OUTPUT...

make: writes WORK/page.txt, text store data with the five handwritten seals
of ink_cases.page_seals and five hostile ones (a truncated ink, a negative
stroke count, width 65535, 32767 strokes, a 3-byte data part), and
WORK/expect.json with each good seal's reference picture and every seal's
"seal_ink:" item.

page WORK KIND: writes WORK/page-KIND.html, which reads the text store data
(KIND text) or its packed form (KIND packed: WORK/page.b64, from
velumar-store pack), and for each good seal prints its BMP export and saves
its DrawHDC picture.

check WORK OUTPUT...: compares what the page printed and saved with the
reference pictures."""
import base64
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ink_cases import page_seals  # noqa: E402
from ink_reference import Buffer, Ink  # noqa: E402


def record(name, part, x, y):
    return ("VelumarDataBegin::cert_id:;seal_x:%d;seal_y:%d;user_id:writer;"
            "oriData_sha1:;signRes:;seal_ink:%s;seal_name:%s;seal_position:;::VelumarDataEnd;"
            % (x, y, base64.b64encode(part).decode(), name))


def hostile():
    good = Ink((0, 0, 40, 30), [(0xFF, [(5, 5, 3), (20, 20, 4), (30, 8, 2)]), (0xFF0000, [(10, 25, 6)])])
    data = good.inkdata()
    neg = bytearray(data)
    neg[8:10] = struct.pack("<h", -1)
    wide = Ink((0, 0, 40, 30), [(0x008000, [(20, 15, 65535)])])
    many = Ink((0, 0, 64, 64), [(0x101010 * (i % 7), [(i % 64, (i // 64) % 64, 1)]) for i in range(32767)])
    return [("bad_truncated", struct.pack("<HH", 40, 30) + data[:-5]),
            ("bad_negative", struct.pack("<HH", 40, 30) + bytes(neg)),
            ("bad_wide", wide.data_part(40, 30)),
            ("bad_many", many.data_part(64, 64)),
            ("bad_short", b"\x01\x02\x03")]


def make(work):
    text, expect = "", {"good": [], "items": {}}
    for i, (name, ink, cw, ch) in enumerate(page_seals()):
        part = ink.data_part(cw, ch)
        text += record(name, part, 10 + 150 * i, 20)
        buf = Buffer(cw, ch)
        ink.render(buf, 0, 0, 100)
        expect["good"].append({"name": name, "w": cw, "h": ch, "rows": buf.rgb_rows()})
        expect["items"][name] = "seal_ink:%s;" % base64.b64encode(part).decode()
    for i, (name, part) in enumerate(hostile()):
        text += record(name, part, 10 + 90 * i, 300)
        expect["items"][name] = "seal_ink:%s;" % base64.b64encode(part).decode()
    open(os.path.join(work, "page.txt"), "w").write(text)
    json.dump(expect, open(os.path.join(work, "expect.json"), "w"))


def page(work, kind):
    expect = json.load(open(os.path.join(work, "expect.json")))
    text = open(os.path.join(work, "page.txt")).read()
    packed = open(os.path.join(work, "page.b64")).read().strip()
    good = [[g["name"], g["w"], g["h"]] for g in expect["good"]]
    html = """<html><head><script src="lib/check.js"></script></head><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var m = DVelumarSeal;
var good = %s, items = %s;
var temp = m.GetTempFileName();
var folder = temp.substring(0, temp.lastIndexOf("/") + 1);
m.DelLocalFile(temp);
console.log("FOLDER " + folder);
function show(kind, data) {
  check(kind + ": SetStoreData", m.SetStoreData(data), 0);
  m.ShowWebSeals();
  for (var i = 0; i < good.length; i++) {
    var name = good[i][0], w = good[i][1], h = good[i][2];
    check(kind + " " + name + ": width", m.GetSealWidth(name), w);
    console.log("BMP " + kind + " " + name + " " + m.GetSealBmpString(name, "bmp"));
    var hdc = host.surface(w, h, 96);
    check(kind + " " + name + ": DrawHDC", m.DrawHDC(name, hdc, 0, 0, w, h), 1);
    check(kind + " " + name + ": saved", host.savePicture(hdc, folder + kind + "-" + name + ".png"), true);
  }
  var store = m.GetStoreData();
  for (var n in items) {
    checkTrue(kind + " " + n + ": its seal_ink comes back unchanged", store.indexOf(items[n] + "seal_name:" + n + ";") >= 0);
  }
}
show(%s, %s);
done();
</script></body></html>
""" % (json.dumps(good), json.dumps(expect["items"]), json.dumps(kind),
       json.dumps(text if kind == "text" else packed))
    open(os.path.join(work, "page-%s.html" % kind), "w").write(html)


def bmp_rows(data):
    off, = struct.unpack_from("<I", data, 10)
    w, h, planes, bpp = struct.unpack_from("<iiHH", data, 18)
    assert bpp == 24 and h > 0, (bpp, h)
    stride = (w * 3 + 3) // 4 * 4
    out = []
    for y in range(h):
        row = data[off + (h - 1 - y) * stride:off + (h - 1 - y) * stride + 3 * w]
        out.append("".join("%02x%02x%02x" % (row[3 * x + 2], row[3 * x + 1], row[3 * x]) for x in range(w)))
    return out


def check(work, *outputs):
    from png_rows import rows
    expect = json.load(open(os.path.join(work, "expect.json")))
    lines = []
    for o in outputs:
        lines += open(o).read().splitlines()
    folders = [l[7:] for l in lines if l.startswith("FOLDER ")]
    bmps = {}
    for l in lines:
        if l.startswith("BMP "):
            _, kind, name, b64 = (l.split(" ", 3) + [""])[:4]
            bmps[(kind, name)] = base64.b64decode(b64)
    failures = 0
    for kind in ("text", "packed"):
        for g in expect["good"]:
            want = g["rows"]
            if all(r == "ff" * 3 * g["w"] for r in want):
                print("FAIL %s: the reference picture is white" % g["name"])
                failures += 1
            got_bmp = bmp_rows(bmps[(kind, g["name"])]) if bmps.get((kind, g["name"])) else None
            if got_bmp != want:
                print("FAIL %s %s: GetSealBmpString differs from the reference render" % (kind, g["name"]))
                failures += 1
            saved = [os.path.join(f, "%s-%s.png" % (kind, g["name"])) for f in folders]
            saved = [p for p in saved if os.path.exists(p)]
            got_hdc = rows(saved[0]) if saved else None
            if got_hdc != want:
                print("FAIL %s %s: DrawHDC differs from the reference render" % (kind, g["name"]))
                failures += 1
    print("ink_page: %d failures" % failures)
    return failures


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "page":
        page(sys.argv[2], sys.argv[3])
    else:
        sys.exit(1 if check(sys.argv[2], *sys.argv[3:]) else 0)
