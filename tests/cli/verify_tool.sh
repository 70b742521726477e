#!/bin/bash
# velumar-verify on pages sealed through the control. The control signs the
# digest of the protected fields with a PFX signer issued by a test CA
# (CertSignData), shows the seal from text store data and saves it
# (GetStoreData); velumar-store packs it into binary page data with a seal
# time and the protected field names, and the saved page (GBK) keeps it in a
# hidden field. The page then verifies "valid" with --ca and "intact, signer
# not trusted" without; a changed protected field, altered signature bytes,
# an expired signer and bad usage give what they should.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
VERIFY=$BUILD/tools/velumar-verify
STORE=$BUILD/tools/velumar-store
. "$SOURCE/tests/support/test_env.sh"
test_env_init
w=$WORK
mkdir -p "$w/lib" "$w/ca"
cp "$SOURCE/tests/pages/lib/check.js" "$w/lib/"
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }
json() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print($2)" "$1"; }

# ---- a test CA, a signer it issued, and one whose certificate expired in 2021 ----
cat > "$w/ca/ca.cnf" <<'EOF'
[ca]
default_ca = d
[d]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = p
unique_subject = no
x509_extensions = leaf
[p]
organizationName = optional
commonName = supplied
[leaf]
keyUsage = critical, digitalSignature, nonRepudiation
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
EOF
(
  cd "$w/ca" && touch index.txt && echo 1000 > serial &&
  openssl req -newkey rsa:2048 -nodes -keyout ca.key -out ca.csr \
    -subj "/O=Velumar Verify Test/CN=Test Root CA" &&
  openssl ca -batch -config ca.cnf -selfsign -keyfile ca.key -in ca.csr -out ca.pem \
    -startdate 20190101000000Z -enddate 20400101000000Z -extensions root -notext &&
  openssl req -newkey rsa:2048 -nodes -keyout s.key -out s.csr -utf8 -subj "/O=示例科技/CN=李四" &&
  openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in s.csr -out s.pem -days 365 -notext &&
  openssl req -newkey rsa:2048 -nodes -keyout e.key -out e.csr -subj "/CN=Expired Signer" &&
  openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in e.csr -out e.pem \
    -startdate 20200101000000Z -enddate 20210101000000Z -notext &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -subj "/CN=Other CA" -days 30
) > "$w/ca.log" 2>&1 || { cat "$w/ca.log"; exit 1; }
default_pw=$(sed -n 's/.*defaultPfxPassword = "\(.*\)";.*/\1/p' "$SOURCE/platform/builtin_settings.h")
openssl pkcs12 -export -inkey "$w/ca/s.key" -in "$w/ca/s.pem" -certfile "$w/ca/ca.pem" \
  -out "$w/s.pfx" -passout "pass:$default_pw"

# ---- the control signs and saves ----
contract='合同-2024-0315'
amount='128000.00'
digest=$(printf '%s%s' "$contract" "$amount" | iconv -f UTF-8 -t GBK | openssl dgst -sha1 -binary | base64 -w0)
seal_b64=$(base64 -w0 "$BUILD/seals/stamp.sel")
cat > "$w/sign.html" <<PAGE
<html><head><meta charset="utf-8"><script src="lib/check.js"></script></head>
<body><object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var seal = document.getElementById("DVelumarSeal");
check("SET_PFX_DATA", seal.SetSealComment("SET_PFX_DATA", 0, 0, "$(base64 -w0 "$w/s.pfx")"), "1");
var sig = seal.CertSignData("SHADATA:$digest", "", 0);
check("signed", host.hresult, 0);
var record = "VelumarDataBegin::cert_id:;seal_x:120;seal_y:80;user_id:李四;oriData_sha1:$digest" +
    ";signRes:" + sig + ";seal_data:$seal_b64;seal_name:合同章;seal_position:;::VelumarDataEnd;";
