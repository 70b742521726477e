#!/usr/bin/env bash
# fuzz.sh BUILD SECONDS: runs every fuzz target briefly from its seed corpus,
# as many at a time as the machine has cores (FUZZ_JOBS overrides). A target
# that fails prints the end of its log and fails the run once the running
# ones have finished.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1; seconds=$2
jobs=${FUZZ_JOBS:-$(nproc)}
shopt -s nullglob

fuzz_one() {
  local bin=$1 name=${1##*/fuzz_} work
  work=$(mktemp -d)
  [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$work/"
  # fuzz/NAME.options: further libFuzzer flags of one target (a time budget per input).
  local extra=()
  [ -f "$root/fuzz/$name.options" ] && read -r -a extra < "$root/fuzz/$name.options"
  echo "fuzzing $name for ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=0 \
      "${extra[@]}" "$work" >"$work.log" 2>&1; then
    echo "fuzz target $name failed:"; tail -50 "$work.log"
    rm -rf "$work" "$work.log"; return 1
  fi
  rm -rf "$work" "$work.log"
}

failed=0 running=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$bin" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
