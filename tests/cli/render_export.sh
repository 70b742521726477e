#!/bin/bash
# A page shows a stored red-and-white seal and exports it as BMP, JPEG, GIF
# and as an enhanced metafile, and draws it through DrawHDC into a host
# surface. ImageMagick reads the three pictures with the seal's displayed size
# and resolution (BMP and GIF pixel for pixel, JPEG within a mean error);
# LibreOffice converts the metafile to a picture of the seal's size and
# colours. Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
MAKER=$BUILD/tools/velumar-sealmaker
. "$SOURCE/tests/support/test_env.sh"
test_env_init
export HOME=$WORK
cd "$WORK"

missing() {
  if [ "${CI:-}" = "true" ]; then echo "FAIL: $1 is not installed"; exit 1; fi
  echo "render_export: $1 is not installed, skipped"
  exit 0
}
IM=/usr/bin/convert-im6.q16
ID=/usr/bin/identify-im6.q16
[ -x "$IM" ] || IM=/usr/bin/convert
[ -x "$ID" ] || ID=/usr/bin/identify
"$IM" -version 2>/dev/null | grep -q ImageMagick || missing ImageMagick
[ -x /usr/bin/soffice ] || missing LibreOffice

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A 40 x 30 picture of pure red on pure white (no anti-aliasing): a frame and
# a disc, shown at 80 x 60, so that every exported pixel doubles one of it.
"$IM" -size 40x30 xc:white +antialias -fill none -stroke red -draw "rectangle 0,0 39,29" \
  -fill red -stroke none -draw "circle 20,15 20,6" -type TrueColor PNG24:picture.png || fail "picture"
"$MAKER" single picture.png seal.sel --id SEAL-1 --display 80x60 >/dev/null || fail "seal data"
printf 'VelumarDataBegin::cert_id:0102-0304;seal_x:10;seal_y:20;user_id:clerk;oriData_sha1:%s;signRes:;seal_data:%s;seal_name:seal;seal_position:;::VelumarDataEnd;' \
  "AAAAAAAAAAAAAAAAAAAAAAAAAAA=" "$(base64 -w0 seal.sel)" > store.txt
mkdir -m 700 "$XDG_RUNTIME_DIR/velumar"
OUT="$XDG_RUNTIME_DIR/velumar"

cat > page.html <<PAGE
<html><head><meta charset="utf-8">
<script src="$SOURCE/tests/pages/lib/check.js"></script></head><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<form><input type="hidden" name="store" value="$(cat store.txt)"></form>
<script>
var m = document.getElementById("DVelumarSeal");
check("SetStoreData", m.SetStoreData(document.forms[0].store.value), 0);
check("ShowWebSeals", m.ShowWebSeals(), 0);
check("size", [m.GetSealWidth("seal"), m.GetSealHeight("seal")], [80, 60]);
var out = "$OUT/";
check("bmp", m.GetSealBmpToFile("seal", "bmp", out + "seal.bmp"), 1);
check("jpg", m.GetSealBmpToFile("seal", "jpg", out + "seal.jpg"), 1);
check("gif", m.GetSealBmpToFile("", "gif", out + "seal.gif"), 1);
check("upper-case type", m.GetSealBmpString("seal", "BMP"), "");
checkTrue("bmp string", m.GetSealBmpString("seal", "bmp").length > 100);
check("metafile", m.GetSealBP("seal", out + "seal.emf"), 0);
var hdc = host.surface(200, 150, 192);
check("DrawHDC", m.DrawHDC("seal", hdc, 10, 10, 80, 60), 1);
check("surface saved", host.savePicture(hdc, out + "surface.png"), true);
done();
</script></body></html>
PAGE
page_run host.txt page.html || fail "the page's checks"

"$IM" picture.png -filter point -resize 80x60\! -depth 8 rgb:want.rgb
for type in bmp gif; do
  [ "$("$ID" -format '%w %h' "$OUT/seal.$type")" = "80 60" ] || fail "$type size"
  "$IM" "$OUT/seal.$type" -depth 8 rgb:got.rgb && cmp -s got.rgb want.rgb || fail "$type pixels differ from the seal"
done
# BMP: 40 x 96 / 80 = 48 dpi, 1890 pixels per metre.
[ "$(od -An -tu4 -j38 -N8 "$OUT/seal.bmp" | xargs)" = "1890 1890" ] || fail "bmp pixels per metre"
"$ID" -format '%x %U' "$OUT/seal.bmp" | awk '{ exit !($1 > 18.89 && $1 < 18.91 && $2 == "PixelsPerCentimeter") }' || fail "bmp resolution as ImageMagick reads it"
[ "$("$ID" -format '%w %h %x %y %U' "$OUT/seal.jpg")" = "80 60 48 48 PixelsPerInch" ] || fail "jpg: $("$ID" -format '%w %h %x %y %U' "$OUT/seal.jpg")"
"$IM" "$OUT/seal.jpg" -depth 8 rgb:jpg.rgb
python3 - <<'PY' || fail "jpg pixels too far from the seal"
a = open("jpg.rgb", "rb").read(); b = open("want.rgb", "rb").read()
assert len(a) == len(b), (len(a), len(b))
error = sum(abs(x - y) for x, y in zip(a, b)) / len(a)
print("jpg mean channel error %.2f" % error)
assert error < 12
PY

# DrawHDC at 192 dpi: (10, 10, 80, 60) lands on (20, 20)-(180, 140); the
# white of the seal leaves the surface white, its red stays red.
"$IM" "$OUT/surface.png" -crop 160x120+20+20 +repage -depth 8 rgb:drawn.rgb
"$IM" picture.png -filter point -resize 160x120\! -depth 8 rgb:want2.rgb
cmp -s drawn.rgb want2.rgb || fail "DrawHDC did not draw the seal into the scaled rectangle"
[ "$("$IM" "$OUT/surface.png" -crop 200x20+0+0 +repage -format '%k' info:)" = "1" ] || fail "DrawHDC drew outside its rectangle"

# The metafile through LibreOffice: the seal on its page, about 80 x 60 pixels of red and white.
timeout 180 /usr/bin/soffice --headless --norestore "-env:UserInstallation=file://$WORK/lo" \
  --convert-to png --outdir "$WORK" "$OUT/seal.emf" > lo.txt 2>&1 || { cat lo.txt; fail "LibreOffice conversion"; }
if [ -f "$WORK/seal.png" ] && "$IM" "$WORK/seal.png" -trim +repage emf.png; then
  read -r w h <<< "$("$ID" -format '%w %h' emf.png)"
  if [ $((w > 76 && w < 84 && h > 56 && h < 64)) -ne 1 ]; then fail "metafile picture is ${w}x${h}, expected about 80x60"; fi
  red=$("$IM" emf.png -fx '(r>0.8&&g<0.25&&b<0.25)?1:0' -format '%[fx:int(mean*w*h)]' info:)
  [ "$red" -gt 800 ] || fail "metafile picture has $red red pixels"
else
  fail "no picture from the metafile"
fi

if [ $failures -ne 0 ]; then
  cat host.txt
  echo "$failures failure(s)"
  exit 1
fi
grep -E '^[0-9]+ passed, 0 failed' host.txt
echo "render_export: all cases passed"
