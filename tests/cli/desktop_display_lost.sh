#!/bin/bash
# velumar-host --desktop when the display goes away mid-dialog (the X server
# is killed while a message box waits): the call returns as cancelled, the
# host ends the page with one line saying why and exit status 2, and it does
# not crash (no signal, no core).
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
. "$SOURCE/tests/support/desktop.sh"
desktop_session "$0" "$@"
test_env_init
work=$WORK
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }
desktop_start
trap 'desktop_stop; rm -rf "$WORK"' EXIT
cat > "$work/page.html" <<'PAGE'
<html><head><meta charset="utf-8"></head><body><script>
var answer = confirm("显示器即将断开");
console.log("confirm gave " + answer);
var again = confirm("第二个问题");
console.log("then " + again);
</script></body></html>
PAGE
ulimit -c 0
(cd "$work" && exec "$HOST" --desktop page.html > "$work/out" 2> "$work/err") &
host_pid=$!
id=$(desktop_window "Windows Internet Explorer")
check "the message box opens" '[ -n "$id" ]'
desktop_stop
status=0
wait "$host_pid" || status=$?
check "the host exits with status 2, not by a signal" '[ $status -eq 2 ]'
check "the open call returned as cancelled" 'grep -qx "confirm gave false" "$work/out"'
check "one line says the display went away" \
  '[ "$(grep -c "display went away" "$work/err")" -eq 1 ]'
[ $fail -eq 0 ] || cat "$work/out" "$work/err"
exit $fail
