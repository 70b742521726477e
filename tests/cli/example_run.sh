#!/bin/bash
# The example new users run (scripts/run_example.sh, what scripts/main.sh runs
# after installing and building): both sample seals pass VerifyDoc and
# VerifySeal, a changed field fails the document check, and the printed
# pictures exist with their sizes: the stamp 160 x 160, the rendered page
# 800 x 640 with the stamp's red where the stamp is.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1
SOURCE=$2
. "$SOURCE/tests/support/test_env.sh"
test_env_init
IDENTIFY=/usr/bin/identify-im6.q16
[ -x "$IDENTIFY" ] || IDENTIFY=/usr/bin/identify
if ! command -v chromium >/dev/null || ! "$IDENTIFY" -version 2>/dev/null | grep -q ImageMagick; then
  if [ "${CI:-}" = "true" ]; then echo "FAIL: chromium or ImageMagick is not installed" >&2; exit 1; fi
  echo "chromium or ImageMagick is not installed: the example is not run"
  exit 0
fi
bash "$SOURCE/scripts/run_example.sh" "$BUILD" "$WORK/out" > "$WORK/output.txt"
cat "$WORK/output.txt"
fails=0
expect() {  # LINE: a line the example must print
  grep -qxF -- "$1" "$WORK/output.txt" || { echo "FAIL: no line '$1'" >&2; fails=$((fails + 1)); }
}
for name in 合同专用章 张三签名; do
  expect "VerifyDoc($name): 0 (通过)"
  expect "VerifySeal($name): 0 (通过)"
done
expect "AddSeal: 新盖印章"
expect "VerifyDoc(新盖印章): 0 (通过)"
expect "VerifySeal(新盖印章): 0 (通过)"
expect "合同金额改为 1280000.00 后 VerifyDoc: -293 (页面数据与盖章时不一致)"
expect "改回 128000.00 后 VerifyDoc: 0 (通过)"
stamp=$(sed -n 's/^seal picture: //p' "$WORK/output.txt")
page=$(sed -n 's/^page picture: //p' "$WORK/output.txt")
size() { "$IDENTIFY" -format '%w %h' "$1" 2>/dev/null || echo none; }
[ "$(size "$stamp")" = "160 160" ] || { echo "FAIL: stamp picture '$stamp' is $(size "$stamp")" >&2; fails=$((fails + 1)); }
[ "$(size "$page")" = "800 640" ] || { echo "FAIL: page picture '$page' is $(size "$page")" >&2; fails=$((fails + 1)); }
if [ -f "$page" ]; then
  # Red pixels of the stamp in its square (250, 310)-(410, 470).
  red=$(python3 "$SOURCE/tests/support/png_rows.py" "$page" | python3 -c '
import sys
rows = [bytes.fromhex(l) for l in sys.stdin.read().split()]
n = 0
for y in range(310, 470):
    for x in range(250, 410):
        r, g, b = rows[y][x * 3:x * 3 + 3]
        n += r > 150 and g < 90 and b < 90
print(n)')
  [ "$red" -gt 2000 ] || { echo "FAIL: only $red red pixels where the stamp is" >&2; fails=$((fails + 1)); }
fi
exit "$fails"
