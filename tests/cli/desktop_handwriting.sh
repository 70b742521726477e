#!/bin/bash
# velumar-host --desktop under a real X display: HandWritePop opens the popup
# "手写签批窗口" (600 x 400 canvas below the 40-pixel band, centred on the
# 1280 x 800 screen); a stroke dragged with the real mouse shows on the
# screen in the pen's colour, Return accepts it, and the page gets the seal
# of the written rectangle at 75 %. A second popup left with Escape gives
# no seal.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
. "$SOURCE/tests/support/desktop.sh"
desktop_session "$0" "$@"
test_env_init
work=$WORK
shots=${VELUMAR_SCREENSHOTS:-$work/shots}
mkdir -p "$shots"
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }
desktop_start
trap 'desktop_stop; rm -rf "$WORK"' EXIT

cat > "$work/page.html" <<'PAGE'
<html><head><meta charset="utf-8"></head>
<body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var seal = document.getElementById("DVelumarSeal");
seal.AdjustFlag("", 1, 0x8);  // no signing when the seal is placed
var name = seal.HandWritePop(7, 0xFF0000, 75, 600, 400, "签名");
console.log("ACCEPTED " + (name.length > 0) + " " + seal.GetSealWidth(name) + "x" +
            seal.GetSealHeight(name));
var left = seal.HandWritePop(7, 0xFF0000, 75, 600, 400, "");
console.log("ESCAPE [" + left + "] " + host.hresult);
</script></body></html>
PAGE
(cd "$work" && "$HOST" --desktop page.html > "$work/out" 2> "$work/err") &
host_pid=$!

id=$(desktop_window "手写签批窗口")
check "the popup opens" '[ -n "$id" ]'
geometry=$(xdotool getwindowgeometry "$id")
left=$(echo "$geometry" | sed -n 's/.*Position: \([0-9-]*\),\([0-9-]*\).*/\1/p')
top=$(echo "$geometry" | sed -n 's/.*Position: \([0-9-]*\),\([0-9-]*\).*/\2/p')
check "centred on the screen, 600 x 440" 'echo "$geometry" | grep -q "Position: 340,180" && echo "$geometry" | grep -q "Geometry: 600x440"'
# The stroke, client (100, 100) to (200, 150), in real pointer events.
xdotool mousemove --sync $((left + 100)) $((top + 100)) mousedown 1
for step in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove --sync $((left + 100 + step * 10)) $((top + 100 + step * 5))
done
xdotool mouseup 1
# What the screen shows at the stroke's middle is the pen's blue (0xFF0000
# is blue, green, red 255, 0, 0), and beside it the white canvas.
pixel() {
  local shot=$work/shot.png
  for tries in $(seq 50); do
    import -window root -crop "1x1+$1+$2" "$shot" 2> /dev/null
    value=$(convert "$shot" -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info: 2> /dev/null)
    [ "$value" = "$3" ] && break
    sleep 0.1
  done
  echo "$value"
}
check "the stroke is on the screen in the pen's colour" '[ "$(pixel $((left + 150)) $((top + 125)) 0,0,255)" = "0,0,255" ]'
check "white beside it" '[ "$(pixel $((left + 150)) $((top + 250)) 255,255,255)" = "255,255,255" ]'
import -window "$id" "$shots/desktop-handwriting.png"
xdotool windowfocus --sync "$id" key Return
desktop_gone "$id"

id=$(desktop_window "手写签批窗口")
check "the second popup opens" '[ -n "$id" ]'
xdotool windowfocus --sync "$id" key Escape
desktop_gone "$id"
wait "$host_pid"
status=$?
check "the host ends with 0" '[ "$status" = 0 ]'
check "the accepted seal: 75 % of the written 141 x 91" 'grep -qx "ACCEPTED true 105x68" "$work/out"'
check "Escape: no seal, S_FALSE" 'grep -qx "ESCAPE \[\] 1" "$work/out"'
if [ "$fail" != 0 ]; then
  echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
fi
exit "$fail"
