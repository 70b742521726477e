#!/bin/bash
# A page with five handwritten seals in text store data (made by the
# reference rasteriser of tests/reference) and five hostile inks shows the
# good ones exactly as the reference draws them, through GetSealBmpString and
# DrawHDC, writes every "seal_ink:" item back unchanged, survives the hostile
# ones, and shows the same pixels from the data velumar-store pack made.
set -u
BUILD=$1
SOURCE=$2
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
test_env_init
REF=$SOURCE/tests/reference/ink_page.py
python3 "$REF" make "$WORK" || { echo "FAIL: making the page data"; exit 1; }
"$BUILD/tools/velumar-store" pack "$WORK/page.txt" "$WORK/page.b64" --time 1700000000 \
  || { echo "FAIL: velumar-store pack"; exit 1; }
"$BUILD/tools/velumar-store" unpack "$WORK/page.b64" > "$WORK/unpacked.json" \
  || { echo "FAIL: velumar-store unpack"; exit 1; }
python3 - "$WORK/unpacked.json" <<'PY' || { echo "FAIL: unpack does not show the canvases"; exit 1; }
import json, sys
seals = {s["name"]: s for s in json.load(open(sys.argv[1]))["seals"]}
a = seals["sign_a"]
assert a["isImageSeal"] and a["isCanvasImage"] and a["canvasWidth"] == 60 and a["canvasHeight"] == 40, a
assert len(a["strokes"]) == 1 and a["strokes"][0]["points"] == 1, a["strokes"]
assert seals["bad_short"]["shortCanvasPart"] == "AQID", seals["bad_short"]
assert len(seals["bad_many"]["strokes"]) == 32767
PY
mkdir -p "$WORK/lib"
cp "$SOURCE/tests/pages/lib/check.js" "$WORK/lib/"
for kind in text packed; do
  python3 "$REF" page "$WORK" $kind
  if ! page_run "$WORK/out-$kind.txt" "$WORK/page-$kind.html"; then
    echo "FAIL: the checks of the $kind page"
    exit 1
  fi
  grep -E '^[0-9]+ passed, 0 failed' "$WORK/out-$kind.txt"
done
python3 "$REF" check "$WORK" "$WORK/out-text.txt" "$WORK/out-packed.txt" || exit 1
