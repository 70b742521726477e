#!/bin/bash
# Page script draws through surfaces the host hands out: host.surface gives
# handles only for sizes 1-16384 and 1-2400 dpi, DrawHDC refuses handles the
# host did not issue and seals that are not there, host.savePicture writes a
# PNG that ImageMagick reads with the surface's size; exports of a missing
# seal give nothing.
set -u
BUILD=$1
SOURCE=$2
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
test_env_init
mkdir -p "$WORK/lib"
cp "$SOURCE/tests/pages/lib/check.js" "$WORK/lib/"

IDENTIFY=/usr/bin/identify-im6.q16
[ -x "$IDENTIFY" ] || IDENTIFY=/usr/bin/identify
if ! "$IDENTIFY" -version 2>/dev/null | grep -q ImageMagick; then
  if [ "${CI:-}" = "true" ]; then echo "FAIL: ImageMagick is not installed"; exit 1; fi
  echo "render_surfaces: ImageMagick is not installed, skipped"
  exit 0
fi

cat > "$WORK/page.html" <<'PAGE'
<html><head><script src="lib/check.js"></script></head><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var m = DVelumarSeal;
var bad = [[0, 10, 96], [10, 0, 96], [16385, 10, 96], [10, 16385, 96], [10, 10, 0], [10, 10, 2401], [1.5, 10, 96]];
for (var i = 0; i < bad.length; i++)
  check("no surface for " + bad[i].join("x"), host.surface(bad[i][0], bad[i][1], bad[i][2]), 0);
var hdc = host.surface(120, 45, 192);
checkTrue("a surface handle", hdc > 0);
var other = host.surface(1, 1, 2400);
checkTrue("handles differ", other > 0 && other != hdc);
check("no seal: DrawHDC 0", m.DrawHDC("nosuch", hdc, 0, 0, 10, 10), 0);
check("a made-up handle draws nothing", m.DrawHDC("nosuch", 12345, 0, 0, 10, 10), 0);
check("no seal: no BMP", m.GetSealBmpString("", "bmp"), "");
check("no seal: no metafile", m.GetSealBP("", "x.emf"), -23);
var temp = m.GetTempFileName();
var folder = temp.substring(0, temp.lastIndexOf("/") + 1);
m.DelLocalFile(temp);
check("saved", host.savePicture(hdc, folder + "surface.png"), true);
check("unknown handle not saved", host.savePicture(hdc + 1000, folder + "none.png"), false);
check("outside the allowed folders not saved", host.savePicture(hdc, "/nonexistent-folder/x.png"), false);
console.log("FOLDER " + folder);
done();
</script></body></html>
PAGE
if ! page_run "$WORK/out.txt" "$WORK/page.html"; then
  echo "FAIL: the page's checks"
  exit 1
fi
folder=$(sed -n 's/^FOLDER //p' "$WORK/out.txt")
size=$("$IDENTIFY" -format '%w %h' "${folder}surface.png" 2>&1)
if [ "$size" != "120 45" ]; then
  echo "FAIL: ImageMagick reads the saved surface as '$size', expected '120 45'"
  exit 1
fi
if [ -e "${folder}none.png" ]; then
  echo "FAIL: a picture was saved for an unknown handle"
  exit 1
fi
grep -E '^[0-9]+ passed, 0 failed' "$WORK/out.txt"
echo "render_surfaces: all cases passed"
