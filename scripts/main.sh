#!/usr/bin/env bash
# The main job: install, build, and run the example page (examples/): it shows
# the sample seals from its store data, prints what VerifyDoc and VerifySeal
# report, exports the stamp to PNG and writes a snapshot that headless
# Chromium renders; the paths of both pictures are printed last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-packages.sh"
bash "$root/scripts/build.sh" "$root/build" -DVELUMAR_TESTS=OFF -DVELUMAR_BENCH=OFF
exec bash "$root/scripts/run_example.sh" "$root/build" "$root/build/example"
