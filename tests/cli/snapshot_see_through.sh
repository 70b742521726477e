#!/bin/bash
# A red ring stamp placed over black text: in the snapshot, rendered by
# headless Chromium, the text shows through the white inside the ring as it
# does beneath the live control, and the ring is red; with opaque drawing
# (option bit 0x40000000) the stamp's square hides the text beneath it.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1
SOURCE=$2
. "$SOURCE/tests/support/test_env.sh"
test_env_init
mkdir -m 700 "$XDG_RUNTIME_DIR/velumar"
cd "$WORK"

# A 60 x 60 red ring (radii 24 to 29) on white, shown at 120 x 120.
python3 - ring.png <<'PY'
import struct, sys, zlib
w = h = 60
def px(x, y):
    d2 = (x + 0.5 - 30) ** 2 + (y + 0.5 - 30) ** 2
    return b'\xe0\x10\x10' if 24 * 24 <= d2 <= 29 * 29 else b'\xff\xff\xff'
raw = b''.join(b'\0' + b''.join(px(x, y) for x in range(w)) for y in range(h))
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' +
    chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
    chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
PY
"$BUILD/tools/velumar-sealmaker" single ring.png ring.sel --id ring --display 120x120 >/dev/null
STORE="VelumarDataBegin::cert_id:01;seal_x:40;seal_y:30;user_id:clerk;oriData_sha1:AAAAAAAAAAAAAAAAAAAAAAAAAAA=;signRes:;seal_data:$(base64 -w0 ring.sel);seal_name:ring;seal_position:;::VelumarDataEnd;"

# page MODE FLAGS: writes MODE.html, whose script shows the stamp with the
# option bits FLAGS set and writes the snapshot MODE-snapshot.html.
page() {
  cat > "$1.html" <<PAGE
<html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#fff">
<div style="position:absolute;left:10px;top:55px;font:bold 72px sans-serif;color:#000;white-space:nowrap">MMMM</div>
<object classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81" id="DVelumarSeal" width="0" height="0"></object>
<script>
var seal = document.getElementById("DVelumarSeal");
seal.AdjustFlag("", 1, $2);
if (seal.SetStoreData("$STORE") !== 0 || seal.ShowWebSeals() !== 0) host.exit(3);
if (!host.snapshot("$XDG_RUNTIME_DIR/velumar/$1-snapshot.html")) host.exit(4);
</script></body></html>
PAGE
  "$BUILD/host/velumar-host" "$1.html"
  test -s "$XDG_RUNTIME_DIR/velumar/$1-snapshot.html"
}
page see-through 0
page opaque 1073741824

source "$SOURCE/tests/support/chromium.sh"
chromium_require 0
fails=0
for mode in see-through opaque; do
  chromium_run "$WORK/profile-$mode" --screenshot="$WORK/$mode.png" --window-size=400,200 \
    "file://$XDG_RUNTIME_DIR/velumar/$mode-snapshot.html" >"$WORK/$mode.log" 2>&1 || {
    cat "$WORK/$mode.log" >&2
    exit 1
  }
  python3 "$SOURCE/tests/support/png_rows.py" "$WORK/$mode.png" > "$mode.rows"
  # Black pixels inside the ring (within 40 pixels of its centre at 100, 90),
  # red pixels on the ring (radii 48 to 58), black pixels of the text right
  # of the stamp.
  read -r inside ring beside < <(python3 - "$mode.rows" <<'PY'
import sys
rows = [bytes.fromhex(line) for line in open(sys.argv[1]).read().split()]
def px(x, y):
    p = rows[y][x * 3:x * 3 + 3]
    return p[0], p[1], p[2]
black = lambda r, g, b: r < 80 and g < 80 and b < 80
red = lambda r, g, b: r > 150 and g < 100 and b < 100
inside = ring = beside = 0
for y in range(30, 150):
    for x in range(40, 160):
        d2 = (x + 0.5 - 100) ** 2 + (y + 0.5 - 90) ** 2
        if d2 <= 40 * 40 and black(*px(x, y)):
            inside += 1
        if 49 * 49 <= d2 <= 57 * 57 and red(*px(x, y)):
            ring += 1
for y in range(30, 150):
    for x in range(170, 390):
        beside += black(*px(x, y))
print(inside, ring, beside)
PY
)
  echo "$mode: $inside black pixels inside the ring, $ring red on it, $beside black beside it"
  if [ "$ring" -lt 500 ]; then echo "FAIL: $mode: the ring is not red" >&2; fails=$((fails + 1)); fi
  if [ "$beside" -lt 500 ]; then echo "FAIL: $mode: no text beside the stamp" >&2; fails=$((fails + 1)); fi
  case $mode in
    see-through) if [ "$inside" -lt 300 ]; then
        echo "FAIL: the text does not show inside the ring" >&2; fails=$((fails + 1)); fi ;;
    opaque) if [ "$inside" -ne 0 ]; then
        echo "FAIL: opaque drawing shows the text beneath" >&2; fails=$((fails + 1)); fi ;;
  esac
done
exit "$fails"
