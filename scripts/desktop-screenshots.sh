#!/bin/bash
# desktop-screenshots.sh BUILD: runs the desktop tests that photograph the
# windows (the password dialog; the seal-pick dialog, the seal's menu and a
# message box) under their own Xvfb and writes the PNG files into docs/,
# where docs/desktop.md shows them.
set -eu
if [ $# -ne 1 ] || [ "$1" = "--help" ]; then
  echo "usage: desktop-screenshots.sh BUILD   (BUILD: a build folder with velumar-host)" >&2
  [ $# -eq 1 ] && exit 0
  exit 2
fi
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$build/host/velumar-host" ] || { echo "desktop-screenshots.sh: $build/host/velumar-host: not built" >&2; exit 2; }
export VELUMAR_SCREENSHOTS=$source/docs
for test in desktop_signing desktop_seal; do
  bash "$source/tests/cli/$test.sh" "$build" "$source" > /dev/null 2>&1 ||
    { echo "desktop-screenshots.sh: tests/cli/$test.sh failed" >&2; exit 1; }
done
ls -1 "$VELUMAR_SCREENSHOTS"/desktop-*.png
