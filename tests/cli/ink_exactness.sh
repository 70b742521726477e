#!/bin/bash
# velumar-ink renders seeded inks exactly as the reference rasteriser of
# tests/reference (written from the drawing rules alone) does, pixel for
# pixel, and a second process gives the same bytes.
set -u
BUILD=$1
SOURCE=$2
. "$SOURCE/tests/support/test_env.sh"
test_env_init
python3 "$SOURCE/tests/reference/ink_exactness.py" "$BUILD" "$WORK"
