#!/bin/bash
# velumar-certstore: import with a password file, list, remove; passwords never
# in the output, store folder 0700 and key files 0600.
set -u
BUILD=$1
SOURCE=$2
TOOL=$BUILD/tools/velumar-certstore
. "$SOURCE/tests/support/test_env.sh"
test_env_init
work=$WORK
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }

secret='pfx-Secret-7788'
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/k.pem" -out "$work/c.pem" \
  -subj '/O=Velumar/CN=Store User' -days 30 -set_serial 0x0A0B0C >/dev/null 2>&1
openssl pkcs12 -export -inkey "$work/k.pem" -in "$work/c.pem" -out "$work/u.pfx" \
  -passout "pass:$secret" >/dev/null 2>&1
printf '%s\n' "$secret" > "$work/pw"
printf 'wrong\n' > "$work/bad"

"$TOOL" --help > "$work/help" 2>&1
check "--help exits 0 and lists the commands" '[ $? -eq 0 ] && grep -q "import FILE.pfx" "$work/help" && grep -q remove "$work/help"'
"$TOOL" import "$work/u.pfx" --password-file "$work/bad" > "$work/out" 2>&1 < /dev/null
check "a wrong password fails" '[ $? -ne 0 ] && grep -q "wrong password" "$work/out"'
"$TOOL" import "$work/u.pfx" "$secret" > "$work/out" 2>&1 < /dev/null
check "a password on the command line is refused" '[ $? -eq 2 ]'
"$TOOL" import "$work/u.pfx" --password-file "$work/pw" > "$work/out" 2>&1
check "import succeeds" '[ $? -eq 0 ] && grep -q "CN=Store User" "$work/out"'
"$TOOL" list > "$work/list" 2>&1
check "list shows subject, serial, validity and key spec" \
  'grep -q "O=Velumar, CN=Store User" "$work/list" && grep -q "serial:   0A 0B0C" "$work/list" && grep -q "valid:" "$work/list" && grep -q "AT_KEYEXCHANGE" "$work/list"'
check "no password in any output" '! grep -q "$secret" "$work/out" "$work/list" "$work/help"'
store=$XDG_DATA_HOME/velumar/my
check "store folder is 0700" '[ "$(stat -c %a "$store")" = 700 ]'
check "key file is 0600" '[ "$(stat -c %a "$store"/keys/*.p8)" = 600 ]'
check "no password in the store" '! grep -rq "$secret" "$store"'
"$TOOL" remove "FF" > "$work/out" 2>&1
check "removing an unknown serial fails" '[ $? -ne 0 ]'
"$TOOL" remove "0A 0B0C" > "$work/out" 2>&1
check "remove succeeds" '[ $? -eq 0 ]'
"$TOOL" list > "$work/list" 2>&1
check "the store is empty again" '[ ! -s "$work/list" ] && [ -z "$(ls "$store"/keys)" ]'
exit $fail
