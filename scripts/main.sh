#!/usr/bin/env bash
# The main job: install, build, and run the page host on the bundled example page.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-packages.sh"
bash "$root/scripts/build.sh" "$root/build" -DVELUMAR_TESTS=OFF -DVELUMAR_BENCH=OFF
cd "$root/examples"
exec "$root/build/host/velumar-host" example.html
