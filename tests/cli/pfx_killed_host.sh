#!/bin/bash
# A page hands a PFX over by SET_PFX_DATA, signs once and then loops forever.
# The host is ended by SIGTERM, SIGHUP, SIGINT and SIGKILL in turn: whatever
# ends it, no file under the test's temporary and runtime folders opens as
# PKCS#12, neither with the default PFX password nor with none.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
test_env_init
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }

default_pw=$(sed -n 's/.*defaultPfxPassword = "\(.*\)";.*/\1/p' "$SOURCE/platform/builtin_settings.h")
page=$WORK/page
mkdir -p "$page"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$page/k.pem" -out "$page/c.pem" \
  -subj "/CN=Killed Host Signer" -days 30 >/dev/null 2>&1 || fail=1
openssl pkcs12 -export -inkey "$page/k.pem" -in "$page/c.pem" -out "$page/p.pfx" \
  -passout "pass:$default_pw" || fail=1

# The files under the given folders that open as PKCS#12, one a line.
pkcs12_files() {
  find "$@" -type f 2>/dev/null | while IFS= read -r f; do
    if openssl pkcs12 -in "$f" -noout -passin "pass:$default_pw" >/dev/null 2>&1 ||
       openssl pkcs12 -in "$f" -noout -passin pass: >/dev/null 2>&1; then
      echo "$f"
    fi
  done
}
check "the PKCS#12 check finds a PFX file" '[ "$(pkcs12_files "$page")" = "$page/p.pfx" ]'

cat > "$page/page.html" <<PAGE
<html><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var seal = document.getElementById("DVelumarSeal");
var set = seal.SetSealComment("SET_PFX_DATA", 0, 0, "$(base64 -w0 "$page/p.pfx")");
var signature = seal.CertSignData("signed before the end", "", 0);
console.log(set == "1" && signature != "" ? "SIGNED" : "NOT SIGNED");
for (;;) {}
</script></body></html>
PAGE

for signal in TERM HUP INT KILL; do
  (cd "$page" && exec "$HOST" page.html) > "$page/out.$signal" 2>&1 &
  pid=$!
  for _ in $(seq 1 200); do
    grep -q "SIGNED" "$page/out.$signal" && break
    sleep 0.1
  done
  check "SIG$signal: the page signed before the signal" 'grep -qx "SIGNED" "$page/out.$signal"'
  check "SIG$signal: the host was still running" 'kill -0 "$pid" 2>/dev/null'
  kill -"$signal" "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  check "SIG$signal: no file opens as PKCS#12 in TMPDIR or XDG_RUNTIME_DIR" \
    '[ -z "$(pkcs12_files "$TMPDIR" "$XDG_RUNTIME_DIR")" ]'
done
exit $fail
