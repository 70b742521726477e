#!/bin/bash
# p11-kit's registered modules: a module config under the user's
# ~/.config/pkcs11/modules/ that carries "x-velumar-name" is listed by the
# check helper with its library's absolute path, and a library p11-kit names
# relative to its module folder is given in that folder. p11-kit reads user
# module configs only for an ordinary user, so as root the helper runs as
# nobody; HOME is the test's own folder, the machine's configs stay as they are.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HELPER=$BUILD/tools/velumar-p11-check
. "$SOURCE/tests/support/test_env.sh"
test_env_init
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }
SOFTHSM=/usr/lib/softhsm/libsofthsm2.so
FOLDER=$(pkg-config --variable=p11_module_path p11-kit-1 2>/dev/null)
[ -n "$FOLDER" ] || FOLDER=/usr/lib/$(gcc -print-multiarch)/pkcs11
if [ ! -r "$SOFTHSM" ] || [ ! -r "$FOLDER/p11-kit-trust.so" ]; then
  echo "skip - SoftHSM2 or p11-kit-trust is not installed"; exit 77
fi
run=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || { echo "skip - root without setpriv"; exit 77; }
  run=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$WORK"
fi
HOMEDIR=$WORK/home
mkdir -p "$HOMEDIR/.config/pkcs11/modules"
cp "$SOFTHSM" "$WORK/libregistered-token.so"
cat > "$HOMEDIR/.config/pkcs11/modules/velumar-registered.module" <<CONF
module: $WORK/libregistered-token.so
x-velumar-name: Velumar Registered CSP
CONF
# The same file name as the system's config replaces it for this user.
cat > "$HOMEDIR/.config/pkcs11/modules/p11-kit-trust.module" <<CONF
module: p11-kit-trust.so
x-velumar-name: relative.dll
CONF
chmod -R a+rX "$HOMEDIR"
if ! (cd / && env HOME="$HOMEDIR" XDG_CONFIG_HOME="$HOMEDIR/.config" "${run[@]}" \
      "$HELPER" registered) > "$WORK/out" 2> "$WORK/err"; then
  echo "FAIL - velumar-p11-check registered"; cat "$WORK/err"; exit 1
fi
cat "$WORK/out"
check "the user's module is listed by its x-velumar-name with its path" \
  'grep -qxF "Velumar Registered CSP	$WORK/libregistered-token.so" "$WORK/out"'
check "a relative module name is taken in p11-kit's module folder" \
  'grep -qxF "relative.dll	$FOLDER/p11-kit-trust.so" "$WORK/out"'
check "modules without x-velumar-name are not listed" '[ "$(wc -l < "$WORK/out")" -eq 2 ]'
exit $fail
