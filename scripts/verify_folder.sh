#!/usr/bin/env bash
# verify_folder.sh BUILD [PAGES]: times velumar-verify over a folder of PAGES
# (default 1000) saved pages with 20 PKCS#7 seals each (2048-bit key, the
# page bench/verify_page.cpp verifies), one process per page on every core,
# as docs/verify.md shows; prints the pages per second. Every page must verify
# "valid".
set -euo pipefail
build=$(cd "$1" && pwd)
count=${2:-1000}
verify=$build/tools/velumar-verify
bench=$build/bench/bench_verify_page
for f in "$verify" "$bench"; do
  [ -x "$f" ] || { echo "verify_folder.sh: $f is missing; build first" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run TMPDIR=$work
mkdir -m 700 "$work/run" "$work/pages"
"$bench" --write-page "$work"
for i in $(seq 1 "$count"); do cp "$work/page.html" "$work/pages/page-$i.html"; done
cores=$(nproc)
start=$(date +%s%N)
status=0
find "$work/pages" -name '*.html' -print0 |
  xargs -0 -P "$cores" -n 1 "$verify" --ca "$work/ca.pem" --json > "$work/reports.jsonl" || status=$?
end=$(date +%s%N)
valid=$(grep -c '^{"page":"[^"]*","verdict":"valid",' "$work/reports.jsonl" || true)
if [ "$status" -ne 0 ] || [ "$valid" -ne "$count" ]; then
  echo "verify_folder.sh: $valid of $count pages valid (xargs status $status)" >&2
  exit 1
fi
awk -v n="$count" -v ns=$((end - start)) -v cores="$cores" 'BEGIN {
  s = ns / 1e9
  printf "%d pages, 20 seals each, all valid: %.2f s on %d cores, %.0f pages/s\n", n, s, cores, n / s
}'
