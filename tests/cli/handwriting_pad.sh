#!/bin/bash
# HandWrite end to end in the page host: a "TGE Tablet Context" writes two
# strokes with pressure on an 800 x 600 monitor over a 700 x 500 container at
# (40, 30). tests/reference/pad_pages.py works out the mapped points (margin
# 112), the widths at level 5, the reports the ±2/±2/±4 filter drops, the
# result rectangle and the seal's place, and compares them with the stored
# ink, the seal and the palette position written to the settings file; the
# page checks the events and that the raw signature verifies.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
. "$SOURCE/tests/support/test_pfx.sh"
test_env_init
REF=$SOURCE/tests/reference/pad_pages.py
mkdir -p "$WORK/lib"
cp "$SOURCE/tests/pages/lib/check.js" "$WORK/lib/"
test_pfx "$WORK/p.pfx" || { echo "FAIL: making the PFX"; exit 1; }
python3 "$REF" page "$WORK" "$(base64 -w0 "$WORK/p.pfx")" || { echo "FAIL: making the page"; exit 1; }
page_run "$WORK/out-pad.txt" "$WORK/pad.html" || { echo "FAIL: the pad page"; exit 1; }
grep -E '^[0-9]+ passed, 0 failed' "$WORK/out-pad.txt"
python3 "$REF" check "$WORK" "$WORK/out-pad.txt" "$XDG_CONFIG_HOME"
