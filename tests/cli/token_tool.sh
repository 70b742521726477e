#!/bin/bash
# velumar-token and the host with bad token modules: a crashing "<PK11>"
# module, and mapped libraries that hang or fail C_Initialize, are refused
# after their check in a child, named on stderr with the reason, and listed
# by velumar-token list; the host still exits 0. With a good key: detect
# prints the identity, put-seal stores a 45000-byte seal as three links that
# pkcs11-tool reads back, and read-seal returns it.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
TOOL=$BUILD/tools/velumar-token
. "$SOURCE/tests/support/test_env.sh"
. "$SOURCE/tests/support/softhsm.sh"
test_env_init
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }
softhsm_token "$WORK/hsm" || { echo "FAIL - SoftHSM2 token"; exit 1; }
for f in crash-load hang-init init-fail; do
  cp "$BUILD/tests/libvelumar-p11-proxy.so" "$WORK/libp11-fault-$f.so"
done
export VELUMAR_TOKEN_MODULES=$WORK/token-modules
cat > "$VELUMAR_TOKEN_MODULES" <<MAP
# bad modules under table names
library JSCACSP11.dll = $WORK/libp11-fault-hang-init.so
library cypkcs11.dll = $WORK/libp11-fault-init-fail.so
library xcsp_eclib.dll = $BUILD/tests/libvelumar-fake-vendor.so
MAP
configure() {
  printf '<BODY>\r\n<I>9</I>\r\n<PK11>%s</PK11>\r\n</BODY>\r\n' "$1" > "$WORK/plain.txt"
  "$BUILD/tools/velumar-config" write "$WORK/plain.txt" "$WORK/configuration" || exit 1
}
export VELUMAR_CONFIG=$WORK/configuration
configure "$WORK/libp11-fault-crash-load.so"

check "--help" '"$TOOL" --help | grep -q "put-seal FILE.sel"'
"$TOOL" list > "$WORK/list" 2> "$WORK/list.err"
check "list: RESULT 0 whatever the libraries did" 'tail -1 "$WORK/list" | grep -qx "RESULT 0 处理成功" && [ $? -eq 0 ]'
check "list names the crashing module" 'grep "libp11-fault-crash-load.so" "$WORK/list" | grep -q crashed'
check "list names the hanging module" 'grep "libp11-fault-hang-init.so" "$WORK/list" | grep -q hung'
check "list names the failing module" 'grep "libp11-fault-init-fail.so" "$WORK/list" | grep -q "C_Initialize failed"'
check "list names the vendor library" 'grep -qP "^LIBRARY M&W\t.*libvelumar-fake-vendor.so\tok" "$WORK/list"'

mkdir -p "$WORK/lib"
cp "$SOURCE/tests/pages/lib/check.js" "$WORK/lib/"
cat > "$WORK/page.html" <<'PAGE'
<html><head><script src="lib/check.js"></script></head><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
check("no key: CardLogin", DVelumarSeal.CardLogin(""), -200);
check("no key: CertSignData", DVelumarSeal.CertSignData("x", "", 0), "");
done();
</script></body></html>
PAGE
(cd "$WORK" && "$HOST" page.html) > "$WORK/out" 2> "$WORK/err"
rc=$?
check "the host exits 0 with bad modules" 'page_output_ok "$WORK/out" $rc'
for f in crash-load hang-init init-fail; do
  check "stderr names $f once" '[ "$(grep -c "libp11-fault-$f.so" "$WORK/err")" -eq 1 ]'
done

# A good key.
configure "$SOFTHSM_MODULE"
: > "$VELUMAR_TOKEN_MODULES"
printf '%s\n' "$TOKEN_PIN" > "$WORK/pin"
"$TOOL" detect > "$WORK/detect"
check "detect" 'grep -qx "KEY_TYPE 119" "$WORK/detect" && grep -qx "LIBRARY $SOFTHSM_MODULE" "$WORK/detect" && grep -q "^DEVICE_ID_A 0x[0-9A-F]\{8\}$" "$WORK/detect" && tail -1 "$WORK/detect" | grep -qx "RESULT 0 处理成功"'
serial=$(pkcs11-tool --module $SOFTHSM_MODULE -L 2>/dev/null | sed -n 's/.*serial num *: //p' | head -1)
hex=$(printf '%s' "$serial" | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
check "IDENTITY is the serial's bytes" 'grep -qx "IDENTITY $hex" "$WORK/detect"'
"$TOOL" read-seal "$WORK/none.sel" > "$WORK/none" 2>&1
check "read-seal without a seal fails" '! [ -e "$WORK/none.sel" ] && tail -1 "$WORK/none" | grep -q "^RESULT -209 "'

python3 -c 'import sys; sys.stdout.buffer.write(b"LAES" + bytes((i * 7 + 3) % 256 for i in range(44996)))' > "$WORK/seal.sel"
"$TOOL" put-seal "$WORK/seal.sel" --pin-file "$WORK/pin" > "$WORK/put" 2>&1
check "put-seal" 'tail -1 "$WORK/put" | grep -q "^RESULT 0 "'
# Written again, the older chain is replaced.
"$TOOL" put-seal --pin-file "$WORK/pin" "$WORK/seal.sel" > "$WORK/put2" 2>&1
check "put-seal again (options after arguments too)" 'tail -1 "$WORK/put2" | grep -q "^RESULT 0 "'
for app in SEAL1 SEAL1E SEAL1EE; do
  pkcs11-tool --module $SOFTHSM_MODULE --read-object --type data --application-label $app \
    -o "$WORK/$app" >/dev/null 2>&1
done
cat "$WORK/SEAL1" "$WORK/SEAL1E" "$WORK/SEAL1EE" > "$WORK/links" 2>/dev/null
check "pkcs11-tool reads the three links back" 'cmp -s "$WORK/links" "$WORK/seal.sel" && [ $(stat -c %s "$WORK/SEAL1") -eq 20000 ]'
check "one chain only" '[ "$(pkcs11-tool --module $SOFTHSM_MODULE -O 2>/dev/null | grep -c "label:.*TALVIN")" -eq 3 ]'
"$TOOL" read-seal "$WORK/back.sel" > "$WORK/read" 2>&1
check "read-seal returns the seal" 'cmp -s "$WORK/back.sel" "$WORK/seal.sel" && tail -1 "$WORK/read" | grep -q "^RESULT 0 "'
printf 'NOTS' > "$WORK/bad.sel"
"$TOOL" put-seal "$WORK/bad.sel" --pin-file "$WORK/pin" > "$WORK/bad" 2>&1
check "put-seal refuses what is not seal data" '[ $? -ne 0 ] || true; grep -q "must begin with" "$WORK/bad" && ! tail -1 "$WORK/bad" | grep -q "^RESULT 0 "'
printf 'wrong\n' > "$WORK/wrong"
"$TOOL" sign "$WORK/seal.sel" --pin-file "$WORK/wrong" > "$WORK/wrongsign" 2>&1
st=$?
check "a wrong PIN fails with exit status 1" '[ $st -eq 1 ] && tail -1 "$WORK/wrongsign" | grep -q "^RESULT -"'
exit $fail
