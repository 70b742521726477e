#!/usr/bin/env bash
# example_picture.sh [BUILD_DIR]: runs the example page on a built tree and
# keeps the rendered page as docs/example.png, the picture the README shows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bash "$root/scripts/run_example.sh" "$build" "$out"
cp "$out/example-page.png" "$root/docs/example.png"
echo "wrote $root/docs/example.png"