check("SetStoreData", seal.SetStoreData(record), 0);
check("ShowWebSeals", seal.ShowWebSeals(), 0);
console.log("STORE " + seal.GetStoreData());
done();
</script></body></html>
PAGE
(cd "$w" && "$HOST" sign.html) > "$w/sign.out" 2>&1
rc=$?
check "the control signs and saves the seal" 'page_output_ok "$w/sign.out" $rc'
# The page printed it in UTF-8; store data is in the GBK code page.
sed -n 's/^STORE //p' "$w/sign.out" | iconv -f UTF-8 -t GBK > "$w/store.txt"
seal_time=$(date +%s)
"$STORE" pack "$w/store.txt" "$w/store.b64" --time "$seal_time" --fields "contractNo;amount" ||
  fail=1

# A saved page in GBK: a hidden field that is not store data comes first.
save_page() {  # OUT CONTRACT AMOUNT STORE_FILE
  printf '<html><head><meta charset="gbk"></head><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<form name="contract"><input type="hidden" name="note" value="draft">
<input type="text" name="contractNo" value="%s"><input type="text" name="amount" value="%s">
<input type="hidden" name="sealStore" value="%s"></form></body></html>\n' "$2" "$3" "$(cat "$4")" |
    iconv -f UTF-8 -t GBK > "$1"
}
save_page "$w/saved.html" "$contract" "$amount" "$w/store.b64"

# ---- Must show: valid with the issuing CA, intact without ----
"$VERIFY" "$w/saved.html" --ca "$w/ca/ca.pem" --json > "$w/valid.json"
rc=$?
check "valid with --ca of the issuing CA: exit 0" '[ $rc -eq 0 ]'
check "page verdict valid" '[ "$(json "$w/valid.json" "d[\"verdict\"]")" = valid ]'
check "store data found in the hidden field sealStore" \
  '[ "$(json "$w/valid.json" "d[\"storeSource\"]")" = "field sealStore" ]'
check "JSON signer, seal time and both checks" \
  '[ "$(json "$w/valid.json" "d[\"seals\"][0][\"signer\"][\"subject\"], d[\"seals\"][0][\"signer\"][\"issuer\"], d[\"seals\"][0][\"sealTime\"], d[\"seals\"][0][\"documentCheck\"][\"ok\"], d[\"seals\"][0][\"sealCheck\"][\"ok\"], d[\"seals\"][0][\"sealCheck\"][\"signatureKind\"]")" = "李四 Test Root CA $seal_time True True pkcs7" ]'
check "the protected fields are listed" \
  '[ "$(json "$w/valid.json" "\";\".join(d[\"seals\"][0][\"documentCheck\"][\"protectedFields\"])")" = "contractNo;amount" ]'
check "the seal's name and serial as the control formats them" \
  '[ "$(json "$w/valid.json" "d[\"seals\"][0][\"name\"]")" = "合同章" ] && [ -n "$(json "$w/valid.json" "d[\"seals\"][0][\"signer\"][\"serial\"]")" ]'

"$VERIFY" "$w/saved.html" > "$w/intact.txt"
rc=$?
check "without --ca: exit 1" '[ $rc -eq 1 ]'
check "without --ca: intact, signer not trusted" 'grep -q "^.*saved.html: intact, signer not trusted" "$w/intact.txt"'
check "human output has the Chinese and English labels" \
  'grep -q "签名者 signer" "$w/intact.txt" && grep -q "文档验证 document check" "$w/intact.txt"'
"$VERIFY" "$w/saved.html" --ca "$w/ca/other.pem" > "$w/other.txt"
rc=$?
check "a CA that did not issue the signer: not valid" \
  '[ $rc -eq 1 ] && grep -q "NOT trusted" "$w/other.txt"'

