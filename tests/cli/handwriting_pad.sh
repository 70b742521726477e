#!/bin/bash
# HandWrite end to end in the page host: a "TGE Tablet Context" writes two
# strokes with pressure on an 800 x 600 monitor over a 700 x 500 container at
# (40, 30). tests/reference/pad_pages.py works out the mapped points (margin
# 112), the widths at level 5, the reports the ±2/±2/±4 filter drops, the
# result rectangle and the seal's place, and compares them with the stored
# ink, the seal and the palette position written to the settings file; the
# page checks the events and that the raw signature verifies. Then the
# palette's place is read back from "TOOLBAR_POS", and a value there that is
# not a number gives the default place.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
. "$SOURCE/tests/support/test_pfx.sh"
test_env_init
REF=$SOURCE/tests/reference/pad_pages.py
page_work_with_pfx || { echo "FAIL: making the PFX"; exit 1; }
python3 "$REF" page "$WORK" "$(base64 -w0 "$WORK/p.pfx")" || { echo "FAIL: making the page"; exit 1; }
page_run "$WORK/out-pad.txt" "$WORK/pad.html" || { echo "FAIL: the pad page"; exit 1; }
grep -E '^[0-9]+ passed, 0 failed' "$WORK/out-pad.txt"
python3 "$REF" check "$WORK" "$WORK/out-pad.txt" "$XDG_CONFIG_HOME"
[ $? = 0 ] || exit 1

# The palette's place is read back from "TOOLBAR_POS"; a value that is not a
# number gives the default place (the middle of the pad, 100 down), pulled
# inside the 800-pixel pad.
for row in "5 7 5,7" "abc abc 390,100"; do
  set -- $row
  python3 - "$XDG_CONFIG_HOME/velumar/Mirlowe.ini" "$1" "$2" <<'PY' || { echo "FAIL: no TOOLBAR_POS to change"; exit 1; }
import re, sys
path, xx, yy = sys.argv[1:]
text = open(path, encoding="latin-1").read()
value = {"xx": xx, "yy": yy}
text, n = re.subn(r"(?im)^(xx|yy)=.*$",
                  lambda m: m.group(1) + "=" + (value[m.group(1).lower()].encode() + b"\0").hex().upper(), text)
assert n == 2, text
open(path, "w", encoding="latin-1").write(text)
PY
  sed "s/@XX@/$1/; s/@YY@/$2/; s/@WANT@/$3/" > "$WORK/pad2.html" <<'HTML'
<html><head><script src="lib/check.js"></script></head><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var m = document.getElementById("DVelumarSeal");
m.AdjustFlag("", 1, 0x1);
check("SET_PFX_DATA", m.SetSealComment("SET_PFX_DATA", 0, 0, host.readLine()), "1");
host.screen(800, 600);
host.window(40, 30, 700, 500);
var palette = null;
host.onWindow(function (rec) { palette = rec.palette.join(); host.key("Escape"); });
check("cancelled", m.HandWrite(0, -1, ""), "");
check("TOOLBAR_POS @XX@, @YY@: the palette at", palette, "@WANT@,344,74");
done();
</script></body></html>
HTML
  page_run "$WORK/out-pad2.txt" "$WORK/pad2.html" < <(base64 -w0 "$WORK/p.pfx"; echo) \
    || { echo "FAIL: the page with TOOLBAR_POS $1, $2"; exit 1; }
  grep -E '^[0-9]+ passed, 0 failed' "$WORK/out-pad2.txt"
done
