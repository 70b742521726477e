#!/bin/bash
# A GB2312 page whose store data holds three seals (one with the user's
# certificate, one with another's, one without certificate) is shown under a
# deployment configuration (velumar-config) with option bit 0x40000 and a
# position-lock password "<LPS>". With the user's PFX signer, only the seal of
# the other certificate gets "身份不匹配,请核实!" and stays unlocked; with no
# signer both seals with a certificate get "未发现有效证书,请核实!" and stay
# unlocked. Every seal shows in both runs and no dialog opens. (Which seals
# are locked is checked by the control's unit tests: page script cannot see
# a position lock, and text store data does not carry it.)
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
CONFIG=$BUILD/tools/velumar-config
STORE=$BUILD/tools/velumar-store
MAKER=$BUILD/tools/velumar-sealmaker
. "$SOURCE/tests/support/test_env.sh"
test_env_init
work=$WORK
mkdir -p "$work/lib"
cp "$SOURCE/tests/pages/lib/check.js" "$work/lib/"
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }

default_pw=$(sed -n 's/.*defaultPfxPassword = "\(.*\)";.*/\1/p' "$SOURCE/platform/builtin_settings.h")
lock_pw='Lock-Position-3318'
for who in user other; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$who.key" -out "$work/$who.pem" \
    -subj "/O=Velumar Page Test/CN=$who" -days 30 > /dev/null 2>&1 || fail=1
  openssl x509 -in "$work/$who.pem" -outform DER -out "$work/$who.der" || fail=1
done
openssl pkcs12 -export -inkey "$work/user.key" -in "$work/user.pem" -out "$work/user.pfx" \
  -passout "pass:$default_pw" || fail=1

python3 "$SOURCE/tests/pages/fixtures/seal_picture.py" "$work/red.png" 6 4 E01010
"$MAKER" single "$work/red.png" "$work/red.sel" --selector 7 --id RED-1 --display 60x40 > /dev/null
record() {  # name x cert-file ("-": none)
  local cert=""
  [ "$3" != "-" ] && cert="cert_content:$(base64 -w0 "$3");"
  printf 'VelumarDataBegin::cert_id:0102;seal_x:%s;seal_y:10;user_id:%s;oriData_sha1:%s;signRes:;%sseal_data:%s;seal_name:%s;seal_position:;::VelumarDataEnd;' \
    "$2" "张三" "$(printf 'A%.0s' $(seq 28))" "$cert" "$(base64 -w0 "$work/red.sel")" "$1"
}
{ record 本人 10 "$work/user.der"; record 他人 100 "$work/other.der"; record 无证书 200 -; } | iconv -f UTF-8 -t GBK > "$work/store.txt"
"$STORE" pack "$work/store.txt" "$work/store.b64" --time 1700000000 || fail=1

printf '<BODY>\r\n<I>9</I>\r\n<F>40000</F>\r\n<LPS>%s</LPS>\r\n</BODY>\r\n' "$lock_pw" > "$work/plain.txt"
"$CONFIG" write "$work/plain.txt" "$work/configuration" || fail=1

# run NAME PFX-BASE64 ("": no signer) EXPECTED-MESSAGE COUNT
run() {
  local name=$1 pfx=$2 message=$3 count=$4
  python3 - "$work/store.b64" "$pfx" "$message" "$count" > "$work/page.utf8.html" <<'PY'
import html, sys
store = open(sys.argv[1]).read().strip()
pfx, message, count = sys.argv[2], sys.argv[3], sys.argv[4]
sys.stdout.write('''<html><head>
<meta http-equiv="Content-Type" content="text/html; charset=gb2312">
<script src="lib/check.js"></script></head>
<body onload="ShowSeals()">
<form name=form1><input type=hidden name=sealdata value="%s"></form>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
function ShowSeals() {
  var pfx = "%s";
  if (pfx != "") check("SET_PFX_DATA", DVelumarSeal.SetSealComment("SET_PFX_DATA", 0, 0, pfx), "1");
  check("SetStoreData", DVelumarSeal.SetStoreData(document.form1.sealdata.value), 0);
  check("ShowWebSeals", DVelumarSeal.ShowWebSeals(), 0);
  var names = ["本人", "他人", "无证书"];
  for (var i = 0; i < names.length; i++) {
    var div = document.getElementById(names[i]);
    check("seal " + names[i] + " shows", div != null && div.style.visibility != "hidden", true);
  }
  var messages = [], dialogs = 0;
  for (var i = 0; i < host.shown.length; i++) {
    var s = host.shown[i];
    if (s.kind == "dialog") dialogs++;
    if (s.kind == "message") messages.push([s.text, s.title, s.icon, s.owner].join("|"));
  }
  var expected = [];
  for (var i = 0; i < %s; i++) expected.push("%s|警告|warning|none");
  check("messages", messages, expected);
  check("no dialog opened", dialogs, 0);
  done();
}
</script></body></html>
''' % (html.escape(store, quote=True), pfx, count, message))
PY
  iconv -f UTF-8 -t GB2312 "$work/page.utf8.html" > "$work/page.html"
  local status=0
  (cd "$work" && VELUMAR_CONFIG=$work/configuration "$HOST" page.html) > "$work/out-$name" 2>&1 || status=$?
  check "$name: the page passes" 'page_output_ok "$work/out-$name" $status'
  [ $status -eq 0 ] || cut -c1-400 "$work/out-$name"
}

run pfx "$(base64 -w0 "$work/user.pfx")" "身份不匹配,请核实!" 1
run none "" "未发现有效证书,请核实!" 2
check "no password in the output" '! grep -q -e "$lock_pw" -e "$default_pw" "$work"/out-*'
exit $fail
