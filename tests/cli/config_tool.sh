#!/bin/bash
# velumar-config: write then read gives the text back, the written file holds
# no plain text, a file with a trailing partial block is read with that tail
# as stored, check prints the values with the passwords masked, registry
# set writes the user's registry file, the built-in configuration matches
# what the tool writes, and every command has --help.
set -u
BUILD=$1
SOURCE=$2
TOOL=$BUILD/tools/velumar-config
. "$SOURCE/tests/support/test_env.sh"
test_env_init
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat > "$WORK/plain.txt" <<'EOF'
<BODY>
  <I>7</I>
  <F> 100 </F>
  <MENU>123456789</MENU>
  <LCS>lock-secret-1</LCS>
  <CDP>pfx-secret-2</CDP>
  <A>http://127.0.0.1:9/</A>
  <CTC13>1,2,3</CTC13>
  <CTC14>9,9</CTC14>
  <P936><ABT>关于本系统</ABT><U1>第一行</U1></P936>
  <P1252><ABT>Café</ABT></P1252>
</BODY>
EOF

"$TOOL" write "$WORK/plain.txt" "$WORK/out.cfg" || fail "write exited $?"
"$TOOL" read "$WORK/out.cfg" > "$WORK/back.txt" || fail "read exited $?"
cmp -s "$WORK/plain.txt" "$WORK/back.txt" || fail "read does not give back the written text"

size=$(stat -c %s "$WORK/out.cfg")
[ $((size % 8)) -eq 0 ] || fail "written size $size is not whole 8-byte blocks"
for word in BODY http lock-secret pfx-secret MENU 127.0.0.1; do
  grep -aq -- "$word" "$WORK/out.cfg" && fail "written file holds plain text '$word'"
done
# check reads what the control reads (texts shown in UTF-8).
"$TOOL" check "$WORK/out.cfg" > "$WORK/check.txt"
rc=$?
[ $rc -eq 0 ] || fail "check of a valid configuration exited $rc"
expect() { grep -q -- "$1" "$WORK/check.txt" || fail "check output lacks: $1"; }
expect 'valid  *yes'
expect '<F> option word  *0x00000110'
expect '<MENU> menu mask  *0x23456789'
expect '<A> server address  *"http://127.0.0.1:9/"'
expect '<PE> page suffix  *".jsp"'
expect '<CTC13> colour (r,g,b)  *1,2,3'
expect 'skipped  *<CTC14> without two commas'
expect '<ABT> about box title  *"关于本系统"'
expect '<LCS> protection password  *\*\*\*\*\*\*\*\* (set)'
expect '<LPS> position-lock password  *(empty)'
grep -q -- 'secret' "$WORK/check.txt" && fail "check prints a password"
"$TOOL" check "$WORK/out.cfg" --code-page 1252 | grep -q '<ABT> about box title  *"Café"' ||
  fail "check at code page 1252 does not read the <P1252> section"

# An invalid configuration: check names the first fault and exits 1.
printf '<BODY><I>1</I><F>100</BODY>' > "$WORK/bad.txt"
"$TOOL" write "$WORK/bad.txt" "$WORK/bad.cfg" || fail "write of bad.txt exited $?"
"$TOOL" check "$WORK/bad.cfg" > "$WORK/badcheck.txt"
[ $? -eq 1 ] || fail "check of an invalid configuration did not exit 1"
grep -q 'valid  *no: <F> without </F>' "$WORK/badcheck.txt" || fail "check does not name the fault"
# A file that is not an enciphered configuration.
cp "$WORK/plain.txt" "$WORK/plain.cfg"
"$TOOL" check "$WORK/plain.cfg" > /dev/null 2>&1 && fail "check accepts a plain text"

# A configuration whose last 5 bytes are not enciphered (61 bytes: 56 bytes
# written by the tool, then 5 bytes in clear) is read as it stands.
printf '<BODY><I>9</I><F>100</F>\r\n<A>http://127.0.0.1:9/</A>\r\n</' > "$WORK/head.txt"
[ "$(stat -c %s "$WORK/head.txt")" -eq 56 ] || fail "the 56-byte head is $(stat -c %s "$WORK/head.txt") bytes"
"$TOOL" write "$WORK/head.txt" "$WORK/tail.cfg" || fail "write of head.txt exited $?"
printf 'BODY>' >> "$WORK/tail.cfg"
[ "$(stat -c %s "$WORK/tail.cfg")" -eq 61 ] || fail "the partial-block configuration is not 61 bytes"
"$TOOL" read "$WORK/tail.cfg" > "$WORK/tail.txt" || fail "read of a partial-block configuration exited $?"
{ cat "$WORK/head.txt"; printf 'BODY>'; } | cmp -s - "$WORK/tail.txt" ||
  fail "read does not give the whole blocks deciphered and the tail as stored"
"$TOOL" check "$WORK/tail.cfg" > "$WORK/tailcheck.txt" || fail "check of a partial-block configuration exited $?"
grep -q 'stored form  *whole 8-byte blocks and 5 trailing bytes in clear' "$WORK/tailcheck.txt" ||
  fail "check does not name the trailing clear bytes"
grep -q '<A> server address  *"http://127.0.0.1:9/"' "$WORK/tailcheck.txt" ||
  fail "check of a partial-block configuration lacks the address"
grep -q 'stored form  *whole 8-byte blocks$' "$WORK/check.txt" || fail "check does not say whole blocks"
printf 'BODY>xx' > "$WORK/short.cfg"
"$TOOL" read "$WORK/short.cfg" > /dev/null 2>&1 && fail "read accepts less than one block"

# Text a code page cannot hold is refused rather than written as "?".
printf '<BODY><I>1</I><P1252><ABT>关</ABT></P1252></BODY>' > "$WORK/cp.txt"
"$TOOL" write "$WORK/cp.txt" "$WORK/cp.cfg" 2> /dev/null && fail "write accepts text code page 1252 cannot hold"

# The built-in configuration is what the tool writes from the same text.
"$TOOL" write "$SOURCE/resources/configuration.txt" "$WORK/builtin.cfg" || fail "write of the built-in text"
cmp -s "$WORK/builtin.cfg" "$BUILD/resources/builtin_configuration.bin" ||
  fail "the built-in configuration differs from velumar-config's output"

# registry set writes the user's registry file (stored bytes with the NUL).
XDG_CONFIG_HOME=$WORK/xdg "$TOOL" registry set HttpAddr "http://127.0.0.1:9/" || fail "registry set exited $?"
reg=$WORK/xdg/velumar/registry.ini
grep -q '^\[HKCU\\Software\\Korvane\\ORV\\REG\]$' "$reg" || fail "registry file lacks the key"
grep -q "^HttpAddr=$(printf 'http://127.0.0.1:9/' | od -An -tx1 | tr -d ' \n')00$" "$reg" ||
  fail "registry value is not the text with its NUL"
[ "$(stat -c %a "$WORK/xdg/velumar")" = 700 ] || fail "settings folder is not 0700"
[ "$(stat -c %a "$reg")" = 600 ] || fail "registry file is not 0600"

for cmd in "" write read check registry; do
  "$TOOL" $cmd --help > "$WORK/help.txt" || fail "'$cmd --help' exited $?"
  grep -q usage "$WORK/help.txt" || fail "'$cmd --help' prints no usage"
done
"$TOOL" frobnicate > /dev/null 2>&1
[ $? -eq 2 ] || fail "an unknown command does not exit 2"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "config_tool: all checks passed"
