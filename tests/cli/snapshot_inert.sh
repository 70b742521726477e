#!/bin/bash
# The page snapshot is inert: a page that reloads itself elsewhere, re-bases
# its addresses, prefetches and shows remote pictures is written without any
# of it, and headless Chromium shows the snapshot without a single request to
# those hosts, while the same page itself (the check's own control) makes them.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1
SOURCE=$2
. "$SOURCE/tests/support/test_env.sh"
test_env_init
# The snapshot goes to the control's temporary folder, where page script may write.
mkdir -m 700 "$XDG_RUNTIME_DIR/velumar"
cd "$WORK"
SNAPSHOT="$XDG_RUNTIME_DIR/velumar/snapshot.html"

cat > page.html <<PAGE
<html><head><meta charset="utf-8">
<meta http-equiv="refresh" content="0;url=http://refresh.velumar.test/next">
<base href="http://base.velumar.test/">
<link rel="prefetch" href="http://prefetch.velumar.test/p">
<link rel="preload" as="image" href="http://preload.velumar.test/p.png">
<style>p { background: url(http://style.velumar.test/b.png) }</style>
</head><body>
<p style="background-image:url('http://inline.velumar.test/c.png')">合同</p>
<img src="http://img.velumar.test/logo.png" srcset="http://srcset.velumar.test/logo2.png 2x">
<img src="relative.png">
<svg width="10" height="10"><image xlink:href="http://svg.velumar.test/i.png" width="10" height="10"/></svg>
<script>host.snapshot("$SNAPSHOT");</script>
</body></html>
PAGE
"$BUILD/host/velumar-host" page.html
test -s "$SNAPSHOT"
fails=0
for gone in 'http-equiv="refresh"' '<base' 'rel="prefetch"' 'rel="preload"' 'velumar.test' \
  'relative.png' '<script'; do
  if grep -qi -- "$gone" "$SNAPSHOT"; then
    echo "FAIL: the snapshot keeps $gone" >&2
    fails=$((fails + 1))
  fi
done
grep -q "content=\"default-src 'none'; img-src data:; style-src 'unsafe-inline'\"" "$SNAPSHOT" || {
  echo "FAIL: no content security policy" >&2
  fails=$((fails + 1))
}
grep -q '<p style=' "$SNAPSHOT" || { echo "FAIL: the text is gone" >&2; fails=$((fails + 1)); }

source "$SOURCE/tests/support/chromium.sh"
chromium_require "$fails"
# hosts NAME NETLOG: the velumar.test hosts the network log names.
hosts() { { grep -o '[a-z]*\.velumar\.test' "$1" || true; } | sort -u | tr '\n' ' '; }
show() {  # FILE NAME: renders FILE with a network log NAME.json
  chromium_run "$WORK/profile-$2" --enable-logging=stderr --v=1 --log-net-log="$WORK/$2.json" \
    --screenshot="$WORK/$2.png" --window-size=400,300 "file://$1" >"$WORK/$2.log" 2>&1 || {
    cat "$WORK/$2.log" >&2
    exit 1
  }
  test -s "$WORK/$2.json"
}
show "$WORK/page.html" page
seen=$(hosts page.json)
echo "the page itself asks for: $seen"
case $seen in *img.velumar.test*) ;; *)
  echo "FAIL: the network log does not show the page's own requests" >&2
  fails=$((fails + 1)) ;;
esac
show "$SNAPSHOT" snapshot
test -s snapshot.png
seen=$(hosts snapshot.json)
if [ -n "$seen" ] || grep -q 'velumar\.test' snapshot.log; then
  echo "FAIL: the snapshot asks for $seen" >&2
  fails=$((fails + 1))
fi
echo "the snapshot asks for nothing"
exit "$fails"
