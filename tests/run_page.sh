#!/bin/bash
# Runs one page test: velumar-host on PAGE with its settings, data, runtime
# and temporary folders in HOME_FOLDER (emptied first, kept for a look after
# a failure), and passes only when the page reached its closing line with
# every check passed and nothing failed after it (page_output_ok in
# tests/support/test_env.sh).
# Usage: run_page.sh HOST PAGE HOME_FOLDER [SCRIPT.js ...]
set -u
if [ $# -lt 3 ]; then
  echo "usage: run_page.sh HOST PAGE HOME_FOLDER [SCRIPT.js ...]" >&2
  exit 2
fi
HOST=$1
PAGE=$2
FOLDER=$3
shift 3
. "$(dirname "$0")/support/test_env.sh"
test_env_at "$FOLDER"
output=$FOLDER/output.txt
status=0
"$HOST" "$PAGE" "$@" > "$output" 2>&1 || status=$?
cat "$output"
page_output_ok "$output" "$status"
