#!/bin/bash
# A page signs with a SoftHSM2 key named by "<PK11>" with a PIN cache of
# 300 s: a wrong PIN gives -201, CardLogin("") asks for the PIN in dialog 201
# "请输入UKey密码", CertSignData verifies with openssl cms against the token's
# certificate (content SHA-1 of the GBK text, no signed attributes),
# GetCertInfo(3) is that certificate, signing 240 s later and then 299 s
# after that shows no dialog, 301 s after that one the PIN is asked again,
# and a rejected PIN empties the cache. A raw signature velumar-token makes
# is accepted by VerifySpecData.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
. "$SOURCE/tests/support/softhsm.sh"
test_env_init
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }
mkdir -p "$WORK/lib" "$XDG_DATA_HOME/velumar"
cp "$SOURCE/tests/pages/lib/check.js" "$WORK/lib/"
softhsm_token "$WORK/hsm" || { echo "FAIL - SoftHSM2 token"; exit 1; }
cp "$WORK/hsm/token.der" "$XDG_DATA_HOME/velumar/token.der"
export VELUMAR_TOKEN_MODULES=$WORK/token-modules
: > "$VELUMAR_TOKEN_MODULES"
printf '<BODY>\r\n<I>9</I>\r\n<PK11>%s</PK11>\r\n<PINTIME>300</PINTIME>\r\n</BODY>\r\n' \
  "$SOFTHSM_MODULE" > "$WORK/plain.txt"
"$BUILD/tools/velumar-config" write "$WORK/plain.txt" "$WORK/configuration" || exit 1
export VELUMAR_CONFIG=$WORK/configuration

text="合同编号 2024-001"
printf '%s' "$text" | iconv -f UTF-8 -t GBK > "$WORK/text.gbk"
printf '%s\n' "$TOKEN_PIN" > "$WORK/pin"
# The raw signature covers the text's SHA-1, as VerifySpecData checks it.
openssl dgst -sha1 -binary "$WORK/text.gbk" > "$WORK/digest.bin"
"$BUILD/tools/velumar-token" sign "$WORK/digest.bin" --raw --pin-file "$WORK/pin" > "$WORK/raw.out" 2>&1
check "velumar-token sign --raw" 'tail -1 "$WORK/raw.out" | grep -q "^RESULT 0 "'
raw=$(sed -n 's/^SIGNATURE //p' "$WORK/raw.out")

cat > "$WORK/page.html" <<PAGE
<html><head><meta charset="utf-8"><script src="lib/check.js"></script></head>
<body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var seal = document.getElementById("DVelumarSeal");
var text = "$text";
function dialogs() {
  var n = 0;
  for (var i = 0; i < host.shown.length; i++) if (host.shown[i].kind == "dialog") n++;
  return n;
}
host.user.push("000000");
check("a wrong PIN", seal.CardLogin(""), -201);
host.user.push("$TOKEN_PIN");
check("CardLogin with the typed PIN", seal.CardLogin(""), 0);
var last = host.shown[host.shown.length - 1];
check("the PIN dialog is 201", last.id, 201);
check("its title", last.title, "请输入UKey密码");
console.log("SIG1 " + seal.CertSignData(text, "", 0));
check("signed", host.hresult, 0);
console.log("CERT " + seal.GetCertInfo(3, 0, ""));
check("two dialogs so far", dialogs(), 2);
check("VerifySpecData accepts the raw token signature",
      seal.VerifySpecData(text, "$raw", "$XDG_DATA_HOME/velumar/token.der"), 0);
setTimeout(function () {
  console.log("SIG2 " + seal.CertSignData(text, "", 0));
  check("240 s later: no dialog", dialogs(), 2);
  setTimeout(function () {
    console.log("SIG3 " + seal.CertSignData(text, "", 0));
    check("299 s after that: no dialog", dialogs(), 2);
    setTimeout(function () {
      host.user.push("$TOKEN_PIN");
      console.log("SIG4 " + seal.CertSignData(text, "", 0));
      check("301 s after that: the PIN is asked", dialogs(), 3);
      check("a rejected PIN", seal.CardLogin("999999"), -201);
      host.user.push("$TOKEN_PIN");
      seal.CertSignData(text, "", 0);
      check("the rejected PIN emptied the cache", dialogs(), 4);
      done();
    }, 301000);
  }, 299000);
}, 240000);
</script></body></html>
PAGE
(cd "$WORK" && "$HOST" page.html) > "$WORK/out" 2> "$WORK/err"
rc=$?
check "the page passes" 'page_output_ok "$WORK/out" $rc'
[ $rc -eq 0 ] || { cut -c1-300 "$WORK/out" "$WORK/err"; }
check "no PIN in the output" '! grep -q "$TOKEN_PIN" "$WORK/out" "$WORK/err"'

openssl dgst -sha1 -binary "$WORK/text.gbk" > "$WORK/expected"
sed -n 's/^CERT //p' "$WORK/out" | base64 -d > "$WORK/cert.der" 2>/dev/null
check "GetCertInfo(3) is the token's certificate" 'cmp -s "$WORK/cert.der" "$WORK/hsm/token.der"'
for n in 1 2 3 4; do
  sed -n "s/^SIG$n //p" "$WORK/out" | base64 -d > "$WORK/sig$n.der" 2>/dev/null
  openssl cms -verify -inform DER -binary -in "$WORK/sig$n.der" -CAfile "$WORK/hsm/token.pem" \
    -out "$WORK/content$n" >/dev/null 2>&1
  vrc=$?
  check "signature $n verifies with openssl cms" '[ $vrc -eq 0 ]'
  check "content $n is SHA-1 of the GBK text" 'cmp -s "$WORK/content$n" "$WORK/expected"'
done
openssl cms -cmsout -print -inform DER -in "$WORK/sig1.der" > "$WORK/sig1.txt" 2>&1
check "no signed attributes" 'grep -A1 "signedAttrs:" "$WORK/sig1.txt" | grep -q "ABSENT\|EMPTY"'
# The raw signature, reversed, verifies with openssl dgst.
printf '%s' "$raw" | base64 -d | python3 -c 'import sys; sys.stdout.buffer.write(sys.stdin.buffer.read()[::-1])' > "$WORK/raw.sig"
openssl x509 -in "$WORK/hsm/token.pem" -pubkey -noout > "$WORK/pub.pem"
check "the reversed raw signature verifies with openssl dgst" \
  'openssl dgst -sha1 -verify "$WORK/pub.pem" -signature "$WORK/raw.sig" "$WORK/digest.bin" >/dev/null 2>&1'
exit $fail
