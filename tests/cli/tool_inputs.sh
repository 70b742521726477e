#!/bin/bash
# The tools read their input files with a size cap: a device that never ends
# (/dev/zero) or a file over the cap gives a message that names the file and
# the reason, and exit status 1, never a crash or an exhausted memory.
set -u
BUILD=$1
SOURCE=$2
. "$SOURCE/tests/support/test_env.sh"
test_env_init
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A sparse file one byte over the 64 MiB cap: refused by its size.
BIG=$WORK/big.sel
truncate -s $((64 * 1024 * 1024 + 1)) "$BIG"

# tool, file, reason in the message, then the arguments (FILE stands for the file).
while IFS='|' read -r tool file reason args; do
  [ -z "$tool" ] && continue
  # shellcheck disable=SC2086
  set -- ${args//FILE/$file}
  "$BUILD/tools/$tool" "$@" >"$WORK/out" 2>"$WORK/err"
  status=$?
  what="$tool $*"
  [ $status -eq 1 ] || fail "$what: exit $status, not 1 ($(head -c 300 "$WORK/err"))"
  grep -qF "$file" "$WORK/err" || fail "$what: the message does not name $file"
  grep -qF "$reason" "$WORK/err" || fail "$what: the message does not say '$reason'"
done <<LIST
velumar-store|/dev/zero|larger than 67108864 bytes|unpack FILE
velumar-store|/dev/zero|larger than 67108864 bytes|pack FILE $WORK/page.out
velumar-store|$BIG|larger than 67108864 bytes|unpack FILE
velumar-sealmaker|/dev/zero|larger than 67108864 bytes|inspect FILE
velumar-sealmaker|/dev/zero|larger than 67108864 bytes|decode FILE $WORK/picture.png
velumar-sealmaker|$BIG|larger than 67108864 bytes|decode FILE $WORK/picture.png
velumar-sealmaker|$WORK/missing.sel|cannot be opened|inspect FILE
velumar-config|/dev/zero|larger than 67108864 bytes|write FILE $WORK/config.out
LIST

[ -e "$WORK/page.out" ] && fail "velumar-store pack wrote an output for an unread input"
[ -e "$WORK/picture.png" ] && fail "velumar-sealmaker decode wrote a picture for an unread input"

[ $failures -eq 0 ] && echo "all tool input checks passed"
exit $((failures > 0))
