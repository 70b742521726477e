#!/bin/bash
# velumar-ink: render names one PNG per canvas seal after the seal (unsafe
# characters as "_", a taken name numbered), never overwrites a file, and
# reads text store data, binary page data and raw data parts alike; show
# prints the strokes; errors name the file and the reason.
set -u
BUILD=$1
SOURCE=$2
TOOL=$BUILD/tools/velumar-ink
. "$SOURCE/tests/support/test_env.sh"
test_env_init
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

python3 - "$WORK" "$SOURCE/tests/reference" <<'PY'
import base64, sys
sys.path.insert(0, sys.argv[2])
from ink_reference import Ink
work = sys.argv[1]
ink = Ink((0, 0, 30, 20), [(0xFF, [(5, 5, 3), (25, 15, 4)])])
part = ink.data_part(30, 20)
def rec(name):
    return ("VelumarDataBegin::cert_id:;seal_x:1;seal_y:2;user_id:u;oriData_sha1:;signRes:;"
            "seal_ink:%s;seal_name:%s;seal_position:;::VelumarDataEnd;" % (base64.b64encode(part).decode(), name))
plain = ("VelumarDataBegin::cert_id:;seal_x:1;seal_y:2;user_id:u;oriData_sha1:;signRes:;"
         "seal_data:TEFFUw==;seal_name:notink;seal_position:;::VelumarDataEnd;")
open(work + "/page.txt", "w").write(rec("../a b") + plain + rec("../a_b") + rec("ok-1"))
open(work + "/part.bin", "wb").write(part)
PY

mkdir "$WORK/out"
"$TOOL" render "$WORK/page.txt" --out "$WORK/out" || fail "render exited $?"
names=$(cd "$WORK/out" && ls | tr '\n' ' ')
[ "$names" = "___a_b-2.png ___a_b.png ok-1.png " ] || fail "render wrote: $names"
[ "$(stat -c %a "$WORK/out/ok-1.png")" = 600 ] || fail "a picture is not mode 0600"
cmp -s "$WORK/out/ok-1.png" "$WORK/out/___a_b.png" || fail "the same ink gave other pictures"
"$TOOL" render "$WORK/page.txt" --out "$WORK/out" 2> "$WORK/err" && fail "render overwrote files"
grep -q "cannot create $WORK/out/ok-1.png" "$WORK/err" || fail "no message naming the taken file: $(cat "$WORK/err")"

mkdir "$WORK/raw"
"$TOOL" render "$WORK/part.bin" --out "$WORK/raw" || fail "render of a raw data part exited $?"
cmp -s "$WORK/raw/ink.png" "$WORK/out/ok-1.png" || fail "the raw data part draws another picture"
python3 "$SOURCE/tests/support/png_rows.py" "$WORK/raw/ink.png" > "$WORK/rows" || fail "png_rows"
[ "$(wc -l < "$WORK/rows")" = 20 ] || fail "the picture is not 20 rows high"
grep -qv '^\(ffffff\)*$' "$WORK/rows" || fail "the picture holds no ink"

"$TOOL" show "$WORK/page.txt" > "$WORK/show.json" || fail "show exited $?"
python3 - "$WORK/show.json" <<'PY' || fail "show printed other inks"
import json, sys
inks = json.load(open(sys.argv[1]))
assert [i["name"] for i in inks] == ["../a b", "../a_b", "ok-1"], inks
assert inks[0]["canvasWidth"] == 30 and inks[0]["targetRect"] == [0, 0, 30, 20]
assert inks[0]["strokes"] == [{"colour": 255, "points": [[5, 5, 3], [25, 15, 4]]}], inks[0]["strokes"]
PY

"$TOOL" show "$WORK/missing.txt" 2> "$WORK/err" && fail "show of a missing file succeeded"
grep -q "$WORK/missing.txt" "$WORK/err" || fail "the error does not name the file"
"$TOOL" render "$WORK/page.txt" 2> /dev/null && fail "render without --out succeeded"
"$TOOL" render "$WORK/page.txt" --out "$WORK/out" --size 0,5 2> /dev/null && fail "--size 0,5 accepted"
"$TOOL" --help | grep -q "velumar-ink render FILE --out DIR" || fail "--help"
"$TOOL" frobnicate 2> /dev/null && fail "an unknown command succeeded"

[ $failures -eq 0 ] && echo "ink_tool: all cases passed"
exit $((failures != 0))
