#!/bin/bash
# Handwritten seals signed with a PFX made by openssl: a pop-up seal whose
# page data is signed (PKCS#7), one whose ink itself is signed (bit 0x10
# cleared), and a pad seal written with a scripted tablet whose page data is
# signed raw. All verify; the store data read into a second page shows them
# again with the same sizes, and the page-data signatures still verify. A
# signer that cannot be read opens no window and gives no name; a raw
# signature that fails after the pad closed is told with its number and
# leaves no seal.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
test_env_init
work=$WORK
export XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data
mkdir -p "$work/run/velumar" "$work/data/velumar" "$work/lib"
chmod 700 "$work/run" "$work/run/velumar"
cp "$SOURCE/tests/pages/lib/check.js" "$work/lib/"
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }

default_pw=$(sed -n 's/.*defaultPfxPassword = "\(.*\)";.*/\1/p' "$SOURCE/platform/builtin_settings.h")
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/k.pem" -out "$work/c.pem" \
  -subj "/O=Velumar Handwriting/CN=Writer" -days 30 >/dev/null 2>&1 || fail=1
openssl pkcs12 -export -inkey "$work/k.pem" -in "$work/c.pem" -out "$work/p.pfx" \
  -passout "pass:$default_pw" || fail=1
pfx=$(base64 -w0 "$work/p.pfx")

# page.html: the script body runs after the page's seals were loaded from STORE.
make_page() {
  python3 - "$1" "$2" > "$work/$3" <<'PY'
import html, sys
body, store = sys.argv[1], sys.argv[2]
sys.stdout.write('''<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="lib/check.js"></script></head><body>
<input type="hidden" id="SealStore" value="''' + html.escape(store, quote=True) + '''">
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var seal = document.getElementById("DVelumarSeal");
// The field that carried the store data is emptied, as the page had it
// when the seals were placed.
var data = document.getElementById("SealStore").value;
document.getElementById("SealStore").value = "";
if (data != "") { seal.SetStoreData(data); seal.ShowWebSeals(); }
function write(target) {
  return function () {
    host.mouse(target, "ldown", 100, 100);
    host.mouse(target, "move", 160, 130);
    host.mouse(target, "move", 220, 170);
    host.mouse(target, "lup", 220, 170);
    host.key("Enter");
  };
}
''' + body + '''
done();
</script></body></html>''')
PY
}

first='
  seal.AdjustFlag("", 1, 0x1);
  check("SET_PFX_DATA", seal.SetSealComment("SET_PFX_DATA", 0, 0, "'"$pfx"'"), "1");
  host.onWindow(write("popup"));
  var a = seal.HandWritePop(7, 0xFF0000, 50, 600, 400, "签名一");
  check("the popup gives a name", a.length > 0, true);
  check("the page-data signature verifies", seal.VerifySeal(a), 0);
  seal.AdjustFlag("", 2, 0x10);
  var b = seal.HandWritePop(3, 0x0000FF, 100, 600, 400, "签名二");
  check("the ink signature verifies", seal.VerifySeal(b), 0);
  seal.AdjustFlag("", 1, 0x10);
  host.tablet({name: "TGE Tablet Context", extent: [10240, 7680], pressure: [0, 1023]});
  host.screen(800, 600);
  host.window(40, 30, 700, 500);
  host.onWindow(function () {
    // Monitor mapping with margin 112 on an 800-pixel monitor: x = tx * 1024 / 10240 - 112.
    host.pen(3000, 5000, 600);
    host.pen(3600, 4600, 700);
    host.pen(4200, 4300, 800);
    host.pen(4200, 4300, 0);
    host.key("Enter");
  });
  var c = seal.HandWrite(0, -1, "手写");
  check("the pad gives a name", c.length > 0, true);
  check("the raw signature verifies", seal.VerifySeal(c), 0);
  host.tablet(null);
  console.log("SIZES " + JSON.stringify([a, b, c].map(function (n) {
    return [seal.GetSealPosX(n), seal.GetSealPosY(n), seal.GetSealWidth(n), seal.GetSealHeight(n)];
  })));
  console.log("STORE " + seal.GetStoreData());
  // A signer that cannot be read: its message, no window, no name.
  seal.SetSealComment("SET_PFX_PIN", 0, 0, "wrong-password");
  var windows = 0;
  host.onWindow(function () { windows++; write("popup")(); });
  var failed = seal.HandWritePop(0, -1, 0, 0, 0, "x");
  check("no signer gives no name", [failed, host.hresult, windows], ["", 1, 0]);
  check("the list is unchanged", seal.FindSeal("x", 2), "");
