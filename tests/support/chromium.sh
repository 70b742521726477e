# Headless Chromium for the shell tests, sourced. Every run gets its own
# profile folder and no background traffic; the sandbox is left off only for
# root, where Chromium refuses to start with it.
#   chromium_find               sets CHROMIUM (empty when not installed)
#   chromium_require STATUS     chromium_find, and without chromium: under CI a
#                               failure, elsewhere a note and exit STATUS (the
#                               test's result so far)
#   chromium_run PROFILE ARGS... runs it headless with a two-minute limit; a
#                               run that hangs (status 124 from timeout) is
#                               started once more, since a loaded machine can
#                               stall headless start-up
chromium_find() {
  CHROMIUM=$(command -v chromium || command -v chromium-browser || true)
}
chromium_require() {
  chromium_find
  [ -n "$CHROMIUM" ] && return 0
  if [ "${CI:-}" = "true" ]; then echo "FAIL: chromium is not installed" >&2; exit 1; fi
  echo "chromium is not installed: nothing is rendered"
  exit "$1"
}
chromium_run() {
  local profile=$1
  shift
  local flags=(--headless --disable-gpu --disable-quic --no-first-run
    --disable-background-networking --disable-component-update --disable-sync
    --hide-scrollbars --force-device-scale-factor=1 --user-data-dir="$profile")
  if [ "$(id -u)" = 0 ]; then flags+=(--no-sandbox); fi
  local status=0
  timeout 120 "$CHROMIUM" "${flags[@]}" "$@" || status=$?
  if [ "$status" = 124 ]; then
    echo "chromium did not finish within 120 s; starting it once more" >&2
    status=0
    timeout 120 "$CHROMIUM" "${flags[@]}" "$@" || status=$?
  fi
  return "$status"
}