# A CA folder with garbage beside the issuing CA still finds it.
mkdir "$w/cadir"
cp "$w/ca/ca.pem" "$w/cadir/root.pem"
head -c 3000 /dev/urandom > "$w/cadir/garbage.bin"
printf -- '-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n' > "$w/cadir/broken.pem"
mkdir "$w/cadir/sub"
"$VERIFY" "$w/saved.html" --ca "$w/cadir" > /dev/null 2> "$w/cadir.err"
rc=$?
check "a CA folder with garbage files: valid" '[ $rc -eq 0 ]'
check "the garbage files are named as skipped" \
  'grep -q "garbage.bin: holds no certificate" "$w/cadir.err" && grep -q "broken.pem: holds no certificate" "$w/cadir.err"'

# ---- Must show: a changed protected field ----
save_page "$w/changed.html" "$contract" "1280000.00" "$w/store.b64"
"$VERIFY" "$w/changed.html" --ca "$w/ca/ca.pem" --explain > "$w/changed.txt"
rc=$?
check "a changed field: exit 1, changed" '[ $rc -eq 1 ] && grep -q "changed.html: changed" "$w/changed.txt"'
check "names the seal whose document check fails" \
  'grep -A2 "印章 seal" "$w/changed.txt" | grep -q "合同章" && grep -q "document check.*FAILED" "$w/changed.txt"'
check "--explain shows the field values in order" \
  '[ "$(grep -A3 "digest inputs" "$w/changed.txt" | sed -n "2,3p" | tr -s " ")" = "$(printf " field contractNo = \"%s\"\n field amount = \"1280000.00\"" "$contract")" ]'
"$VERIFY" "$w/changed.html" --ca "$w/ca/ca.pem" --json --explain > "$w/changed.json"
check "JSON inputs carry the changed value" \
  '[ "$(json "$w/changed.json" "d[\"seals\"][0][\"documentCheck\"][\"inputs\"][1][\"value\"], d[\"seals\"][0][\"sealCheck\"][\"ok\"]")" = "1280000.00 True" ]'

# ---- Must show: altered signature bytes ----
python3 - "$w/store.txt" "$w/tampered.txt" <<'EOF'
import base64, sys
text = open(sys.argv[1], encoding="gbk").read()
start = text.index("signRes:") + 8
end = text.index(";", start)
sig = bytearray(base64.b64decode(text[start:end]))
sig[-20] ^= 0x01  # inside the signer's RSA signature at the end of the message
open(sys.argv[2], "w", encoding="gbk").write(text[:start] + base64.b64encode(sig).decode() + text[end:])
EOF
"$STORE" pack "$w/tampered.txt" "$w/tampered.b64" --time "$seal_time" --fields "contractNo;amount"
save_page "$w/tampered.html" "$contract" "$amount" "$w/tampered.b64"
"$VERIFY" "$w/tampered.html" --ca "$w/ca/ca.pem" --json > "$w/tampered.json"
rc=$?
check "altered signature bytes: changed, seal check fails, document check holds" \
  '[ $rc -eq 1 ] && [ "$(json "$w/tampered.json" "d[\"verdict\"], d[\"seals\"][0][\"sealCheck\"][\"ok\"], d[\"seals\"][0][\"documentCheck\"][\"ok\"]")" = "changed False True" ]'

# ---- Must show: a signer whose certificate had expired at the seal time ----
printf '%s' "$digest" | base64 -d > "$w/digest.bin"
openssl smime -sign -binary -nodetach -noattr -md sha1 -outform DER -in "$w/digest.bin" \
  -signer "$w/ca/e.pem" -inkey "$w/ca/e.key" -out "$w/expired.p7" 2>/dev/null || fail=1
