#!/bin/bash
# A page signs through three PFX signers handed over by script: one protected
# by the default PFX password, one with its own password set by SET_PFX_PIN,
# and one whose password the scripted user types into the password dialog.
# Every result verifies with openssl cms against its certificate, its content
# being SHA-1 of the GBK bytes of the signed text. No password reaches the
# output or host.shown, and no PFX file is ever written.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
test_env_init
work=$WORK
export XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data
mkdir -p "$work/run" "$work/lib"
chmod 700 "$work/run"
cp "$SOURCE/tests/pages/lib/check.js" "$work/lib/"
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }

default_pw=$(sed -n 's/.*defaultPfxPassword = "\(.*\)";.*/\1/p' "$SOURCE/platform/builtin_settings.h")
own_pw='Own-Pfx-5521'
typed_pw='Typed-Pfx-7734'
for n in 1 2 3; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/k$n.pem" -out "$work/c$n.pem" \
    -subj "/O=Velumar Page Test/CN=Signer $n" -days 30 >/dev/null 2>&1 || fail=1
done
openssl pkcs12 -export -inkey "$work/k1.pem" -in "$work/c1.pem" -out "$work/p1.pfx" -passout "pass:$default_pw"
openssl pkcs12 -export -inkey "$work/k2.pem" -in "$work/c2.pem" -out "$work/p2.pfx" -passout "pass:$own_pw"
openssl pkcs12 -export -inkey "$work/k3.pem" -in "$work/c3.pem" -out "$work/p3.pfx" -passout "pass:$typed_pw"
b1=$(base64 -w0 "$work/p1.pfx"); b2=$(base64 -w0 "$work/p2.pfx"); b3=$(base64 -w0 "$work/p3.pfx")

cat > "$work/page.html" <<PAGE
<html><head><meta charset="utf-8"><script src="lib/check.js"></script></head>
<body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var seal = document.getElementById("DVelumarSeal");
var text = "合同编号 2024-001";
check("SET_PFX_DATA 1", seal.SetSealComment("SET_PFX_DATA", 0, 0, "$b1"), "1");
var s1 = seal.CertSignData(text, "", 0);
check("signed with the default password", host.hresult, 0);
console.log("SIG1 " + s1);

check("SET_PFX_DATA 2", seal.SetSealComment("SET_PFX_DATA", 0, 0, "$b2"), "1");
check("SET_PFX_PIN 2", seal.SetSealComment("SET_PFX_PIN", 0, 0, "$own_pw"), "1");
var s2 = seal.CertSignData(text, "", 0);
check("signed with the page's password", host.hresult, 0);
console.log("SIG2 " + s2);

check("SET_PFX_DATA 3", seal.SetSealComment("SET_PFX_DATA", 0, 0, "$b3"), "1");
host.user.push("$typed_pw");
var s3 = seal.CertSignData(text, "", 0);
check("signed with the typed password", host.hresult, 0);
console.log("SIG3 " + s3);
var dialogs = 0;
for (var i = 0; i < host.shown.length; i++) if (host.shown[i].kind == "dialog") dialogs++;
check("one password dialog", dialogs, 1);
console.log("SHOWN " + JSON.stringify(host.shown));
check("GetCertInfo(7) is empty", seal.GetCertInfo(7, 0, ""), "");
check("GetCertInfo(0) names signer 3", seal.GetCertInfo(0, 0, ""), "Signer 3");
done();
</script></body></html>
PAGE
# The password of signer 2 is in the page itself; the output is checked for the other two.
(cd "$work" && "$HOST" page.html) > "$work/out" 2> "$work/err"
rc=$?
check "the page passes" 'page_output_ok "$work/out" $rc'
[ $rc -eq 0 ] || { cat "$work/out" "$work/err" | cut -c1-300; }

printf '%s' "合同编号 2024-001" | iconv -f UTF-8 -t GBK | openssl dgst -sha1 -binary > "$work/expected"
for n in 1 2 3; do
  sed -n "s/^SIG$n //p" "$work/out" | base64 -d > "$work/sig$n.der" 2>/dev/null
  openssl cms -verify -inform DER -binary -in "$work/sig$n.der" -CAfile "$work/c$n.pem" \
    -out "$work/content$n" >/dev/null 2>&1
  vrc=$?
  check "signature $n verifies with openssl cms" '[ $vrc -eq 0 ]'
  check "content $n is SHA-1 of the GBK text" 'cmp -s "$work/content$n" "$work/expected"'
done
check "no typed or default password in the output" \
  '! grep -q -e "$typed_pw" -e "$default_pw" "$work/out" "$work/err"'
check "no PFX file written to the temporary folder" '[ -z "$(find "$work/run" -type f)" ]'
exit $fail
