#!/bin/bash
# velumar-sealmaker end to end: pictures in, seal data out, decoded back to
# the same pixels; stores with passwords, picks, checks and exports.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1
SOURCE=$2
TOOL=$BUILD/tools/velumar-sealmaker
. "$SOURCE/tests/support/test_env.sh"
test_env_init
cd "$WORK"
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

# Pictures: the same 13x6 pixels as BMP and PNG; the top line is red, 5 colours.
python3 - <<'EOF'
import struct, zlib
W, H = 13, 6
def colour(x, y):  # y = 0 is the top line
    if y == 0: return (255, 0, 0)
    return [(255, 255, 255), (0, 0, 0), (10, 200, 30), (40, 40, 250)][(x * 3 + y) % 4]
stride = (W * 3 + 3) & ~3
rows = b''
for y in range(H - 1, -1, -1):  # BMP rows bottom-up
    row = b''.join(bytes((b, g, r)) for (r, g, b) in (colour(x, y) for x in range(W)))
    rows += row + b'\0' * (stride - len(row))
open('pic.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', 54 + len(rows), 0, 0, 54) +
    struct.pack('<IiiHHIIiiII', 40, W, H, 1, 24, 0, len(rows), 2835, 2835, 0, 0) + rows)
raw = b''.join(b'\0' + b''.join(bytes(colour(x, y)) for x in range(W)) for y in range(H))
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
open('pic.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 2, 0, 0, 0)) +
    chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
EOF

# pngrows FILE: the PNG's rows as hex RGB lines, first row first.
pngrows() { python3 "$SOURCE/tests/support/png_rows.py" "$1"; }
bmppixels() { python3 -c "import sys; d=open(sys.argv[1],'rb').read(); print(d[d[10]:].hex())" "$1"; }

# Single seals at 24 bits and every depth that holds 5 colours, from both inputs.
for input in pic.bmp pic.png; do
  for bpp in "" 4 8 24; do
    args=(--selector 9)
    [ -n "$bpp" ] && args+=(--bpp "$bpp")
    "$TOOL" single "$input" one.sel "${args[@]}" --id "印章-1" --text2 second
    "$TOOL" decode one.sel back.bmp > out.json
    [ "$(bmppixels back.bmp)" = "$(bmppixels pic.bmp)" ] || fail "$input at bpp '$bpp': BMP pixels differ"
    "$TOOL" decode one.sel back.png > /dev/null
    [ "$(pngrows back.png)" = "$(pngrows pic.png)" ] || fail "$input at bpp '$bpp': PNG rows differ"
    grep -q '"sealId": "印章-1"' out.json || fail "seal id: $(cat out.json)"
  done
done
[ "$(pngrows back.png | sed -n 1p)" = "$(printf 'ff0000%.0s' $(seq 13))" ] || fail "PNG first row is not red"
"$TOOL" inspect one.sel | python3 -c '
import json, sys
j = json.load(sys.stdin)
assert j["form"] == "single" and j["bitsPerPixel"] == 24 and j["texts"][:2] == ["印章-1", "second"], j'

# A depth that cannot hold the colours is refused with a clear message.
if "$TOOL" single pic.png bad.sel --bpp 2 2> err.txt; then fail "--bpp 2 accepted for 5 colours"; fi
grep -q "more colours than 2 bits" err.txt || fail "no clear --bpp message: $(cat err.txt)"
[ ! -e bad.sel ] || fail "refused seal still written"
if "$TOOL" single pic.png bad.sel --id "$(printf 'x%.0s' $(seq 256))" 2> err.txt; then fail "256-byte id accepted"; fi

# A password-protected single seal.
"$TOOL" single pic.png pw.sel --password "单章密码" --version 4
"$TOOL" decode pw.sel pw.bmp --password "单章密码" > /dev/null || fail "password single seal"
if "$TOOL" decode pw.sel pw2.bmp --password wrong 2> err.txt; then fail "wrong password accepted"; fi
grep -q "印章数据格式错误" err.txt || fail "wrong single password message: $(cat err.txt)"

# A store of two seals with a store password, a shared certificate and a store-wide record.
printf '\x30\x03\x02\x01\x07' > cert.der
printf 'store-secret\n' > store.pw
"$TOOL" store two.sel --password-file store.pw --date 2024-03-15 --cert "ca\=1=cert.der" \
  --store-record 95:cafe \
  --seal "picture=pic.png,id=A-1,name=甲\,章,bind=ca\=1:2,expires=2024-03-15" \
  --seal "picture=pic.bmp,id=B-2,name=乙章,bpp=24,password=seal-pw,bind=ca\=1:2,key-serial=SN\:77:2,user=alice:2" \
  > store.out 2>&1
if grep -q "store-secret\|seal-pw" store.out; then fail "a password was printed"; fi
"$TOOL" inspect two.sel --password store-secret > two.json
python3 - two.json <<'EOF' || fail "store records"
import json, sys
j = json.load(open(sys.argv[1]))
assert j["form"] == "store" and j["selector"] == 0 and j["day"] == 9004, j
recs = j["records"]
ids = [r["id"] for r in recs if r["type"] != 127]
assert len(ids) == len(set(ids)) and 0 not in ids, ids
seals = [r for r in recs if r["type"] == 1]
assert [s["sealId"] for s in seals] == ["A-1", "B-2"] and seals[0]["name"] == "甲,章", seals
cert = [r for r in recs if r["type"] == 2]
assert len(cert) == 1 and cert[0]["certificateBytes"] == 5, cert
binds = [r for r in recs if r["type"] == 101]
assert len(binds) == 2 and all(b["boundId"] == cert[0]["id"] for b in binds), binds
serial = [r for r in recs if r["type"] == 3]
assert serial[0]["keySerial"] == "SN:77", serial
assert any(r["type"] == 95 and r["body"] == "cafe" for r in recs)
assert any(r["type"] == 90 and r["parent"] == seals[1]["id"] and r["protected"] for r in recs)
EOF
if "$TOOL" inspect two.sel > /dev/null 2>&1; then fail "store opened without its password"; fi

# Decoding: pick with the seal's password, export, and read the export back without password.
"$TOOL" decode two.sel b.bmp --password store-secret --pick B-2 --seal-password seal-pw \
  --export b.sel > /dev/null || fail "pick B-2"
[ "$(bmppixels b.bmp)" = "$(bmppixels pic.bmp)" ] || fail "store seal pixels"
"$TOOL" inspect b.sel | python3 -c '
import json, sys
j = json.load(sys.stdin)
assert 1 <= j["selector"] <= 127, j
assert [r["type"] for r in j["records"]] == [1, 95, 90, 101, 2, 102, 3, 5, 127], [r["type"] for r in j["records"]]' \
  || fail "export order"
"$TOOL" decode b.sel b2.bmp > /dev/null || fail "export needs no password"
if "$TOOL" decode two.sel x.bmp --password store-secret --pick B-2 --seal-password nope 2> err.txt; then
  fail "wrong seal password accepted"
fi
grep -q "印章密码错误!" err.txt || fail "wrong seal password message: $(cat err.txt)"
if "$TOOL" decode two.sel x.bmp --password wrong --pick A-1 2> err.txt; then fail "wrong store password"; fi
grep -q "印章文件不正确或者密码错误!" err.txt && grep -q "印章数据格式错误" err.txt ||
  fail "wrong store password messages: $(cat err.txt)"

# Checks: expiry on the day is fine, a day later it is refused; rights need the certificate.
"$TOOL" decode two.sel a.bmp --password store-secret --pick A-1 --check --today 2024-03-15 \
  --own-cert cert.der > /dev/null || fail "expiry day refused"
if "$TOOL" decode two.sel a.bmp --password store-secret --pick A-1 --check --today 2024-03-16 \
  --own-cert cert.der 2> err.txt; then fail "expired seal accepted"; fi
grep -q "此印章已过期" err.txt || fail "expiry message: $(cat err.txt)"
if "$TOOL" decode two.sel a.bmp --password store-secret --pick A-1 --check --today 2024-03-15 \
  2> err.txt; then fail "seal bound to another certificate accepted"; fi
grep -q "你没有权限加盖此印章" err.txt || fail "rights message: $(cat err.txt)"

# Reproducible output with --selector and --date.
"$TOOL" store r1.sel --selector 200 --date 2020-02-02 --seal "picture=pic.png,id=R,name=r"
"$TOOL" store r2.sel --selector 200 --date 2020-02-02 --seal "picture=pic.png,id=R,name=r"
cmp -s r1.sel r2.sel || fail "store output not reproducible"

# The sample seals of the build.
SEALS=$BUILD/seals
if [ -d "$SEALS" ]; then
  "$TOOL" decode "$SEALS/stamp.sel" s.png > /dev/null || fail "sample stamp"
  "$TOOL" decode "$SEALS/store.sel" s.bmp --pick SQUARE-0003 --seal-password sample-pw \
    > /dev/null || fail "sample store"
fi

for cmd in single store inspect decode; do
  "$TOOL" "$cmd" --help | grep -q "usage: velumar-sealmaker $cmd" || fail "$cmd --help"
done
"$TOOL" --help | grep -q "Commands:" || fail "--help"
if "$TOOL" single pic.png x.sel --bogus 1 2> /dev/null; then fail "unknown option accepted"; fi

if [ "$fails" -ne 0 ]; then
  echo "$fails failure(s)" >&2
  exit 1
fi
echo "sealmaker: all checks passed"
