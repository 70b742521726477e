#!/bin/bash
# velumar-host --script-seconds: a page whose scripts run past the limit ends
# with the time-limit line on stderr and exit status 124, after the clean-up
# that writes the settings back, whether its loop calls into the host (the
# call throws) or calls nothing (the watchdog stops it). Time spent waiting
# for the user in a dialog does not count.
set -u
BUILD=$1
SOURCE=$2
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
test_env_init
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
LINE="stopped: the page's scripts ran longer than 1 s"

page() {  # name script
  printf '<html><body><script>\nconsole.log("started");\n%s\n</script></body></html>\n' "$2" > "$WORK/$1.html"
}
page pure 'while (true) {}'
page calls 'for (;;) document.getElementById("x");'
page catches 'for (;;) { try { document.getElementById("x"); } catch (e) {} }'
page timers 'function again() { setTimeout(again, 10); for (var i = 0; i < 1e5; i++) {} } again();'
page waits 'host.user.push({button: "cancel", wait: 2.5});
console.log("confirm " + confirm("go on?"));
var until = Date.now() + 300; while (Date.now() < until) {}
console.log("after-the-dialog");'

# page, expected status, whether the time-limit line is expected, a line expected on stdout.
while read -r name status limited expect; do
  rm -rf "$XDG_CONFIG_HOME"/*
  start=$(date +%s%N)
  "$HOST" --script-seconds 1 "$WORK/$name.html" >"$WORK/out" 2>"$WORK/err"
  got=$?
  ms=$((($(date +%s%N) - start) / 1000000))
  [ $got -eq "$status" ] || fail "$name: exit $got, not $status ($(head -c 300 "$WORK/err"))"
  if [ "$limited" = yes ]; then
    [ "$(grep -cF "$LINE" "$WORK/err")" -eq 1 ] || fail "$name: the time-limit line is not on stderr once"
    [ $ms -lt 15000 ] || fail "$name: took $ms ms"
  else
    grep -qF "$LINE" "$WORK/err" && fail "$name: stopped by the time limit"
  fi
  grep -qxF "$expect" "$WORK/out" || fail "$name: stdout lacks '$expect'"
  find "$XDG_CONFIG_HOME" -name Mirlowe.ini | grep -q . || fail "$name: the settings were not written back"
done <<'LIST'
pure 124 yes started
calls 124 yes started
catches 124 yes started
timers 124 yes started
waits 0 no after-the-dialog
LIST

# The limit is a whole number of seconds; 0 turns it off.
page short 'console.log("done");'
"$HOST" --script-seconds 0 "$WORK/short.html" >"$WORK/out" 2>&1 || fail "--script-seconds 0 fails"
for bad in -1 x ""; do
  "$HOST" --script-seconds "$bad" "$WORK/short.html" >/dev/null 2>&1
  [ $? -eq 2 ] || fail "--script-seconds '$bad' is not refused"
done
"$HOST" --help | grep -q -- "--script-seconds" || fail "--help does not name --script-seconds"

[ $failures -eq 0 ] && echo "all script time checks passed"
exit $((failures > 0))