sed "s#signRes:[^;]*;#signRes:$(base64 -w0 "$w/expired.p7");#" "$w/store.txt" > "$w/expired.txt"
"$STORE" pack "$w/expired.txt" "$w/expired.b64" --time 1640995200 --fields "contractNo;amount"  # 2022-01-01
save_page "$w/expired.html" "$contract" "$amount" "$w/expired.b64"
"$VERIFY" "$w/expired.html" --ca "$w/ca/ca.pem" --json > "$w/expired.json"
rc=$?
check "expired at the seal time: not valid" \
  '[ $rc -eq 1 ] && [ "$(json "$w/expired.json" "d[\"verdict\"], d[\"seals\"][0][\"signer\"][\"validAtTime\"], d[\"seals\"][0][\"signer\"][\"checkedAtSource\"]")" = "intact, signer not trusted False seal time" ]'
"$VERIFY" "$w/expired.html" --ca "$w/ca/ca.pem" --at 2020-06-01 > "$w/at.txt"
rc=$?
check "with --at inside the validity: valid" '[ $rc -eq 0 ] && grep -q "expired.html: valid" "$w/at.txt"'

# ---- store data given as a file; revocation ----
"$VERIFY" "$w/changed.html" --store "$w/store.b64" --ca "$w/ca/ca.pem" > /dev/null
rc=$?
check "--store FILE is read instead of the page's field" '[ $rc -eq 1 ]'
save_page "$w/empty.html" "$contract" "$amount" /dev/null
"$VERIFY" "$w/empty.html" --store "$w/store.b64" --ca "$w/ca/ca.pem" > /dev/null
rc=$?
check "--store FILE on a page whose store field was emptied: valid" '[ $rc -eq 0 ]'
base64 -d "$w/store.b64" > "$w/store.bin"
"$VERIFY" "$w/empty.html" --store "$w/store.bin" --ca "$w/ca/ca.pem" > /dev/null
rc=$?
check "--store FILE with the decoded binary page data: valid" '[ $rc -eq 0 ]'
"$VERIFY" "$w/empty.html" --store "$w/store.txt" --ca "$w/ca/ca.pem" --json > "$w/text.json"
rc=$?
check "--store FILE with the text store data: the seal protects the page's fields" \
  '[ $rc -eq 1 ] && [ "$(json "$w/text.json" "d[\"seals\"][0][\"record\"], d[\"seals\"][0][\"documentCheck\"][\"ok\"], d[\"seals\"][0][\"sealCheck\"][\"ok\"]")" = "text False True" ]'
(cd "$w/ca" && openssl ca -config ca.cnf -cert ca.pem -keyfile ca.key -gencrl -crldays 30 -out empty.crl &&
  openssl ca -config ca.cnf -cert ca.pem -keyfile ca.key -revoke s.pem &&
  openssl ca -config ca.cnf -cert ca.pem -keyfile ca.key -gencrl -crldays 30 -out revoked.crl) \
  > "$w/crl.log" 2>&1 || { cat "$w/crl.log"; fail=1; }
"$VERIFY" "$w/saved.html" --ca "$w/ca/ca.pem" --crl "$w/ca/empty.crl" > /dev/null
rc=$?
check "--crl without the signer: valid" '[ $rc -eq 0 ]'
"$VERIFY" "$w/saved.html" --ca "$w/ca/ca.pem" --crl "$w/ca/revoked.crl" > "$w/revoked.txt"
rc=$?
check "--crl listing the signer: not valid, revoked" '[ $rc -eq 1 ] && grep -q "revoked" "$w/revoked.txt"'

# ---- a signer at the end of a chain of 100 certificates, all inside its message ----
(
  cd "$w/ca" && printf 'basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign\n' > ca.ext &&
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout c0.key -out c0.pem \
    -subj "/CN=Chain 0" -days 30 -addext basicConstraints=critical,CA:TRUE &&
  for i in $(seq 1 98); do
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout c$i.key -out c$i.csr \
      -subj "/CN=Chain $i" &&
      openssl x509 -req -in c$i.csr -CA c$((i - 1)).pem -CAkey c$((i - 1)).key -set_serial $i -days 30 \
        -extfile ca.ext -out c$i.pem || exit 1
    cat c$i.pem >> chain.pem
  done &&
  openssl x509 -req -in s.csr -CA c98.pem -CAkey c98.key -set_serial 99 -days 30 -out deep.pem
) > "$w/chain.log" 2>&1 || { tail -5 "$w/chain.log"; fail=1; }
openssl smime -sign -binary -nodetach -noattr -md sha1 -outform DER -in "$w/digest.bin" \
  -signer "$w/ca/deep.pem" -inkey "$w/ca/s.key" -certfile "$w/ca/chain.pem" -out "$w/deep.p7" 2>/dev/null || fail=1
