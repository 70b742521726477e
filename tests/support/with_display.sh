#!/usr/bin/env bash
# with_display.sh COMMAND [ARGS...]: runs COMMAND on an X display of its own:
# an Xvfb (1280 x 800, 24 bits) on a free display number that Xvfb picks
# itself, inside a private D-Bus session (the accessibility bus) when
# dbus-run-session is present. The test's settings and temporary folders are
# its own (test_env.sh). Without Xvfb the test is skipped (status 77), and
# fails under CI=true, where the display is part of what CI installs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/support/test_env.sh
source "$here/test_env.sh"

if ! command -v Xvfb >/dev/null; then
  echo "with_display.sh: Xvfb is not installed (package xvfb)" >&2
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
fi

test_env_init
unset WAYLAND_DISPLAY
fifo=$WORK/displayfd
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" 2>"$WORK/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$WORK"' EXIT
number=""
read -r -t 20 number <"$fifo" || true
if [ -z "$number" ]; then
  echo "with_display.sh: Xvfb did not start a display:" >&2
  cat "$WORK/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$number
export GDK_BACKEND=x11
# Xvfb has no GPU: GTK draws with cairo. Mesa's software GL would be loaded
# and unloaded at exit, leaving allocations the leak checker cannot name.
export GDK_DEBUG=gl-disable
# GTK's process-lifetime caches are not leaks of the program.
export LSAN_OPTIONS="suppressions=$here/desktop_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
if command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$@"
else
  "$@"
fi
