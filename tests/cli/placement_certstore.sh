#!/bin/bash
# AddSeal signs with a certificate of the MY store (option bit 0x2) that
# velumar-certstore imported from a PFX made by openssl: the seal's signature
# verifies with openssl cms against that certificate, its content being SHA-1
# of the page's GBK field value, and both checks give 0.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
test_env_init
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }
secret='Store-Pfx-6203'
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/k.pem" -out "$WORK/c.pem" -utf8 \
  -subj '/O=Velumar/CN=证书用户' -days 30 > /dev/null 2>&1 || fail=1
openssl pkcs12 -export -inkey "$WORK/k.pem" -in "$WORK/c.pem" -out "$WORK/u.pfx" \
  -passout "pass:$secret" > /dev/null 2>&1 || fail=1
printf '%s\n' "$secret" > "$WORK/pw"
"$BUILD/tools/velumar-certstore" import "$WORK/u.pfx" --password-file "$WORK/pw" > "$WORK/import" 2>&1
check "velumar-certstore imports the PFX" '[ $? -eq 0 ]'
"$BUILD/tools/velumar-sealmaker" single "$SOURCE/resources/seals/stamp.png" "$WORK/s.sel" --id M1 \
  > /dev/null || fail=1

mkdir -p "$WORK/lib"
cp "$SOURCE/tests/pages/lib/check.js" "$WORK/lib/"
cat > "$WORK/page.html" <<PAGE
<html><head><meta charset="utf-8"><script src="lib/check.js"></script></head>
<body><form><input type="text" name="party" value="甲方：某某公司"></form>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var seal = document.getElementById("DVelumarSeal");
seal.AdjustFlag("", 2, -1);
seal.AdjustFlag("", 1, 0x12);
var name = seal.AddSeal("STRDATA:$(base64 -w0 "$WORK/s.sel")", "证书章");
check("placed", [host.hresult, name], [0, "证书章"]);
check("both checks", [seal.VerifyDoc(name), seal.VerifySeal(name)], [0, 0]);
check("signed by the store's certificate", seal.GetCertInfo(0, 0, ""), "证书用户");
console.log("SIG " + seal.GetSealData(name, 0));
done();
</script></body></html>
PAGE
(cd "$WORK" && page_run "$WORK/out" page.html) || fail=1
printf '%s' "甲方：某某公司" | iconv -f UTF-8 -t GBK | openssl dgst -sha1 -binary > "$WORK/expected"
sed -n 's/^SIG //p' "$WORK/out" | base64 -d > "$WORK/sig.der" 2> /dev/null
openssl cms -verify -inform DER -binary -noattr -in "$WORK/sig.der" -CAfile "$WORK/c.pem" \
  -out "$WORK/content" > /dev/null 2>&1
check "the signature verifies with openssl cms" '[ $? -eq 0 ]'
check "its content is SHA-1 of the GBK field value" 'cmp -s "$WORK/content" "$WORK/expected"'
check "no password in the output" '! grep -q "$secret" "$WORK/out" "$WORK/import"'
exit $fail
