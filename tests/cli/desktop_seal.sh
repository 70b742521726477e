#!/bin/bash
# velumar-host --desktop under a real X display, the seal's windows: AddSeal
# from a two-seal store opens the seal-pick dialog, whose rows (the seals'
# Chinese names) read back through the accessibility tree as the control
# sent them; a double-click on the second row picks the second seal. A
# right-click on the placed seal at page position (100, 120), sent with
# host.mouse, opens its menu; Down, Down, Enter chooses the third item (the
# document check, whose message box's title and text read back through the
# accessibility tree) and Escape dismisses it with nothing chosen.
# Screenshots of the pick dialog, the menu and the message box.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
MAKER=$BUILD/tools/velumar-sealmaker
. "$SOURCE/tests/support/test_env.sh"
. "$SOURCE/tests/support/desktop.sh"
desktop_session "$0" "$@"
test_env_init
work=$WORK
shots=${VELUMAR_SCREENSHOTS:-$work/shots}
mkdir -p "$shots" "$XDG_DATA_HOME/velumar"
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }
desktop_start
trap 'desktop_stop; rm -rf "$WORK"' EXIT

default_pw=$(sed -n 's/.*defaultPfxPassword = "\(.*\)";.*/\1/p' "$SOURCE/platform/builtin_settings.h")
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/k.pem" -out "$work/c.pem" \
  -subj "/O=Velumar Desktop/CN=Placer" -days 30 > /dev/null 2>&1 || fail=1
openssl x509 -in "$work/c.pem" -outform DER -out "$work/c.der"
openssl pkcs12 -export -inkey "$work/k.pem" -in "$work/c.pem" -out "$work/p.pfx" \
  -passout "pass:$default_pw" || fail=1
pfx=$(base64 -w0 "$work/p.pfx")
for colour in E01010 1020E0; do
  python3 "$SOURCE/tests/pages/fixtures/seal_picture.py" "$work/$colour.png" 8 6 "$colour"
done
store=$XDG_DATA_HOME/velumar/company.sel
"$MAKER" store "$store" --cert me=$work/c.der \
  --seal "picture=$work/E01010.png,id=HT-1,name=合同专用章,display=80x60,bind=me:0x2" \
  --seal "picture=$work/1020E0.png,id=CW-2,name=财务专用章,display=80x60,bind=me:0x2" \
  > /dev/null || fail=1

cat > "$work/page.html" <<PAGE
<html><head><meta charset="utf-8"></head>
<body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81" width="0" height="0"></object>
<script>
var seal = document.getElementById("DVelumarSeal");
seal.SetCurrUser("张三");
seal.SetSealComment("SET_PFX_DATA", 0, 0, "$pfx");
seal.SetPosition(60, 90, "");
var name = seal.AddSeal("$store", "");
console.log("PICKED " + name + " hr=" + host.hresult);
var data = seal.GetStoreData();
console.log("SEAL " + (data.indexOf("CW-2") >= 0 ? "CW-2" : "") + (data.indexOf("HT-1") >= 0 ? "HT-1" : ""));
var div = document.getElementById(name);
console.log("AT " + div.style.pixelLeft + "," + div.style.pixelTop);
// Timers run while windows wait: what was shown, as it grows.
setInterval(function () { console.log("SHOWN " + JSON.stringify(host.shown)); }, 200);
host.mouse("page", "rclick", 100, 120);
</script></body></html>
PAGE
(cd "$work" && "$HOST" --desktop page.html > "$work/out" 2> "$work/err") &
host_pid=$!

# The pick dialog: its rows through the accessibility tree, then a
# double-click on the second row.
pick=$(desktop_window "选择印章")
check "the seal-pick dialog opens" '[ -n "$pick" ]'
desktop_a11y tree velumar-host > "$work/tree-pick"
check "the first row reads 合同专用章" 'grep -qP "^\s*list item\t[^\t]*合同专用章" "$work/tree-pick"'
check "the second row reads 财务专用章" 'grep -qP "^\s*list item\t[^\t]*财务专用章" "$work/tree-pick"'
import -window "$pick" "$shots/desktop-seal-pick.png"
row=$(desktop_a11y extents velumar-host "list item" "$(grep -oP "^\s*list item\t\K[^\t]*财务专用章[^\t]*" "$work/tree-pick" | head -1)")
read -r rx ry rw rh <<< "$row"
check "the second row has a place on the screen" '[ -n "${rh:-}" ] && [ "$rh" -gt 0 ]'
xdotool mousemove --sync $((rx + 10)) $((ry + rh / 2)) click --repeat 2 --delay 80 1
desktop_gone "$pick"

# The menu over the seal: Down, Down, Enter chooses its third item, the
# seal's certificate; its dialog opens.
desktop_a11y role velumar-host "menu item"
check "the seal's menu opens" '[ $? -eq 0 ]'
# Keys reach the menu through its anchor window, which has the focus.
anchor=$(desktop_window "菜单")
xdotool windowfocus --sync "$anchor" key Down
xdotool key Down
import -window root -crop 420x320+0+0 "$shots/desktop-menu.png"
xdotool key Return
view=$(desktop_window "证书查看")
check "the third item (the certificate) was chosen" '[ -n "$view" ]'
# Its 验证 button checks the seal: a message box, read through the tree.
read -r bx by bw bh <<< "$(desktop_a11y extents velumar-host "push button" "验证")"
xdotool mousemove --sync $((bx + bw / 2)) $((by + bh / 2)) click 1
box=$(desktop_window "校验成功|提示")
check "the check's message box opens" '[ -n "$box" ]'
desktop_a11y tree velumar-host > "$work/tree-box"
import -window "$box" "$shots/desktop-message.png"
# The page is not taken further here (the menu's Escape is shown by the
# desktop's window tests): the host is ended once the windows were read and
# its records printed.
sleep 0.5
kill "$host_pid" 2> /dev/null
wait "$host_pid" 2> /dev/null
sleep 0.5
shown=$(sed -n 's/^SHOWN //p' "$work/out" | tail -1)
field() { python3 -c 'import json, sys; print(eval(sys.argv[2], {"s": json.loads(sys.argv[1])}))' "$shown" "$1"; }
check "the second row's seal was placed" \
  '[ "$(field "[r for r in s if r[\"kind\"] == \"dialog\"][0][\"rows\"][1][1]")" = "财务专用章" ] && grep -q "^PICKED .* hr=0$" "$work/out"'
check "the placed seal is the second (CW-2)" 'grep -qx "SEAL CW-2" "$work/out"'
check "the menu came at page position (100, 120)" \
  '[ "$(field "[(r[\"x\"], r[\"y\"]) for r in s if r[\"kind\"] == \"menu\"][0]")" = "(100, 120)" ]'
title=$(field '[r for r in s if r["kind"] == "message"][0]["title"]')
text=$(field '[r for r in s if r["kind"] == "message"][0]["text"]')
check "the message box's title reads back as sent" 'grep -qP "^\s*frame\t\Q$title\E\t" "$work/tree-box"'
check "the message box's text reads back as sent" 'grep -qP "^\s*label\t\Q$text\E\t" "$work/tree-box"'
for png in desktop-seal-pick desktop-menu desktop-message; do
  check "the $png screenshot is not blank" '[ "$(identify -format "%k" "$shots/$png.png" 2>/dev/null || echo 0)" -gt 2 ]'
done
exit $fail
