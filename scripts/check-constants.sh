#!/usr/bin/env bash
# Keeps the return codes and option bits named in one place each:
#   - every return code is defined once, in platform/return_codes.h, with a
#     number no other code there has;
#   - no other file defines a constant with a return code's number, and code
#     outside the tests writes no return code as a bare number;
#   - no option bit of the process's option word is written as a raw mask
#     outside platform/option_bits.h.
# Usage: scripts/check-constants.sh [source-root]
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

codes_h=platform/return_codes.h
codes_cpp=platform/return_codes.cpp
bits_h=platform/option_bits.h
fail=0
report() {
  echo "check-constants: $*" >&2
  fail=1
}

# ---- the return codes ------------------------------------------------------

mapfile -t values < <(sed -nE 's/^inline constexpr int32_t k[A-Za-z0-9]+ = (-?[0-9]+);.*/\1/p' "$codes_h")
if [ "${#values[@]}" -lt 10 ]; then
  report "found only ${#values[@]} codes in $codes_h"
fi
dups=$(printf '%s\n' "${values[@]}" | sort | uniq -d | tr '\n' ' ')
[ -z "$dups" ] || report "$codes_h gives these numbers more than one name: $dups"

# The negative codes other than -1, which is also an index, a handle and a
# colour. -1 is looked for only where members set their results.
negatives=()
positives=()
for v in "${values[@]}"; do
  case "$v" in
    0 | -1) ;;
    -*) negatives+=("${v#-}") ;;
    *) positives+=("$v") ;;
  esac
done
neg=$(IFS='|'; echo "${negatives[*]}")
pos=$(IFS='|'; echo "${positives[*]}")
all=$(IFS='|'; echo "${negatives[*]/#/-}|${positives[*]}|-1")

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')
else
  mapfile -t sources < <(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print |
                           sed 's|^\./||')
fi
present=()
for f in "${sources[@]}"; do
  [ -f "$f" ] && [ "$f" != "$codes_h" ] && [ "$f" != "$codes_cpp" ] && present+=("$f")
done

# A number used as a value: after return, an assignment, a comparison, a
# conditional, an opening bracket, a comma or case. Comments may name a code's
# number; code may not. Test files may write the numbers a page sees, but do
# not define them again.
lead='(return|[=!]=|[=?:({,]|case)[ \t]*'
hits=$(awk -v codes="${lead}(-(${neg})|(${pos}))([^0-9.xX]|$)" \
           -v minusOne='(return|[^=!<>]=|[?:(])[ \t]*-1([^0-9.]|$)' \
           -v definition="(constexpr|const)[^=(]*=[ \t]*(${all})[ \t]*;" '
  {
    line = $0
    sub(/\/\/.*$/, "", line)
    if (line ~ definition) { print FILENAME ":" FNR ": defines a return code again: " $0; next }
    if (FILENAME ~ /^tests\//) next
    # Duktape indexes its value stack with small negative numbers.
    if (line ~ codes && line !~ /duk_|ctx_?,/) { print FILENAME ":" FNR ": " $0; next }
    if (FILENAME ~ /^control\/(members_[a-z_]+|web_object)\.cpp$/ && line ~ minusOne)
      print FILENAME ":" FNR ": " $0
  }' "${present[@]}")
[ -z "$hits" ] || report "return codes written as numbers:"$'\n'"$hits"

# ---- the option bits -------------------------------------------------------

mapfile -t bits < <(sed -nE 's/^inline constexpr uint32_t k[A-Za-z0-9]+ = 0x([0-9A-Fa-f]+);.*/\1/p' "$bits_h")
if [ "${#bits[@]}" -lt 10 ]; then
  report "found only ${#bits[@]} option bits in $bits_h"
fi
dups=$(printf '%s\n' "${bits[@]}" | tr 'a-f' 'A-F' | sed 's/^0*//' | sort | uniq -d | tr '\n' ' ')
[ -z "$dups" ] || report "$bits_h gives these bits more than one name: $dups"
# Every bit wherever a line speaks of options; the bits above 0x10000, which
# nothing else in the system uses as masks, wherever they mask or are named.
every=$(printf '%s\n' "${bits[@]}" | sed 's/^0*//' | paste -sd'|' -)
high=$(printf '%s\n' "${bits[@]}" | sed 's/^0*//' | awk 'length($0) > 4' | paste -sd'|' -)
hits=$(awk -v every="0[xX]0*(${every})[uU]?([^0-9A-Za-z_]|$)" \
           -v high="([&|^~][ \t=~(]*|constexpr[^=]*=[ \t]*)0[xX]0*(${high})[uU]?([^0-9A-Za-z_]|$)" \
           -v bitsFile="$bits_h" '
  FILENAME == bitsFile || FILENAME ~ /^tests\// { next }
  {
    line = $0
    sub(/\/\/.*$/, "", line)
    gsub(/"([^"\\]|\\.)*"/, "\"\"", line)  # text in quotes is not a mask
    low = tolower(line)
    if ((low ~ /option/ && low ~ every) || low ~ high) print FILENAME ":" FNR ": " $0
  }' "${present[@]}")
[ -z "$hits" ] || report "option bits written as numbers:"$'\n'"$hits"

if [ "$fail" -ne 0 ]; then
  echo "check-constants: name return codes in $codes_h and option bits in $bits_h" >&2
  exit 1
fi
echo "check-constants: ${#values[@]} return codes and ${#bits[@]} option bits, each named once"
