#!/bin/bash
# Decoded seal pictures count against a per-process cap. A page of 40 stored
# copies of an 8192 x 8192 seal (192 MiB each once decoded), between two small
# seals, shown with the cap at 64 MiB: the large ones are not shown and never
# decoded, the small ones are, GetStoreData still gives all 42 records, and
# the host's peak memory stays within the cap of a run without seals.
set -u
BUILD=$1
SOURCE=$2
HOST=$BUILD/host/velumar-host
MAKER=$BUILD/tools/velumar-sealmaker
. "$SOURCE/tests/support/test_env.sh"
test_env_init
mkdir -p "$WORK/lib"
cp "$SOURCE/tests/pages/lib/check.js" "$WORK/lib/"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# An 8192 x 8192 picture, white with a black frame, written row by row.
python3 - "$WORK/large.png" <<'PY'
import struct, sys, zlib
w = h = 8192
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
z = zlib.compressobj(9)
edge = b'\0' + b'\0\0\0' * w
inner = b'\0' + b'\0\0\0' + b'\xff\xff\xff' * (w - 2) + b'\0\0\0'
data = b''.join([z.compress(edge if y in (0, h - 1) else inner) for y in range(h)]) + z.flush()
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' +
    chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
    chunk(b'IDAT', data) + chunk(b'IEND', b''))
PY
python3 "$SOURCE/tests/pages/fixtures/seal_picture.py" "$WORK/small.png" 40 30 E01010
"$MAKER" single "$WORK/large.png" "$WORK/large.sel" --selector 5 --id LARGE >/dev/null || fail "large seal not made"
"$MAKER" single "$WORK/small.png" "$WORK/small.sel" --selector 6 --id SMALL >/dev/null || fail "small seal not made"

record() {  # name seal-file
  printf 'VelumarDataBegin::cert_id:1;seal_x:10;seal_y:10;user_id:u;oriData_sha1:AAAAAAAAAAAAAAAAAAAAAAAAAAA=;signRes:;seal_data:%s;seal_name:%s;seal_position:;::VelumarDataEnd;' \
    "$(base64 -w0 "$2")" "$1"
}
{
  record first "$WORK/small.sel"
  for i in $(seq 1 40); do record "large$i" "$WORK/large.sel"; done
  record last "$WORK/small.sel"
} > "$WORK/store.txt"
[ "$(grep -o 'VelumarDataBegin::' "$WORK/store.txt" | wc -l)" -eq 42 ] || fail "the store does not hold 42 records"

page() {  # OUT store-text
  python3 - "$1" "$2" <<'PY'
import sys
store = open(sys.argv[2]).read() if sys.argv[2] else ""
open(sys.argv[1], "w").write("""<html><head><script src="lib/check.js"></script></head><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var store = %s;
window.onload = function () {
  var c = DVelumarSeal;
  if (store === "") {
    check("no seals", c.ShowWebSeals(), -291);
    done();
    return;
  }
  check("SetStoreData", c.SetStoreData(store), 0);
  check("ShowWebSeals", c.ShowWebSeals(), 0);
  // Each seal's holder <div> holds its <object>.
  var hidden = 0, shown = 0, divs = document.getElementsByTagName("div");
  for (var i = 0; i < divs.length; i++) {
    if (divs[i].getElementsByTagName("object").length != 1) continue;
    if (divs[i].style.visibility == "hidden") hidden++; else shown++;
  }
  check("seals shown and hidden", [shown, hidden], [2, 40]);
  check("every seal is on the list", [c.FindSeal("first", 2), c.FindSeal("large40", 2), c.FindSeal("last", 2)], ["first", "large40", "last"]);
  var saved = c.GetStoreData();
  check("every record is kept", saved.split("VelumarDataBegin::").length - 1, 42);
  check("the large seal data is kept", saved.split(%s).length - 1, 40);
  done();
};
</script></body></html>""" % (repr(store), repr(open(sys.argv[2]).read().split("seal_data:")[2].split(";")[0]) if sys.argv[2] else '""'))
PY
}
page "$WORK/seals.html" "$WORK/store.txt"
page "$WORK/empty.html" ""

# Peak resident memory (KiB) of one host run; the run's output is kept.
# Under AddressSanitizer freed blocks stay resident in its quarantine; without
# one, both runs count only what they hold (the setting means nothing to other
# builds).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
peak() {  # page name
  python3 - "$HOST" "$1" "$WORK/$2.out" <<'PY'
import resource, subprocess, sys
with open(sys.argv[3], "w") as out:
    rc = subprocess.call([sys.argv[1], "--picture-memory-mib", "64", sys.argv[2]], stdout=out, stderr=subprocess.STDOUT)
print(rc, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}
read -r rc_empty kib_empty <<<"$(peak "$WORK/empty.html" empty)"
read -r rc_seals kib_seals <<<"$(peak "$WORK/seals.html" seals)"
page_output_ok "$WORK/empty.out" "$rc_empty" || fail "the page without seals: $(head -c 500 "$WORK/empty.out")"
page_output_ok "$WORK/seals.out" "$rc_seals" || fail "the page of seals: $(head -c 2000 "$WORK/seals.out")"
extra=$((kib_seals - kib_empty))
echo "peak RSS: $kib_empty KiB without seals, $kib_seals KiB with 42 seals (+$extra KiB)"
[ $extra -lt $((64 * 1024)) ] || fail "the seals took $extra KiB, more than the 64 MiB cap"

[ $failures -eq 0 ] && echo "all picture memory checks passed"
exit $((failures > 0))
