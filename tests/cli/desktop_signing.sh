#!/bin/bash
# velumar-host --desktop under a real X display: a page names a PFX in the
# temporary folder by SET_PFX_PATH and signs with CertSignData; the PFX
# password dialog ("请输入密码", "密码:") is answered with real key events.
# The right password gives a signature that openssl cms verifies with the
# PFX's certificate as signer; a wrong one and Escape each give S_FALSE and
# no value. The typed password reaches no output, no host.shown, no text of
# the accessibility tree and no screenshot; the entry is named by its label.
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
mkdir -p "$shots" "$work/lib" "$XDG_RUNTIME_DIR/velumar"
chmod 700 "$XDG_RUNTIME_DIR/velumar"
cp "$SOURCE/tests/pages/lib/check.js" "$work/lib/"
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }
desktop_start
: > "$work/tree2"
trap 'desktop_stop; rm -rf "$WORK"' EXIT

password='Desk-Pfx-4417'
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/k.pem" -out "$work/c.pem" \
  -subj "/O=Velumar Desktop Test/CN=Desktop Signer" -days 30 > /dev/null 2>&1 || fail=1
pfx=$XDG_RUNTIME_DIR/velumar/signer.pfx
openssl pkcs12 -export -inkey "$work/k.pem" -in "$work/c.pem" -out "$pfx" -passout "pass:$password"

cat > "$work/page.html" <<PAGE
<html><head><meta charset="utf-8"></head>
<body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var seal = document.getElementById("DVelumarSeal");
var text = "合同编号 2024-001";
var runs = ["RIGHT", "WRONG", "ESCAPE"];
for (var i = 0; i < runs.length; i++) {
  // The password typed for the last attempt is forgotten.
  seal.SetSealComment("SET_PFX_PIN", 0, 0, "");
  var named = seal.SetSealComment("SET_PFX_PATH", 0, 0, "$pfx");
  var value = seal.CertSignData(text, "", 0);
  console.log(runs[i] + " named=" + named + " hr=" + host.hresult + " value=" + value);
}
console.log("SHOWN " + JSON.stringify(host.shown));
</script></body></html>
PAGE
(cd "$work" && "$HOST" --desktop page.html > "$work/out" 2> "$work/err") &
host_pid=$!

# The right password, typed and confirmed with Return.
id=$(desktop_window "请输入密码")
check "the password dialog opens" '[ -n "$id" ]'
xdotool windowfocus "$id"; sleep 0.3; xdotool type --delay 20 "$password"
desktop_a11y tree velumar-host > "$work/tree1"
import -window "$id" "$shots/desktop-password.png"
xdotool key Return
desktop_gone "$id"
check "the entry is named by its label" 'grep -qP "^\s*(password )?text\t密码:\t●+$" "$work/tree1"'
check "the dialog's title is in the tree" 'grep -qP "\t请输入密码\t" "$work/tree1"'

# A wrong password: the dialog closes and nothing is signed.
id=$(desktop_window "请输入密码")
check "the dialog opens again" '[ -n "$id" ]'
xdotool windowfocus "$id"; sleep 0.3; xdotool type --delay 20 "wrong-$password"
xdotool key Return
desktop_gone "$id"
# Whatever message follows the wrong password, it is answered with Return.
for tries in 1 2 3; do
  other=$(xdotool search --onlyvisible --name "." 2> /dev/null | while read -r w; do
    name=$(xdotool getwindowname "$w" 2> /dev/null)
    [ "$name" != "page.html" ] && [ "$name" != "请输入密码" ] && echo "$w"; done | tail -1)
  [ -z "$other" ] && break
  desktop_a11y tree velumar-host >> "$work/tree2"
  xdotool windowfocus "$other"; sleep 0.3; xdotool key Return
  desktop_gone "$other"
done

# Escape cancels.
id=$(desktop_window "请输入密码")
check "the dialog opens a third time" '[ -n "$id" ]'
xdotool windowfocus "$id"; sleep 0.3; xdotool key Escape
desktop_gone "$id"

wait "$host_pid"
rc=$?
check "the host exits 0 once the page is done" '[ $rc -eq 0 ]'
[ $rc -eq 0 ] || cat "$work/out" "$work/err"

printf '%s' "合同编号 2024-001" | iconv -f UTF-8 -t GBK | openssl dgst -sha1 -binary > "$work/expected"
sed -n 's/^RIGHT named=1 hr=0 value=//p' "$work/out" | base64 -d > "$work/sig.der" 2> /dev/null
openssl cms -verify -inform DER -binary -in "$work/sig.der" -CAfile "$work/c.pem" \
  -out "$work/content" -certsout "$work/signer.pem" > /dev/null 2>&1
vrc=$?
check "the signature verifies with openssl cms" '[ $vrc -eq 0 ]'
check "its content is SHA-1 of the GBK text" 'cmp -s "$work/content" "$work/expected"'
check "its signer is the PFX's certificate" \
  '[ "$(openssl x509 -in "$work/signer.pem" -noout -fingerprint)" = "$(openssl x509 -in "$work/c.pem" -noout -fingerprint)" ]'
check "a wrong password gives S_FALSE and no value" 'grep -qx "WRONG named=1 hr=1 value=" "$work/out"'
check "Escape gives S_FALSE and no value" 'grep -qx "ESCAPE named=1 hr=1 value=" "$work/out"'
check "host.shown records the three dialogs" \
  '[ "$(grep "^SHOWN " "$work/out" | grep -o "\"title\":\"请输入密码\"" | wc -l)" -eq 3 ]'
check "no password on stdout, stderr or in host.shown" \
  '! grep -q -e "$password" "$work/out" "$work/err"'
check "no password in the accessibility tree" '! grep -q -e "$password" "$work/tree1" "$work/tree2" 2>/dev/null'
check "the screenshot is not blank" '[ "$(identify -format "%k" "$shots/desktop-password.png")" -gt 2 ]'
exit $fail
