#!/bin/bash
# velumar-store: pack then unpack gives back every field the binary form
# carries for every record of a 500-seal page (seal data of 1 KiB to
# 100 KiB), refusals name the record and the reason, an existing output file
# is never overwritten, and --help states what the binary form cannot carry.
set -u
BUILD=$1
SOURCE=$2
TOOL=$BUILD/tools/velumar-store
. "$SOURCE/tests/support/test_env.sh"
test_env_init
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A page of text records as GetStoreData writes them. Most seal data is small
# and every 50th seal is 100 KiB, so the run stays quick under the sanitizers.
python3 - "$WORK" <<'PY'
import base64, json, random, sys
work = sys.argv[1]
rnd = random.Random(7)
def b64(b): return base64.b64encode(b).decode()
records, expect = [], []
for i in range(500):
    size = 100 * 1024 if i % 50 == 0 else 1024 + (i * 37) % 2048
    data = b"LAES" + bytes(rnd.getrandbits(8) for _ in range(size - 4))
    digest = bytes(rnd.getrandbits(8) for _ in range(20))
    raw = i % 2 == 0
    sig = bytes(rnd.getrandbits(8) for _ in range(128 if raw else 700))
    cert = bytes(rnd.getrandbits(8) for _ in range(300)) if raw else b""
    user = ("用户%d" % (i % 9)).encode("gbk")
    name, anchor = "seal%d" % i, ("" if i % 3 == 0 else "box%d" % i)
    by_ref = i % 97 == 5
    rec = (b"VelumarDataBegin::cert_id:00AA-%04d;seal_x:%d;seal_y:%d;user_id:" % (i, i * 3 - 700, i)
           + user + b";oriData_sha1:" + b64(digest).encode() + b";signRes:" + b64(sig).encode() + b";")
    if cert: rec += b"cert_content:" + b64(cert).encode() + b";"
    if by_ref:
        rec += b"seal_id:REMOTE-%d;" % i
    else:
        rec += b"seal_id:ID-%d;seal_data:" % i + b64(data).encode() + b";"
    rec += b"seal_name:" + name.encode() + b";seal_position:" + anchor.encode() + b";::VelumarDataEnd;"
    records.append(rec)
    e = {"name": name, "anchorId": anchor, "posX": i * 3 - 700, "posY": i, "currentUser": user.decode("gbk"),
         "htmlDigest": b64(digest), "signature": b64(sig), "certificate": b64(cert),
         "signedAtPlacement": True, "moved": True, "storeByReference": by_ref,
         "sealTime": 1700000000, "placeTime": 1600000000}
    if by_ref: e["sealId"] = "REMOTE-%d" % i
    else: e["sealData"] = b64(data)
    expect.append(e)
open(work + "/page.txt", "wb").write(b"".join(records))
json.dump(expect, open(work + "/expect.json", "w"))
PY

"$TOOL" pack "$WORK/page.txt" "$WORK/page.b64" --time 1700000000 --place-time 1600000000 \
  || fail "pack exited $?"
[ "$(stat -c %a "$WORK/page.b64")" = 600 ] || fail "packed file is not mode 0600"
"$TOOL" unpack "$WORK/page.b64" > "$WORK/out.json" || fail "unpack exited $?"
python3 - "$WORK" <<'PY' || fail "unpacked fields differ"
import json, sys
work = sys.argv[1]
got = json.load(open(work + "/out.json"))
want = json.load(open(work + "/expect.json"))
assert got["protectPwdSet"] is False
seals = got["seals"]
assert len(seals) == len(want), (len(seals), len(want))
for g, w in zip(seals, want):
    for k, v in w.items():
        assert g.get(k) == v, (w["name"], k, str(g.get(k))[:40], str(v)[:40])
    assert g["zoom"] == 100 and g["comments"] == [] and g["fieldList"] == []
print("checked", len(seals), "seals")
PY

# Raw bytes are read as well as base64 text.
base64 -d "$WORK/page.b64" > "$WORK/page.bin"
"$TOOL" unpack "$WORK/page.bin" > "$WORK/out2.json" || fail "unpack of raw bytes exited $?"
cmp -s "$WORK/out.json" "$WORK/out2.json" || fail "raw and base64 input differ"

# --fields gives every record the protected field names (GBK); an empty name is refused.
"$TOOL" pack "$WORK/page.txt" "$WORK/fields.b64" --fields "amount;合同号" || fail "pack --fields exited $?"
"$TOOL" unpack "$WORK/fields.b64" > "$WORK/fields.json" || fail "unpack of --fields exited $?"
python3 -c 'import json, sys
seals = json.load(open(sys.argv[1]))["seals"]
assert seals and all(s["fieldList"] == ["amount", "合同号"] for s in seals), seals[0]["fieldList"]' \
  "$WORK/fields.json" || fail "--fields not carried"
