#!/bin/bash
# The page-test runner passes a page only when it reached its closing line
# with every check passed and no failure after it. Pages that end early,
# never call done(), fail a check or throw in a timer after done(), check
# nothing, or call done() twice fail with the reason; a page that passes
# (with timers that still run after done()) passes.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
RUNNER=$SOURCE/tests/run_page.sh
. "$SOURCE/tests/support/test_env.sh"
test_env_init
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

# fixture in tests/pages/bad | a reason the runner must give
cases=(
  "returns_early|no closing line: the page ended before done()"
  "never_done|no closing line: the page ended before done()"
  "fails_after_done|1 failure line(s) after the closing line"
  "late_failure_line|1 failure line(s) after the closing line"
  "throws_in_timer|the host exited with status 1"
  "no_checks|the closing line counts no passed check"
  "done_twice|1 failure line(s) after the closing line"
)
for row in "${cases[@]}"; do
  IFS='|' read -r fixture reason <<< "$row"
  status=0
  bash "$RUNNER" "$HOST" "$SOURCE/tests/pages/bad/$fixture.html" "$WORK/$fixture" > "$WORK/$fixture.txt" 2>&1 ||
    status=$?
  [ "$status" -eq 1 ] || fail "$fixture: the runner exited $status, expected 1"
  grep -qxF "page test failed: $reason" "$WORK/$fixture.txt" ||
    { fail "$fixture: no reason \"$reason\""; cat "$WORK/$fixture.txt"; }
done
# The late failure line is caught by the runner alone: the host exited 0.
grep -q "exited with status" "$WORK/late_failure_line.txt" &&
  fail "late_failure_line: the host should have exited 0"

# A passing page, whose timers run after done() without checking, passes; the
# runner gave it its own folders.
mkdir -p "$WORK/good/lib"
cp "$SOURCE/tests/pages/lib/check.js" "$WORK/good/lib/"
cat > "$WORK/good/page.html" <<'PAGE'
<html><head><script src="lib/check.js"></script></head><body><script>
check("sum", 2 + 2, 4);
checkThrows("throws", function () { null.x; });
setTimeout(function () { console.log("a timer after done()"); }, 30);
done();
</script></body></html>
PAGE
status=0
bash "$RUNNER" "$HOST" "$WORK/good/page.html" "$WORK/good-home" > "$WORK/good.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || { fail "a passing page failed with $status"; cat "$WORK/good.txt"; }
grep -qx "2 passed, 0 failed" "$WORK/good.txt" || fail "the passing page's closing line is not shown"
for d in config data runtime tmp; do
  [ -d "$WORK/good-home/$d" ] || fail "the runner made no $d folder"
done

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "page_runner: all cases passed"
