# Sourced by the shell tests and the page-test runner.
#
# test_env_init makes a private work folder $WORK (removed at exit) and points
# XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR into it, so no
# test reads or writes the user's settings, data or temporary folder.
#
# test_env_at FOLDER does the same in a given folder, emptied first and kept
# afterwards (the page tests keep theirs under the build folder).
#
# page_output_ok OUTPUT STATUS applies the rule of page tests to the output
# of one host run: the closing line "N passed, M failed" that done() of
# tests/pages/lib/check.js prints, with N at least 1 and M 0, no failure line
# after it, and exit status 0. A page that ends early, throws in a timer,
# never reaches done() or fails a check after it does not pass. It prints
# why, and returns 1, when the run does not pass.
#
# page_run OUTPUT PAGE [ARGS...] runs $HOST on the page with its output in
# OUTPUT and applies page_output_ok; the output is shown when it fails.

test_env_at() {
  local folder=$1
  rm -rf "$folder"
  mkdir -p "$folder"
  folder=$(cd "$folder" && pwd)
  mkdir -p "$folder/config" "$folder/data" "$folder/tmp"
  mkdir -m 700 "$folder/runtime"
  chmod 700 "$folder"
  export XDG_CONFIG_HOME=$folder/config
  export XDG_DATA_HOME=$folder/data
  export XDG_RUNTIME_DIR=$folder/runtime
  export TMPDIR=$folder/tmp
}

test_env_init() {
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
  test_env_at "$WORK/env"
}

page_output_ok() {
  local output=$1 status=$2
  local verdict
  verdict=$(awk '
    /^[0-9]+ passed, [0-9]+ failed$/ {
      closings++
      if (closings > 1) { print "done() ran more than once"; next }
      if ($1 + 0 < 1) print "the closing line counts no passed check"
      if ($3 + 0 != 0) print $3 " check(s) failed"
      next
    }
    closings > 0 && /^FAIL/ { late++ }
    END {
      if (closings == 0) print "no closing line: the page ended before done()"
      if (late > 0) print late " failure line(s) after the closing line"
    }' "$output")
  if [ "$status" -ne 0 ]; then
    verdict="${verdict:+$verdict
}the host exited with status $status"
  fi
  if [ -n "$verdict" ]; then
    local line
    while IFS= read -r line; do echo "page test failed: $line"; done <<< "$verdict"
    return 1
  fi
  return 0
}

page_run() {
  local output=$1
  shift
  local status=0
  "$HOST" "$@" > "$output" 2>&1 || status=$?
  if ! page_output_ok "$output" "$status"; then
    cat "$output"
    return 1
  fi
  return 0
}
