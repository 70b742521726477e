#!/bin/bash
# Start-up refuses in a program whose executable is named explore.exe (in any
# case): the host prints why, creates no control and exits 1. explorer.exe
# and other names start.
set -u
BUILD=$1
SOURCE=$2
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
test_env_init
failures=0
mkdir -p "$WORK/lib" "$WORK/xdg"
cp "$SOURCE/tests/pages/lib/check.js" "$WORK/lib/"
cat > "$WORK/page.html" <<'PAGE'
<html><head><script src="lib/check.js"></script></head><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
console.log("page ran");
checkTrue("a control", DVelumarSeal.WebSInfoOne != 0);
done();
</script></body></html>
PAGE

for name in explore.exe EXPLORE.EXE Explore.Exe; do
  cp "$HOST" "$WORK/$name"
  XDG_CONFIG_HOME=$WORK/xdg "$WORK/$name" "$WORK/page.html" > "$WORK/out.txt" 2> "$WORK/err.txt"
  rc=$?
  [ $rc -eq 1 ] || { echo "FAIL $name: exit $rc, expected 1"; failures=$((failures + 1)); }
  grep -q 'does not start in a program named explore.exe' "$WORK/err.txt" ||
    { echo "FAIL $name: no message on stderr"; failures=$((failures + 1)); }
  grep -q 'page ran' "$WORK/out.txt" && { echo "FAIL $name: the page ran"; failures=$((failures + 1)); }
  rm -f "$WORK/$name"
done
# Nothing was written back after the refused start-ups.
[ -e "$WORK/xdg/velumar/Mirlowe.ini" ] && { echo "FAIL: settings written after a refused start-up"; failures=$((failures + 1)); }

for name in explorer.exe velumar-host; do
  cp "$HOST" "$WORK/$name"
  XDG_CONFIG_HOME=$WORK/xdg HOST=$WORK/$name page_run "$WORK/out.txt" "$WORK/page.html" ||
    { echo "FAIL $name"; failures=$((failures + 1)); }
  grep -q 'page ran' "$WORK/out.txt" || { echo "FAIL $name: the page did not run"; failures=$((failures + 1)); }
  rm -f "$WORK/$name"
done

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "config_start: all checks passed"
