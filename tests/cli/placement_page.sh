#!/bin/bash
# A GB2312 form page in the deployed style places a seal from a password-
# protected three-seal store made by velumar-sealmaker, signed with a PFX
# made by openssl: the store password is typed, a wrong seal password in the
# pick dialog is refused and the right one places the seal at the pending
# position. Both checks give 0, the store data holds one record, a fresh load
# of that store data shows the seal without any dialog, a changed field fails
# the document check, and both signatures verify with openssl cms over SHA-1
# of the GBK field value. No typed password reaches the output.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
MAKER=$BUILD/tools/velumar-sealmaker
. "$SOURCE/tests/support/test_env.sh"
test_env_init
work=$WORK
export XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data
mkdir -p "$work/run/velumar" "$work/data/velumar" "$work/lib"
chmod 700 "$work/run" "$work/run/velumar"
cp "$SOURCE/tests/pages/lib/check.js" "$work/lib/"
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }

store_pw='Store-Pw-8812'
seal_pw='Seal-Pw-4471'
wrong_pw='Wrong-Pw-0000'
default_pw=$(sed -n 's/.*defaultPfxPassword = "\(.*\)";.*/\1/p' "$SOURCE/platform/builtin_settings.h")
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/k.pem" -out "$work/c.pem" \
  -subj "/O=Velumar Placement/CN=Placer" -days 30 >/dev/null 2>&1 || fail=1
openssl x509 -in "$work/c.pem" -outform DER -out "$work/c.der"
openssl pkcs12 -export -inkey "$work/k.pem" -in "$work/c.pem" -out "$work/p.pfx" \
  -passout "pass:$default_pw" || fail=1
pfx=$(base64 -w0 "$work/p.pfx")
for colour in E01010 10A010 1020E0; do
  python3 "$SOURCE/tests/pages/fixtures/seal_picture.py" "$work/$colour.png" 8 6 "$colour"
done
store=$work/data/velumar/company.sel
"$MAKER" store "$store" --password "$store_pw" --cert me=$work/c.der \
  --seal "picture=$work/E01010.png,id=HT-1,name=合同专用章,display=80x60,bind=me:0x2" \
  --seal "picture=$work/10A010.png,id=CW-2,name=财务专用章,display=80x60,bind=me:0x2,password=$seal_pw" \
  --seal "picture=$work/1020E0.png,id=GZ-3,name=公章,display=70x70,bind=me:0x2" >/dev/null || fail=1

# page.html: STORE is the hidden field's store data (empty on the first load).
make_page() {
  python3 - "$1" "$2" <<'PY' | iconv -f UTF-8 -t GB2312 > "$work/$3"
import html, sys
body, store = sys.argv[1], sys.argv[2]
sys.stdout.write('''<html><head><meta http-equiv="Content-Type" content="text/html; charset=gb2312">
<script src="lib/check.js"></script></head>
<body onload="LoadSeals()">
<form name="contract">
<input type="hidden" name="SealStore" value="''' + html.escape(store, quote=True) + '''">
<input type="text" name="party" value="甲方：北京某某有限公司">
</form>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81" width="0" height="0"></object>
<script>
var seal = document.getElementById("DVelumarSeal");
function LoadSeals() {
  var field = document.forms["contract"].SealStore;
  var data = field.value;
  field.value = "";
  if (data != "") {
    seal.SetStoreData(data);
    seal.ShowWebSeals();
  }
''' + body + '''
  done();
}
</script></body></html>''')
PY
}

