#!/bin/bash
# The handwriting windows' edge cases that matter, one table row each
# (tests/reference/handwriting_edges.html): parameters kept and taken, both
# windows' result rectangles, the zoom preview, the predefined size, cancel,
# accept with nothing visible, the first button on each window, the pop-up's
# stored position and its monitor, the palette pulled inside a smaller pad,
# erasing over the ruled background, and the pad's wheel, arrows and right
# click.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
. "$SOURCE/tests/support/test_pfx.sh"
test_env_init
cp "$SOURCE/tests/reference/handwriting_edges.html" "$WORK/"
page_work_with_pfx || { echo "FAIL: making the PFX"; exit 1; }
base64 -w0 "$WORK/p.pfx" > "$WORK/pfx.b64"
echo >> "$WORK/pfx.b64"
page_run "$WORK/out.txt" "$WORK/handwriting_edges.html" < "$WORK/pfx.b64" || exit 1
grep -E '^[0-9]+ passed, 0 failed' "$WORK/out.txt"
