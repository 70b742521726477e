# Sourced by shell tests. test_pfx FILE: writes a PFX with a fresh RSA key
# and a self-made certificate, protected by the control's default PFX
# password, so that SET_PFX_DATA takes it without a password dialog.
# Needs $SOURCE and $WORK.
test_pfx() {
  local out=$1 pw
  pw=$(sed -n 's/.*defaultPfxPassword = "\(.*\)";.*/\1/p' "$SOURCE/platform/builtin_settings.h")
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/pfx-key.pem" -out "$WORK/pfx-cert.pem" \
    -subj "/O=Velumar Handwriting/CN=Writer" -days 30 >/dev/null 2>&1 || return 1
  openssl pkcs12 -export -inkey "$WORK/pfx-key.pem" -in "$WORK/pfx-cert.pem" -out "$out" \
    -passout "pass:$pw"
}

# page_work_with_pfx: prepares $WORK for pages run from it: lib/check.js,
# and $WORK/p.pfx made by test_pfx.
page_work_with_pfx() {
  mkdir -p "$WORK/lib" && cp "$SOURCE/tests/pages/lib/check.js" "$WORK/lib/" &&
    test_pfx "$WORK/p.pfx"
}
