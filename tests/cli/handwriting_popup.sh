#!/bin/bash
# HandWritePop end to end in the page host: a PFX signer, two mouse strokes
# with the pen-width dialog between them ("29" refused, "9" taken), 50% from
# the zoom menu, Enter. The stored ink, the result rectangle, the display
# size, the seal's pixels and the window's picture before the zoom menu are
# compared with tests/reference/popup_pages.py's own computation; a second
# run from the first run's store data shows the same text and pixels, and
# both verify.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
. "$SOURCE/tests/support/test_pfx.sh"
test_env_init
REF=$SOURCE/tests/reference/popup_pages.py
page_work_with_pfx || { echo "FAIL: making the PFX"; exit 1; }
python3 "$REF" page "$WORK" "$(base64 -w0 "$WORK/p.pfx")" || { echo "FAIL: making the page"; exit 1; }
page_run "$WORK/out-popup.txt" "$WORK/popup.html" || { echo "FAIL: the pop-up page"; exit 1; }
grep -E '^[0-9]+ passed, 0 failed' "$WORK/out-popup.txt"
python3 "$REF" reload "$WORK" || { echo "FAIL: making the reload page"; exit 1; }
page_run "$WORK/out-reload.txt" "$WORK/reload.html" || { echo "FAIL: the reload page"; exit 1; }
grep -E '^[0-9]+ passed, 0 failed' "$WORK/out-reload.txt"
python3 "$REF" check "$WORK"
