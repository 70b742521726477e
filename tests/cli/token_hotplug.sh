#!/bin/bash
# A page whose key is pulled and put back while host.readLine() waits for
# this test: signing fails at once (within the detection throttle), then
# CardLogin("") gives -200; after the key is back the PIN is asked again and
# the signature verifies. The key is SoftHSM2 behind a proxy module that
# reports it gone while a file exists.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
. "$SOURCE/tests/support/softhsm.sh"
test_env_init
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }
mkdir -p "$WORK/lib"
cp "$SOURCE/tests/pages/lib/check.js" "$WORK/lib/"
softhsm_token "$WORK/hsm" || { echo "FAIL - SoftHSM2 token"; exit 1; }
proxy=$WORK/libp11-fault-pulled.so
cp "$BUILD/tests/libvelumar-p11-proxy.so" "$proxy"
export VELUMAR_P11_PULLED=$WORK/pulled VELUMAR_TOKEN_MODULES=$WORK/token-modules
: > "$VELUMAR_TOKEN_MODULES"
printf '<BODY>\r\n<I>9</I>\r\n<PK11>%s</PK11>\r\n<PINTIME>300</PINTIME>\r\n</BODY>\r\n' "$proxy" \
  > "$WORK/plain.txt"
"$BUILD/tools/velumar-config" write "$WORK/plain.txt" "$WORK/configuration" || exit 1
export VELUMAR_CONFIG=$WORK/configuration

cat > "$WORK/page.html" <<PAGE
<html><head><meta charset="utf-8"><script src="lib/check.js"></script></head>
<body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var seal = document.getElementById("DVelumarSeal");
function dialogs() {
  var n = 0;
  for (var i = 0; i < host.shown.length; i++) if (host.shown[i].kind == "dialog") n++;
  return n;
}
host.user.push("$TOKEN_PIN");
var first = seal.CertSignData("before", "", 0);
check("signed with the key in", host.hresult, 0);
console.log("PULL");
check("the test pulled the key", host.readLine(), "pulled");
seal.CertSignData("while pulled", "", 0);
check("signing fails while the key is out", host.hresult, 1);
check("CardLogin without a key", seal.CardLogin(""), -200);
console.log("PUTBACK");
check("the test put the key back", host.readLine(), "back");
host.user.push("$TOKEN_PIN");
console.log("SIG " + seal.CertSignData("after", "", 0));
check("signed after it came back", host.hresult, 0);
check("the PIN was asked again", dialogs(), 2);
check("end of input", host.readLine(), null);
done();
</script></body></html>
PAGE
mkfifo "$WORK/in"
(cd "$WORK" && "$HOST" page.html < "$WORK/in" > "$WORK/out" 2> "$WORK/err"; echo $? > "$WORK/rc") &
exec 3> "$WORK/in"
wait_for() {
  for _ in $(seq 1 300); do
    grep -qx "$1" "$WORK/out" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
wait_for PULL && touch "$WORK/pulled" && echo pulled >&3
wait_for PUTBACK && rm -f "$WORK/pulled" && echo back >&3
exec 3>&-
wait
rc=$(cat "$WORK/rc")
check "the page passes" 'page_output_ok "$WORK/out" $rc'
[ "$rc" -eq 0 ] || cut -c1-300 "$WORK/out" "$WORK/err"
printf 'after' | openssl dgst -sha1 -binary > "$WORK/expected"
sed -n 's/^SIG //p' "$WORK/out" | base64 -d > "$WORK/sig.der" 2>/dev/null
check "the signature after the key came back verifies" \
  'openssl cms -verify -inform DER -binary -in "$WORK/sig.der" -CAfile "$WORK/hsm/token.pem" -out "$WORK/content" >/dev/null 2>&1 && cmp -s "$WORK/content" "$WORK/expected"'
exit $fail
