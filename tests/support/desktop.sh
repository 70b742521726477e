# Sourced by the desktop tests: a real X display (Xvfb on a free display
# number) inside a D-Bus session, so the accessibility bus is there; the
# windows are found by their titles and driven with real key and pointer
# events (xdotool), and read through the accessibility tree (a11y.py).
#
# desktop_session "$0" "$@" runs the calling script again inside its own
# D-Bus session (once). desktop_start starts the display and exports
# DISPLAY. Without Xvfb, xdotool, dbus-run-session or python3-pyatspi the
# test is skipped (status 77), and fails under CI=true.

desktop_missing() {
  echo "desktop test: $1 is missing"
  if [ "${CI:-}" = "true" ]; then exit 1; fi
  exit 77
}

desktop_session() {
  local tool
  for tool in Xvfb xdotool dbus-run-session import; do
    command -v "$tool" > /dev/null || desktop_missing "$tool"
  done
  /usr/bin/python3 -c "import pyatspi" 2> /dev/null || desktop_missing "python3-pyatspi"
  if [ -z "${VELUMAR_DESKTOP_SESSION:-}" ]; then
    export VELUMAR_DESKTOP_SESSION=1
    exec dbus-run-session -- bash "$@"
  fi
}

desktop_start() {
  unset WAYLAND_DISPLAY
  local fifo number=""
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # Xvfb picks a free display number itself and writes it to fd 3.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$fifo" 2> /dev/null &
  DESKTOP_XVFB=$!
  read -r -t 20 number < "$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    echo "desktop test: no display could be started"
    exit 1
  fi
  export DISPLAY=":$number" GDK_BACKEND=x11
  # Xvfb has no GPU: GTK draws with cairo. Mesa's software GL would be loaded
  # and unloaded at exit, leaving allocations the leak checker cannot name.
  export GDK_DEBUG=gl-disable
  # GTK's process-lifetime caches are not leaks of the program.
  export LSAN_OPTIONS="suppressions=$SOURCE/tests/support/desktop_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
}

desktop_stop() {
  [ -n "${DESKTOP_XVFB:-}" ] && kill "$DESKTOP_XVFB" 2> /dev/null && wait "$DESKTOP_XVFB" 2> /dev/null
  DESKTOP_XVFB=
}

# desktop_window TITLE: the id of the visible window titled TITLE, waiting up
# to 15 s for it; empty when none came.
desktop_window() {
  local id tries
  for tries in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | tail -1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# desktop_gone ID: waits up to 10 s for the window to close.
desktop_gone() {
  local tries
  for tries in $(seq 100); do
    xdotool getwindowname "$1" > /dev/null 2>&1 || return 0
    xdotool search --onlyvisible --name "." 2> /dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}

# desktop_a11y ARGS...: the accessibility tree reader (tests/support/a11y.py).
desktop_a11y() {
  timeout 20 /usr/bin/python3 "$SOURCE/tests/support/a11y.py" "$@"
}