'
make_page "$first" "" page1.html
(cd "$work" && "$HOST" page1.html) > "$work/out1" 2> "$work/err1"
rc=$?
check "the writing page passes" 'page_output_ok "$work/out1" $rc'
[ $rc -eq 0 ] || cat "$work/out1" "$work/err1" | cut -c1-300
storedata=$(sed -n 's/^STORE //p' "$work/out1")
sizes=$(sed -n 's/^SIZES //p' "$work/out1")
# The pad's points: x = tx * 1024 / 10240 - 112 (rounded), y = (7680 - ty) * 600 / 7680:
# (188, 209), (248, 241), (308, 264); bounds (188, 209, 309, 265) in the
# container (40, 30, 740, 530) give (168, 189, 329, 285) on screen, (128, 159)
# in the container, 161 x 96.
check "the pad's seal where the pen wrote" '[[ "$sizes" == *"[128,159,161,96]"* ]]'

second='
  var sizes = [];
  var n = seal.FindSeal("", 0);
  var all = [];
  while (n != "" && all.length < 5) { all.push(n); n = seal.FindSeal(n, 0); }
  check("three seals again", all.length, 3);
  // Text records carry no seal time: the seal whose ink itself was signed
  // (the second) no longer verifies after the round trip; the page-data
  // signatures do.
  for (var i = 0; i < all.length; i++) {
    if (i == 1) {
      checkTrue("the ink signature needs its seal time", seal.VerifySeal(all[i]) != 0);
    } else {
      check("verifies after the reload: " + i, seal.VerifySeal(all[i]), 0);
    }
    sizes.push([seal.GetSealPosX(all[i]), seal.GetSealPosY(all[i]), seal.GetSealWidth(all[i]),
                seal.GetSealHeight(all[i])]);
  }
  console.log("SIZES " + JSON.stringify(sizes));
  console.log("STORE " + seal.GetStoreData());
'
make_page "$second" "$storedata" page2.html
(cd "$work" && "$HOST" page2.html) > "$work/out2" 2> "$work/err2"
rc=$?
check "the reloaded page passes" 'page_output_ok "$work/out2" $rc'
[ $rc -eq 0 ] || cat "$work/out2" "$work/err2" | cut -c1-300
check "the same positions and sizes after the reload" '[ "$(sed -n "s/^SIZES //p" "$work/out2")" = "$sizes" ]'
check "the same store data after the reload" '[ "$(sed -n "s/^STORE //p" "$work/out2")" = "$storedata" ]'

# A signer whose key cannot make a raw signature (an EC key): HandWrite's
# page-data signature fails after the window closed, with its number.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/ek.pem" \
  -out "$work/ec.pem" -subj "/CN=EC Writer" -days 30 >/dev/null 2>&1 || fail=1
openssl pkcs12 -export -inkey "$work/ek.pem" -in "$work/ec.pem" -out "$work/e.pfx" \
  -passout "pass:$default_pw" || fail=1
ecpfx=$(base64 -w0 "$work/e.pfx")
third='
  seal.AdjustFlag("", 1, 0x1);
  check("SET_PFX_DATA (EC)", seal.SetSealComment("SET_PFX_DATA", 0, 0, "'"$ecpfx"'"), "1");
  host.onWindow(write("pad"));
  check("a failed raw signature gives no name", seal.HandWrite(0, -1, "x"), "");
  var boxes = host.shown.filter(function (s) { return s.kind == "message"; });
  check("one message", boxes.length, 1);
  check("its text and number", /^签名过程出错,错误号:-?[0-9]+$/.test(boxes[0].text), true);
  check("its title, icon and owner", [boxes[0].title, boxes[0].icon, boxes[0].owner],
        ["错误", "warning", "none"]);
  check("the list is unchanged", seal.FindSeal("", 0), "");
  var divs = document.getElementsByTagName("div"), shown = 0;
  for (var i = 0; i < divs.length; i++) if (divs[i].style.visibility != "hidden") shown++;
  check("no visible holder is left", shown, 0);
'
make_page "$third" "" page3.html
(cd "$work" && "$HOST" page3.html) > "$work/out3" 2> "$work/err3"
rc=$?
check "the failed-signature page passes" 'page_output_ok "$work/out3" $rc'
[ $rc -eq 0 ] || cat "$work/out3" "$work/err3" | cut -c1-300
exit $fail
