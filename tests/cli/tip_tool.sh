#!/bin/bash
# velumar-tip: the markup's edge cases as drawn text blocks and balloon
# windows (sizes, directions, monitors, exact pixels of rules and colours),
# 24-bit PNG and BMP output, and errors that name the file and the reason.
set -u
BUILD=$1
SOURCE=$2
TOOL=$BUILD/tools/velumar-tip
ROWS=$SOURCE/tests/support/png_rows.py
. "$SOURCE/tests/support/test_env.sh"
test_env_init
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
n=0
# run MARKUP ARGS...: renders into a new $WORK/N.png, keeping the printed line in $out.
run() {
  n=$((n + 1))
  printf '%s' "$1" > "$WORK/m$n.txt"
  shift
  pic=$WORK/p$n.png
  out=$("$TOOL" render "$@" "$WORK/m$n.txt" "$pic") || fail "render $(cat "$WORK/m$n.txt") exited $?"
}
# row PICTURE Y: the row's pixels as hex RGB, one line without separators.
row() { python3 "$ROWS" "$1" | sed -n "$(($2 + 1))p"; }
# expect_row PICTURE Y RUNS: RUNS lists "COUNTxRRGGBB" runs of the row.
expect_row() {
  local want="" run
  for run in $3; do
    for ((k = 0; k < ${run%%x*}; k++)); do want+="${run#*x}"; done
  done
  [ "$(row "$1" "$2")" = "$want" ] || fail "row $2 of $1 ($4): $(row "$1" "$2")"
}

"$TOOL" --help | grep -q "velumar-tip render" || fail "--help"

run '<hr=50>' --block
[ "$out" = "text 50 13" ] || fail "<hr=50>: $out"
expect_row "$pic" 6 "50x000000 1xffffff" "a 50-pixel rule"
expect_row "$pic" 5 "51xffffff" "above the rule"

run '<hr=80><br><hr=50%>' --block
[ "$out" = "text 80 26" ] || fail "percent rule measured as half the widest: $out"
expect_row "$pic" 19 "41x000000 40xffffff" "drawn as MulDiv(81, 50, 100)"
run '<hr=80><br><hr>' --block
expect_row "$pic" 19 "81x000000" "<hr> is the full width"

run '<hr=5><br=2><hr=5>' --block
[ "$out" = "text 5 39" ] || fail "<br=2>: $out"
for y in 13 19 25; do expect_row "$pic" $y "6xffffff" "the empty line"; done
expect_row "$pic" 32 "5x000000 1xffffff" "the third line"

run '<ct=0xff><hr=5></ct><hr=5>' --block
expect_row "$pic" 6 "5xff0000 5x000000 1xffffff" "</ct> restores the system text colour"

run '<al_c><hr=10><br><al><hr=50>' --block
expect_row "$pic" 6 "20xffffff 10x000000 21xffffff" "a centred short line"

run 'a<t=2>b' --block
ab=$pic; abOut=$out
run '<t=2>b' --block
[ "$out" = "$abOut" ] || fail "a<t=2>b and <t=2>b differ in size: $abOut / $out"
python3 "$ROWS" "$ab" | cut -c$((48 * 6 + 1))- > "$WORK/ab.cols"
python3 "$ROWS" "$pic" | cut -c$((48 * 6 + 1))- > "$WORK/b.cols"
cmp -s "$WORK/ab.cols" "$WORK/b.cols" || fail "b is not at x = 48"
grep -q 000000 "$WORK/b.cols" || fail "no b drawn at 48"

run '<B>x' --block
upper=$pic
run '<b>x' --block
cmp -s "$upper" "$pic" || fail "<B> does not draw like <b>"
run 'x' --block
cmp -s "$upper" "$pic" && fail "<b> draws like plain text"
run '<<b>' --block
single=$out
run '<<b><<b>' --block
w1=$(echo "$single" | cut -d' ' -f2); w2=$(echo "$out" | cut -d' ' -f2)
[ "$w1" -gt 0 ] && [ "$w2" = $((2 * w1)) ] || fail "<<b> is not three plain characters: $single / $out"