first='
  seal.SetCurrUser("张三");
  check("SET_PFX_DATA", seal.SetSealComment("SET_PFX_DATA", 0, 0, "'"$pfx"'"), "1");
  seal.SetPosition(120, 340, "");
  host.user.push("'"$store_pw"'");
  host.user.push({row: 1, fields: {password: "'"$wrong_pw"'"}});
  host.user.push({row: 1, fields: {password: "'"$seal_pw"'"}});
  var name = seal.AddSeal("'"$store"'", "合同专用章");
  check("AddSeal gives the name", name, "合同专用章");
  check("AddSeal S_OK", host.hresult, 0);
  var div = document.getElementById(name);
  check("left", div.style.pixelLeft, 120);
  check("top", div.style.pixelTop, 340);
  check("width", div.style.pixelWidth, 80);
  check("height", div.style.pixelHeight, 60);
  check("VerifyDoc", seal.VerifyDoc(name), 0);
  check("VerifySeal", seal.VerifySeal(name), 0);
  var wrong = 0, pick = 0, pwd = 0;
  for (var i = 0; i < host.shown.length; i++) {
    var s = host.shown[i];
    if (s.kind == "message" && s.text == "印章密码错误!" && s.title == "密码错误") wrong++;
    if (s.kind == "dialog" && s.id == 935) pick++;
    if (s.kind == "dialog" && s.id == 201) pwd++;
  }
  check("one wrong seal password message", wrong, 1);
  check("one pick dialog", pick, 1);
  check("one store password dialog", pwd, 1);
  var store = seal.GetStoreData();
  check("one record", store.split("VelumarDataBegin").length, 2);
  check("record has cert_id", store.indexOf("cert_id:") >= 0, true);
  check("record has the user", store.indexOf("张三") >= 0, true);
  check("record has the seal id", store.indexOf("CW-2") >= 0, true);
  host.snapshot("'"$work"'/run/velumar/snapshot.html");
  console.log("STORE " + store);
  console.log("SIG " + seal.GetSealData(name, 0));
  console.log("SHOWN " + JSON.stringify(host.shown));
'
make_page "$first" "" page1.html
(cd "$work" && "$HOST" page1.html) > "$work/out1" 2> "$work/err1"
rc=$?
check "the placing page passes" 'page_output_ok "$work/out1" $rc'
[ $rc -eq 0 ] || cat "$work/out1" "$work/err1" | cut -c1-300
storedata=$(sed -n 's/^STORE //p' "$work/out1")
snap=$work/run/velumar/snapshot.html
check "the snapshot shows the seal picture at 120, 340" \
  'grep -q "<img[^>]*data:image/png" "$snap" && grep -q "left: *120px" "$snap" && grep -q "top: *340px" "$snap"'

second='
  var n = seal.FindSeal("", 0);
  check("the seal is shown again", n, "合同专用章");
  check("no dialog on reload", host.shown.length, 0);
  var div = document.getElementById(n);
  check("left again", div.style.pixelLeft, 120);
  check("top again", div.style.pixelTop, 340);
  check("VerifyDoc after reload", seal.VerifyDoc(n), 0);
  check("VerifySeal after reload", seal.VerifySeal(n), 0);
  console.log("SIG " + seal.GetSealData(n, 0));
  document.forms["contract"].party.value = "乙方";
  check("a changed field fails the document check", seal.VerifyDoc(n), -293);
'
make_page "$second" "$storedata" page2.html
(cd "$work" && "$HOST" page2.html) > "$work/out2" 2> "$work/err2"
rc=$?
check "the reloaded page passes" 'page_output_ok "$work/out2" $rc'
[ $rc -eq 0 ] || cat "$work/out2" "$work/err2" | cut -c1-300

printf '%s' "甲方：北京某某有限公司" | iconv -f UTF-8 -t GBK | openssl dgst -sha1 -binary > "$work/expected"
for n in 1 2; do
  sed -n "s/^SIG //p" "$work/out$n" | base64 -d > "$work/sig$n.der" 2>/dev/null
  openssl cms -verify -inform DER -binary -noattr -in "$work/sig$n.der" -CAfile "$work/c.pem" \
    -out "$work/content$n" >/dev/null 2>&1
  vrc=$?
  check "signature $n verifies with openssl cms" '[ $vrc -eq 0 ]'
  check "content $n is SHA-1 of the GBK field value" 'cmp -s "$work/content$n" "$work/expected"'
  openssl cms -cmsout -print -inform DER -in "$work/sig$n.der" > "$work/print$n" 2>&1
  check "signature $n has no signed attributes" 'grep -q "signedAttrs:" "$work/print$n" && grep -A1 "signedAttrs:" "$work/print$n" | grep -q "<ABSENT>\|<EMPTY>"'
done
check "no typed password in the output" \
  '! grep -q -e "$store_pw" -e "$seal_pw" -e "$wrong_pw" "$work/out1" "$work/err1" "$work/out2"'
exit $fail