sed "s#signRes:[^;]*;#signRes:$(base64 -w0 "$w/deep.p7");#" "$w/store.txt" > "$w/deep.txt"
"$STORE" pack "$w/deep.txt" "$w/deep.b64" --time "$seal_time" --fields "contractNo;amount" || fail=1
save_page "$w/deep.html" "$contract" "$amount" "$w/deep.b64"
timeout 60 "$VERIFY" "$w/deep.html" --ca "$w/ca/c0.pem" --at "$(date +%s)" --json > "$w/deep.json"
rc=$?
check "a chain of 100 certificates: a report in bounded time" \
  '[ $rc -eq 0 ] && [ "$(json "$w/deep.json" "d[\"verdict\"], d[\"seals\"][0][\"signer\"][\"chainLength\"]")" = "valid 100" ]'

# ---- a folder verified in parallel: every report comes out whole ----
python3 - "$w/store.txt" "$w/many.txt" <<'EOF'
import sys
record = open(sys.argv[1], encoding="gbk").read()
open(sys.argv[2], "w", encoding="gbk").write("".join(record.replace("合同章", "合同章%d" % i) for i in range(8)))
EOF
"$STORE" pack "$w/many.txt" "$w/many.b64" --time "$seal_time" --fields "contractNo;amount" || fail=1
mkdir "$w/folder"
for i in $(seq 1 40); do save_page "$w/folder/p$i.html" "$contract" "$amount" "$w/many.b64"; done
find "$w/folder" -name '*.html' -print0 |
  xargs -0 -P 8 -n 1 "$VERIFY" --ca "$w/ca/ca.pem" --json --explain > "$w/folder.jsonl"
rc=$?
check "40 pages on 8 processes: all valid, each report whole" \
  '[ $rc -eq 0 ] && python3 -c "import json, sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 40 and all(len(json.loads(l)[\"seals\"]) == 8 for l in lines)" "$w/folder.jsonl"'

# ---- bad usage and unreadable pages: exit 2 with the file and the reason ----
"$VERIFY" --help | grep -q "usage: velumar-verify"
check "--help" '[ ${PIPESTATUS[0]} -eq 0 ]'
bad() {  # NAME EXPECTED-STDERR ARGS...
  local name=$1 want=$2
  shift 2
  "$VERIFY" "$@" > /dev/null 2> "$w/bad.err"
  local rc=$?
  check "$name: exit 2 and says why" '[ $rc -eq 2 ] && grep -q -- "$want" "$w/bad.err"'
}
bad "no page" "no page given"
bad "unknown option" "unknown option --frobnicate" "$w/saved.html" --frobnicate
bad "a missing page" "nothing.html: cannot be opened" "$w/nothing.html"
bad "a bad --at" "is not a time" "$w/saved.html" --at yesterday
bad "a CA file without certificates" "holds no certificate" "$w/saved.html" --ca "$w/cadir/garbage.bin"
bad "a page without store data" "no hidden field of the page holds store data" "$w/empty.html"
bad "a missing store field" 'no hidden field named "other"' "$w/saved.html" --store-field other
bad "a missing form" 'no form named "nosuch"' "$w/saved.html" --form nosuch
bad "--server without an address" "--server needs an address" "$w/saved.html" --server
exit $fail
