#!/usr/bin/env bash
# run_example.sh BUILD_DIR OUT_DIR: runs the example page on a built tree.
#
# 1. A sample signer (张三 of 示例科技有限公司, a self-made certificate) goes
#    into a certificate store of its own, in a scratch folder.
# 2. velumar-host runs examples/example.html with examples/sign_fields.js: the
#    control signs the page's form data with that certificate.
# 3. The store data is built from the two sample seals the build made
#    (build/seals/stamp.sel and signature.sel): a red stamp over the signing
#    party's name and a signature beside "签字", both carrying that signature.
# 4. velumar-host runs the page again with that store data: the page shows the
#    seals, prints what VerifyDoc and VerifySeal report, exports the stamp to
#    PNG and writes a snapshot of itself.
#    Then it places a new seal with AddSeal from the sample store
#    (build/seals/store.sel, its first seal picked), signed with the test PFX
#    the build made (build/seals/sample-signer.pfx, password given through
#    "SET_PFX_PIN"), and prints what the two checks give for it.
# 5. Headless Chromium renders the snapshot to a PNG.
# OUT_DIR receives stamp.png, example-snapshot.html and example-page.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
host=$build/host/velumar-host
certstore=$build/tools/velumar-certstore
for f in "$host" "$certstore" "$build/seals/stamp.sel" "$build/seals/signature.sel" \
  "$build/seals/store.sel" "$build/seals/sample-signer.pfx"; do
  [ -e "$f" ] || { echo "run_example.sh: $f is missing; build first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Everything the control and Chromium keep stays in the scratch folder.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
export TMPDIR=$work
mkdir -m 700 "$work/run" "$work/run/velumar" "$work/keys"
pictures=$work/run/velumar/  # the control's temporary folder: page script may write here

# 1. The sample signer, imported without a password.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/keys/key.pem" -out "$work/keys/cert.pem" \
  -utf8 -subj "/O=示例科技有限公司/CN=张三" -days 3650 >/dev/null 2>&1
openssl pkcs12 -export -inkey "$work/keys/key.pem" -in "$work/keys/cert.pem" \
  -out "$work/keys/signer.pfx" -passout pass: >/dev/null
: > "$work/keys/empty"
"$certstore" import "$work/keys/signer.pfx" --password-file "$work/keys/empty" >/dev/null
rm -f "$work/keys/key.pem" "$work/keys/signer.pfx"

# The page runs from the scratch folder with its data file beside it.
mkdir "$work/page"
cp "$root/examples/example.html" "$root/examples/sign_fields.js" "$work/page/"
js_string() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1], ensure_ascii=False))' "$1"; }
# The sample store where page script may name files to read.
mkdir -p "$work/data/velumar"
cp "$build/seals/store.sel" "$work/data/velumar/store.sel"
write_data() {  # STORE_TEXT [PFX_BASE64]
  printf 'var exampleStore = %s;\nvar exampleFolder = %s;\n' "$(js_string "$1")" \
    "$(js_string "$pictures")" > "$work/page/example-data.js"
  if [ -n "${2:-}" ]; then
    printf 'var exampleNewSeal = {store: %s, pfx: %s, pin: "sample-pfx-pw"};\n' \
      "$(js_string "$work/data/velumar/store.sel")" "$(js_string "$2")" >> "$work/page/example-data.js"
  fi
}

# 2. The control signs the form's data.
write_data ""
(cd "$work/page" && "$host" example.html sign_fields.js) > "$work/signed.txt"
signed=$(sed -n 's/^SIGNED-DATA //p' "$work/signed.txt")
signature=$(sed -n 's/^SIGNATURE //p' "$work/signed.txt")
serial=$(sed -n 's/^SERIAL //p' "$work/signed.txt")
[ -n "$signature" ] || { cat "$work/signed.txt" >&2; exit 1; }

# 3. One text record per seal: signer, position, user, digest of the signed
#    data (SHA-1 of its GBK bytes), signature, seal data, name.
digest=$(printf '%s' "$signed" | iconv -f UTF-8 -t GBK | openssl dgst -sha1 -binary | base64 -w0)
record() {  # X Y SEAL_FILE NAME
  printf 'VelumarDataBegin::cert_id:%s;seal_x:%s;seal_y:%s;user_id:张三;oriData_sha1:%s;signRes:%s;seal_data:%s;seal_name:%s;seal_position:;::VelumarDataEnd;' \
    "$serial" "$1" "$2" "$digest" "$signature" "$(base64 -w0 "$3")" "$4"
}
write_data "$(record 250 310 "$build/seals/stamp.sel" 合同专用章)$(record 230 485 "$build/seals/signature.sel" 张三签名)" \
  "$(base64 -w0 "$build/seals/sample-signer.pfx")"

# 4. The page shows its seals.
(cd "$work/page" && "$host" example.html)
cp "${pictures}stamp.png" "${pictures}example-snapshot.html" "$out/"

# 5. Chromium shows the snapshot.
source "$root/tests/support/chromium.sh"
chromium_find
[ -n "$CHROMIUM" ] || { echo "run_example.sh: chromium is not installed" >&2; exit 1; }
chromium_run "$work/chromium" --screenshot="$out/example-page.png" --window-size=800,640 \
  "file://$out/example-snapshot.html" > "$work/chromium.log" 2>&1 || {
  cat "$work/chromium.log" >&2
  exit 1
}
echo "seal picture: $out/stamp.png"
echo "page picture: $out/example-page.png"
