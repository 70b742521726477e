#!/bin/bash
# A saved form page with three stored seals at body level and one that is
# removed: seal data made by velumar-sealmaker, store data packed by
# velumar-store, the page run by velumar-host (shown, checked, moved, fields
# locked and unlocked, snapshot written), and the snapshot rendered by
# headless Chromium, whose screenshot must show the three seals where the
# page put them and not the removed one.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1
SOURCE=$2
. "$SOURCE/tests/support/test_env.sh"
test_env_init
MAKER=$BUILD/tools/velumar-sealmaker
STORE=$BUILD/tools/velumar-store
HOST=$BUILD/host/velumar-host
PICTURE=$SOURCE/tests/pages/fixtures/seal_picture.py
cd "$WORK"

# name colour display-size x y
SEALS="red E01010 80x60 40 40
green 10B020 60x60 220 60
blue 1020E0 100x40 360 220
gone C020C0 60x60 40 240"
: > text.txt
while read -r name colour size x y; do
  python3 "$PICTURE" "$name.png" 8 8 "$colour"
  "$MAKER" single "$name.png" "$name.sel" --id "$name" --display "$size" >/dev/null
  printf 'VelumarDataBegin::cert_id:0102-0304;seal_x:%s;seal_y:%s;user_id:clerk;oriData_sha1:%s;signRes:;seal_data:%s;seal_name:%s;seal_position:;::VelumarDataEnd;' \
    "$x" "$y" "AAAAAAAAAAAAAAAAAAAAAAAAAAA=" "$(base64 -w0 "$name.sel")" "$name" >> text.txt
done <<< "$SEALS"
"$STORE" pack text.txt page.b64 --time 1700000000

# The snapshot goes to the temporary folder, where page script may write.
mkdir -m 700 "$XDG_RUNTIME_DIR/velumar"
SNAPSHOT="$XDG_RUNTIME_DIR/velumar/snapshot.html"
cat > page.html <<PAGE
<html><head><meta charset="utf-8"><title>Saved form</title>
<script src="$SOURCE/tests/pages/lib/check.js"></script>
<script>
function box(id) {
  var s = document.getElementById(id).style;
  return [s.pixelLeft, s.pixelTop, s.pixelWidth, s.pixelHeight];
}
function onShow() {
  var seal = document.getElementById("DVelumarSeal");
  check("SetStoreData", seal.SetStoreData(document.forms[0].store.value), 0);
  check("ShowWebSeals", seal.ShowWebSeals(), 0);
  check("holders", [document.getElementById("red").tagName, document.getElementById("Dred").tagName], ["DIV", "OBJECT"]);
  check("red", box("red"), [40, 40, 80, 60]);
  check("green", box("green"), [220, 60, 60, 60]);
  check("blue", box("blue"), [360, 220, 100, 40]);
  check("DelSeal", seal.DelSeal("gone"), 0);
  check("removed is hidden", document.getElementById("gone").style.visibility, "hidden");
  check("MoveSealPosition", seal.MoveSealPosition("blue", 300, 150, ""), 0);
  check("blue moved", box("blue"), [300, 150, 100, 40]);
  check("LockSeal", seal.LockSeal("", 1), 0);
  check("locked", [document.forms[0].memo.readOnly, document.forms[0].kind.disabled], [true, true]);
  check("LockSeal off", seal.LockSeal("", 0), 0);
  check("unlocked", [document.forms[0].memo.readOnly, document.forms[0].kind.disabled], [false, false]);
  check("snapshot", host.snapshot("$SNAPSHOT"), true);
  done();
}
</script></head>
<body onload="onShow()" style="margin:0;background:#ffffff">
<form name="saved"><input name="memo" value="text" style="position:absolute;left:500px;top:400px">
<select name="kind" style="position:absolute;left:500px;top:430px"><option>a</option></select>
<input type="hidden" name="store" value="$(cat page.b64)"></form>
<object classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81" id="DVelumarSeal" width="0" height="0"></object>
</body></html>
PAGE
page_run "$WORK/host.txt" page.html
test -s "$SNAPSHOT"
grep -q '<img src="data:image/png;base64,' "$SNAPSHOT"
if grep -q '<script' "$SNAPSHOT"; then echo "FAIL: the snapshot keeps scripts" >&2; exit 1; fi

source "$SOURCE/tests/support/chromium.sh"
chromium_require 0
chromium_run "$WORK/chrome" --screenshot="$WORK/shot.png" --window-size=640,480 \
  "file://$SNAPSHOT" >"$WORK/chrome.log" 2>&1 || {
  cat "$WORK/chrome.log" >&2
  exit 1
}
test -s "$WORK/shot.png"

# colour X Y: the screenshot's pixel as "R G B".
python3 "$SOURCE/tests/support/png_rows.py" "$WORK/shot.png" > rows.txt
python3 - rows.txt <<'EOF' > pixels.txt
import sys
rows = [bytes.fromhex(line) for line in open(sys.argv[1]).read().split()]
for name, x, y in (('red', 80, 70), ('green', 250, 90), ('blue', 350, 170), ('gone', 70, 270),
                   ('outside', 600, 20)):
    px = rows[y][x * 3:x * 3 + 3]
    print(name, px[0], px[1], px[2])
EOF
cat pixels.txt
fails=0
expect() {  # name colour: r, g, b (that channel dominates) or white
  local r g b ok
  read -r _ r g b < <(grep "^$1 " pixels.txt)
  case $2 in
    r) ok=$(( r > 150 && g < 100 && b < 100 )) ;;
    g) ok=$(( g > 120 && r < 100 && b < 100 )) ;;
    b) ok=$(( b > 150 && r < 100 && g < 100 )) ;;
    white) ok=$(( r > 240 && g > 240 && b > 240 )) ;;
  esac
  if [ "$ok" != 1 ]; then
    echo "FAIL: $1 is $r $g $b, expected $2" >&2
    fails=$((fails + 1))
  fi
}
expect red r
expect green g
expect blue b
expect gone white
expect outside white
exit $fails