if "$TOOL" pack "$WORK/page.txt" "$WORK/nofield.b64" --fields "a;;b" 2> "$WORK/err"; then
  fail "an empty field name was packed"
fi
grep -q "is not a field name" "$WORK/err" || fail "--fields message: $(cat "$WORK/err")"

# Per-seal options: a picture seal, a locked position, a sequence number, its
# own fields and the three password digests, read from files (first line only).
printf '密码\nsecond line\n' > "$WORK/pw"
printf 'protect\r\n' > "$WORK/protect"
printf 'lock' > "$WORK/lock"
"$TOOL" pack "$WORK/page.txt" "$WORK/seal.b64" --picture seal3 --position-locked seal3 \
  --sequence seal3=7 --fields "seal3=甲;b" --delete-password "seal3=$WORK/pw" \
  --protect-password "seal3=$WORK/protect" --lock-password "seal4=$WORK/lock" \
  || fail "pack with per-seal options exited $?"
"$TOOL" unpack "$WORK/seal.b64" > "$WORK/seal.json" || fail "unpack of per-seal options exited $?"
python3 - "$WORK/seal.json" <<'PY' || fail "per-seal options not carried"
import hashlib, json, sys
seals = {s["name"]: s for s in json.load(open(sys.argv[1]))["seals"]}
s3, s4, s5 = seals["seal3"], seals["seal4"], seals["seal5"]
assert s3["isImageSeal"] and s3["positionLocked"] and s3["sequenceNo"] == 7, s3
assert s3["fieldList"] == ["甲", "b"], s3["fieldList"]
assert s3["deletePwdDigest"] == hashlib.md5("密码".encode("gbk")).hexdigest(), s3
assert s3["protectPwdDigest"] == hashlib.sha1(b"protect").hexdigest(), s3
assert s4["posLockPwdDigest"] == hashlib.md5(b"lock").hexdigest(), s4
assert "deletePwdDigest" not in s4 and not s4["isImageSeal"] and not s4["positionLocked"], s4
assert not s5["isImageSeal"] and s5["sequenceNo"] == 0 and s5["fieldList"] == [], s5
PY
# Refused, naming the option's seal or file, with nothing written.
printf '%032d\n' 0 > "$WORK/longpw"
for case in "--picture nosuch:no seal named \"nosuch\"" \
            "--delete-password seal3=$WORK/missing:missing" \
            "--lock-password seal3=$WORK/longpw:longer than 31 bytes" \
            "--sequence seal3=0:not a number"; do
  args=${case%%:*}; message=${case#*:}
  rm -f "$WORK/refused.b64"
  # shellcheck disable=SC2086
  if "$TOOL" pack "$WORK/page.txt" "$WORK/refused.b64" $args 2> "$WORK/err"; then
    fail "packed with $args"
  fi
  grep -qF "$message" "$WORK/err" || fail "$args: message was: $(cat "$WORK/err")"
  [ -e "$WORK/refused.b64" ] && fail "$args left an output file"
done

# An existing output file is left alone.
echo keep > "$WORK/exists"
if "$TOOL" pack "$WORK/page.txt" "$WORK/exists" 2> "$WORK/err"; then fail "pack overwrote a file"; fi
[ "$(cat "$WORK/exists")" = keep ] || fail "existing file changed"

# Refusals name the record and the reason.
rec() { printf 'VelumarDataBegin::cert_id:1;seal_x:1;seal_y:2;user_id:%s;oriData_sha1:;signRes:;seal_id:X;seal_data:TEFFUw==;seal_name:%s;seal_position:;::VelumarDataEnd;' "$1" "$2"; }
{ rec u same; rec u same; } > "$WORK/dup.txt"
rec "$(printf 'u%.0s' $(seq 64))" long > "$WORK/long.txt"
for case in "dup:used twice" "long:user_id is longer than 63 bytes"; do
  file=${case%%:*}; message=${case#*:}
  if "$TOOL" pack "$WORK/$file.txt" "$WORK/$file.out" 2> "$WORK/err"; then
    fail "$file was packed"
  fi
  grep -q "$message" "$WORK/err" || fail "$file: message was: $(cat "$WORK/err")"
  [ -e "$WORK/$file.out" ] && fail "$file left an output file"
done

# Page data that is not binary store data is refused.
echo "bm90IHBhZ2UgZGF0YQ==" > "$WORK/bad.b64"
if "$TOOL" unpack "$WORK/bad.b64" > /dev/null 2> "$WORK/err"; then fail "bad page data accepted"; fi
grep -q "not binary page store data" "$WORK/err" || fail "bad page message: $(cat "$WORK/err")"

"$TOOL" --help | grep -q "cert_id (keySerial" || fail "--help does not state what is not carried"
"$TOOL" pack --help | grep -q "unpack" || fail "pack --help"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "store tool: all checks passed"
