#!/bin/bash
# velumar-host --desktop without a display: one line on stderr, nothing on
# stdout, exit status 2, the page never run; a display name that reaches
# nothing is the same. --help describes the mode.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
test_env_init
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }
cat > "$WORK/page.html" <<'PAGE'
<html><body><script>console.log("the page ran");</script></body></html>
PAGE
for display in "" ":249"; do
  status=0
  env -u WAYLAND_DISPLAY DISPLAY="$display" "$HOST" --desktop "$WORK/page.html" \
    > "$WORK/out" 2> "$WORK/err" || status=$?
  check "display '$display': exit status 2" '[ $status -eq 2 ]'
  check "display '$display': one line on stderr naming the display" \
    '[ "$(wc -l < "$WORK/err")" -eq 1 ] && grep -q "no display" "$WORK/err"'
  check "display '$display': the page did not run" '[ ! -s "$WORK/out" ]'
done
"$HOST" --help > "$WORK/help"
check "--help describes --desktop" 'grep -q -- "--desktop" "$WORK/help"'
exit $fail
