#!/bin/bash
# The committed handwriting button images are what their generator draws
# with the installed UMing font, byte for byte; the generator refuses a
# bitmap of another format when it compiles one.
set -u
BUILD=$1
SOURCE=$2
. "$SOURCE/tests/support/test_env.sh"
test_env_init
TOOL="$BUILD/resources/velumar_button_images"
COMMITTED="$SOURCE/resources/handwriting/buttons.bmp"
fail=0

"$TOOL" draw "$WORK/buttons.bmp" || { echo "FAIL: draw"; exit 1; }
if ! cmp "$WORK/buttons.bmp" "$COMMITTED"; then
  echo "FAIL: the generator no longer draws resources/handwriting/buttons.bmp;" \
       "run: velumar_button_images draw resources/handwriting/buttons.bmp"
  fail=1
fi

# A bitmap cut short, and one with another width, are refused with the file's name.
head -c 4000 "$COMMITTED" > "$WORK/short.bmp"
python3 - "$COMMITTED" "$WORK/wide.bmp" <<'PY'
import sys
d = bytearray(open(sys.argv[1], 'rb').read())
d[18:22] = (289).to_bytes(4, 'little')
open(sys.argv[2], 'wb').write(d)
PY
for bad in short wide; do
  if "$TOOL" embed "$WORK/$bad.bmp" "$WORK/$bad.cpp" 2> "$WORK/$bad.err"; then
    echo "FAIL: embed accepted $bad.bmp"; fail=1
  elif ! grep -q "$bad.bmp: not a 288 x 28 bitmap of 16 colours" "$WORK/$bad.err"; then
    echo "FAIL: $bad.bmp: unexpected message: $(cat "$WORK/$bad.err")"; fail=1
  fi
done
"$TOOL" --help | grep -q "usage: velumar_button_images draw" || { echo "FAIL: --help"; fail=1; }
[ $fail = 0 ] && echo "button images: ok"
exit $fail
