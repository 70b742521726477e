# Sourced by shell tests that need a USB key: softhsm_token FOLDER makes a
# SoftHSM2 token of the test's own in FOLDER (SOFTHSM2_CONF is exported to
# point there), with user PIN $TOKEN_PIN and an RSA key and its certificate
# ($FOLDER/token.pem, $FOLDER/token.der) under the CKA_ID 4B01.
SOFTHSM_MODULE=/usr/lib/softhsm/libsofthsm2.so
TOKEN_PIN=123456
TOKEN_SO_PIN=87654321

softhsm_token() {
  local folder=$1
  mkdir -p "$folder/tokens"
  printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
    "$folder/tokens" > "$folder/softhsm2.conf"
  export SOFTHSM2_CONF=$folder/softhsm2.conf
  softhsm2-util --init-token --free --label velumar --so-pin $TOKEN_SO_PIN --pin $TOKEN_PIN \
    >/dev/null 2>&1 || return 1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$folder/token.key" -out "$folder/token.pem" \
    -subj "/O=Velumar Token Test/CN=Token Signer" -days 30 \
    -addext keyUsage=digitalSignature,nonRepudiation >/dev/null 2>&1 || return 1
  openssl pkcs8 -topk8 -nocrypt -in "$folder/token.key" -outform DER -out "$folder/token.p8" || return 1
  openssl x509 -in "$folder/token.pem" -outform DER -out "$folder/token.der" || return 1
  pkcs11-tool --module $SOFTHSM_MODULE --login --pin $TOKEN_PIN --write-object "$folder/token.p8" \
    --type privkey --id 4B01 --label key >/dev/null 2>&1 || return 1
  pkcs11-tool --module $SOFTHSM_MODULE --login --pin $TOKEN_PIN --write-object "$folder/token.der" \
    --type cert --id 4B01 --label cert >/dev/null 2>&1 || return 1
}
