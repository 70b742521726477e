#!/usr/bin/env bash
# fuzz.sh BUILD SECONDS: runs every fuzz target briefly from its seed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1; seconds=$2
shopt -s nullglob
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/fuzz_}
  work=$(mktemp -d)
  [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$work/"
  # fuzz/NAME.options: further libFuzzer flags of one target (a time budget per input).
  extra=()
  [ -f "$root/fuzz/$name.options" ] && read -r -a extra < "$root/fuzz/$name.options"
  echo "fuzzing $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=0 "${extra[@]}" "$work" \
    >"$work.log" 2>&1 || { tail -50 "$work.log"; rm -rf "$work"; exit 1; }
  rm -rf "$work" "$work.log"
done
