#!/bin/bash
# The host's tooltip pictures equal velumar-tip's for the same text, anchor,
# monitor and colours: a page shows a seal's tooltip with the default
# colours and once with its own, saves each picture and prints its text;
# velumar-tip draws the same texts at the same anchor.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
TOOL=$BUILD/tools/velumar-tip
ROWS=$SOURCE/tests/support/png_rows.py
. "$SOURCE/tests/support/test_env.sh"
test_env_init
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mkdir -m 700 "$XDG_RUNTIME_DIR/velumar"
OUT="$XDG_RUNTIME_DIR/velumar"
SEAL="TEFFU1MAAAAgePeuODs/rJp4ZpSs1Px7BQAAAAcAAAAAAAAAFgAAADwAKAAGAAQAAQUAAABSRUQtMXtkuM3923g+w12SHNBqLARxV8otu2h67QA="

cat > "$WORK/page.html" <<PAGE
<html><head><meta charset="utf-8">
<script src="$SOURCE/tests/pages/lib/check.js"></script></head><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81" width="10" height="10"></object>
<script>
var c = document.getElementById("DVelumarSeal");
function record(name, x, y) {
  return "VelumarDataBegin::cert_id:1;seal_x:" + x + ";seal_y:" + y +
         ";user_id:u;oriData_sha1:AAAAAAAAAAAAAAAAAAAAAAAAAAA=;signRes:;seal_data:$SEAL" +
         ";seal_name:" + name + ";seal_position:;::VelumarDataEnd;";
}
function tips() {
  var out = [];
  for (var i = 0; i < host.shown.length; i++) if (host.shown[i].kind === "tip") out.push(host.shown[i]);
  return out;
}
host.window(40, 30);
check("SetStoreData", c.SetStoreData(record("A", 500, 400) + record("B", 20, 10)), 0);
check("ShowWebSeals", c.ShowWebSeals(), 0);
// A at (540, 430)-(600, 470) on the screen, B at (60, 40)-(120, 80): near
// the top left, its tooltip opens down and to the right.
host.mouse("A", "move", 5, 5);
setTimeout(function () {
  var t = tips()[0];
  check("saved A", host.savePicture(t.picture, "$OUT/A.png"), true);
  console.log("A " + t.x + " " + t.y + " " + t.direction + " " + JSON.stringify(t.text));
  host.mouse("page", "move", 900, 900);
  setTimeout(function () {
    c.TipBKLeftColor = 0x102030;
    c.TipBKRightColor = 0x0000ff;
    host.mouse("B", "move", 5, 5);
    setTimeout(function () {
      var t = tips()[1];
      check("saved B", host.savePicture(t.picture, "$OUT/B.png"), true);
      console.log("B " + t.x + " " + t.y + " " + t.direction + " " + JSON.stringify(t.text));
      done();
    }, 900);
  }, 600);
}, 900);
</script></body></html>
PAGE
"$HOST" "$WORK/page.html" > "$WORK/out.txt" 2>&1 || { cat "$WORK/out.txt"; fail "the page failed"; }
python3 - "$WORK" <<'PY' || fail "the texts cannot be read"
import json, sys
work = sys.argv[1]
for line in open(work + "/out.txt", encoding="utf-8"):
    if line[:2] in ("A ", "B "):
        name, x, y, d, text = line.rstrip("\n").split(" ", 4)
        open("%s/%s.txt" % (work, name), "w", encoding="utf-8").write(json.loads(text))
        open("%s/%s.where" % (work, name), "w").write("%s %s %s" % (x, y, d))
PY
compare() {  # NAME ANCHOR [ARGS...]
  local name=$1 anchor=$2
  shift 2
  "$TOOL" render --anchor "$anchor" "$@" "$WORK/$name.txt" "$WORK/$name-tool.png" > "$WORK/$name.tool" ||
    fail "velumar-tip for $name"
  read -r x y d < "$WORK/$name.where"
  grep -q " at $x $y direction $d\$" "$WORK/$name.tool" ||
    fail "$name: the host placed it at $x $y direction $d, velumar-tip: $(cat "$WORK/$name.tool")"
  python3 "$ROWS" "$OUT/$name.png" > "$WORK/$name.host.rows"
  python3 "$ROWS" "$WORK/$name-tool.png" > "$WORK/$name.tool.rows"
  cmp -s "$WORK/$name.host.rows" "$WORK/$name.tool.rows" || fail "$name: the pictures differ"
  [ -s "$WORK/$name.host.rows" ] || fail "$name: no picture"
}
compare A 570,450
compare B 90,60 --colours 0x102030,0x0000ff
grep -q "direction 3" "$WORK/B.tool" || fail "B does not open down and right: $(cat "$WORK/B.tool")"
[ $failures = 0 ] && echo "tip_host: all checks passed"
exit $((failures > 0))
