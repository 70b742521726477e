#!/bin/bash
# velumar-ink tablet without a usable device prints why and exits 1: a path
# that is no input device, and (where this machine has no input devices at
# all, as CI has none) the search over /dev/input.
set -u
BUILD=$1
SOURCE=$2
TOOL=$BUILD/tools/velumar-ink
. "$SOURCE/tests/support/test_env.sh"
test_env_init
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

status=0
"$TOOL" tablet --device /dev/null > "$WORK/out" 2> "$WORK/err" || status=$?
[ $status -eq 1 ] || fail "a non-device gave status $status"
grep -q "no tablet: /dev/null: not an input device" "$WORK/err" || fail "message: $(cat "$WORK/err")"
[ -s "$WORK/out" ] && fail "something was printed on stdout"

if ! ls /dev/input/event* > /dev/null 2>&1; then
  status=0
  "$TOOL" tablet > /dev/null 2> "$WORK/err" || status=$?
  [ $status -eq 1 ] || fail "no devices gave status $status"
  grep -q "no tablet: no input devices in /dev/input" "$WORK/err" || fail "message: $(cat "$WORK/err")"
else
  echo "ink_tablet: this machine has input devices; the no-device search is not checked here"
fi
[ $failures -eq 0 ] && echo "ink_tablet: all cases passed"
exit $((failures != 0))