# Windows: W + 30 by H + 46, placed by the anchor and the monitors.
run '<hr=100><br><br>'
[ "$out" = "text 100 39 window 130 85 at 532 433 direction 0" ] || fail "default placement: $out"
run '<hr=100><br><br>' --anchor 10,512
[ "$out" = "text 100 39 window 130 85 at 0 429 direction 1" ] || fail "near the left edge: $out"
run '<hr=100><br><br>' --anchor 640,0x10
[ "$out" = "text 100 39 window 130 85 at 532 20 direction 2" ] || fail "near the top: $out"
run '<hr=50>' --monitor 0,0,1280,1024 --monitor 1280,0,2560,1024 --anchor 1290,512
[ "$out" = "text 50 13 window 80 59 at 1280 455 direction 1" ] || fail "second monitor: $out"
run '<hr=50>' --monitor 0,0,1280,1024 --monitor 1280,0,2560,1024 --anchor 3000,512
[ "$out" = "text 50 13 window 80 59 at 2486 459 direction 0" ] || fail "nearest monitor: $out"
run '' --colours 0x0000ff,0x0000ff
[ "$out" = "text 0 0 window 30 46 at 632 472 direction 0" ] || fail "empty text: $out"
# Row 13 of the empty balloon: frame, red gradient, frame, shadow, window's white.
expect_row "$pic" 13 "1x000000 23xff0000 1x000000 4x808080 1xffffff" "empty balloon, colours"

# BMP: 24 bits per pixel, the same pixels.
printf '<hr=50>' > "$WORK/rule.txt"
"$TOOL" render "$WORK/rule.txt" "$WORK/rule.bmp" > /dev/null || fail "bmp"
[ "$(od -An -tu2 -j28 -N2 "$WORK/rule.bmp" | tr -d ' ')" = 24 ] || fail "the BMP is not 24-bit"
[ "$(stat -c %a "$WORK/rule.bmp")" = 600 ] || fail "the picture is not mode 0600"

# UTF-8 input is converted to GBK; --gbk takes the bytes as they are.
printf '\xe5\x95\x8a' > "$WORK/u8.txt"   # 啊
printf '\xb0\xa1' > "$WORK/gbk.txt"
"$TOOL" render --block "$WORK/u8.txt" "$WORK/u8.png" > "$WORK/u8.out" || fail "utf-8 input"
"$TOOL" render --block --gbk "$WORK/gbk.txt" "$WORK/gbk.png" > "$WORK/gbk.out" || fail "gbk input"
cmp -s "$WORK/u8.png" "$WORK/gbk.png" || fail "UTF-8 and GBK input of one character differ"
[ "$(cat "$WORK/u8.out")" = "text 12 13" ] || fail "one Song character: $(cat "$WORK/u8.out")"

# Errors name the file and the reason and exit 1.
"$TOOL" render "$WORK/gbk.txt" "$WORK/x.png" 2> "$WORK/err"; st=$?
[ $st = 1 ] && grep -q "$WORK/gbk.txt: not UTF-8" "$WORK/err" || fail "non-UTF-8 input: $st $(cat "$WORK/err")"
[ -e "$WORK/x.png" ] && fail "a picture was written for bad input"
"$TOOL" render "$WORK/none.txt" "$WORK/x.png" 2> "$WORK/err"; st=$?
[ $st = 1 ] && grep -q "$WORK/none.txt: cannot be opened" "$WORK/err" || fail "missing input: $st $(cat "$WORK/err")"
"$TOOL" render "$WORK/rule.txt" "$WORK/rule.bmp" 2> "$WORK/err"; st=$?
[ $st = 1 ] && grep -q "rule.bmp: exists" "$WORK/err" || fail "existing output: $st $(cat "$WORK/err")"
"$TOOL" render "$WORK/rule.txt" "$WORK/rule.gif" 2> /dev/null && fail "a .gif name was accepted"
"$TOOL" render --anchor 1 "$WORK/rule.txt" "$WORK/y.png" 2> /dev/null && fail "--anchor 1 was accepted"
"$TOOL" render --monitor 5,0,5,10 "$WORK/rule.txt" "$WORK/y.png" 2> /dev/null && fail "an empty monitor was accepted"

[ $failures = 0 ] && echo "velumar-tip: all checks passed"
exit $((failures > 0))
