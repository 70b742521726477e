#!/usr/bin/env bash
# Installs, builds and runs every test: a release build with GCC, then a clang
# build under AddressSanitizer and UndefinedBehaviorSanitizer in which the
# tests run again and the fuzz targets are real libFuzzer binaries, run briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-packages.sh"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs=$(nproc)
start=$SECONDS
stamp() { echo "== $1 ($((SECONDS - start)) s)"; }

stamp "build (GCC, release with debug info)"
bash "$root/scripts/build.sh" "$root/build" -DVELUMAR_WERROR=$werror
stamp "tests"
(cd "$root/build" && ctest --output-on-failure --parallel "$jobs" --timeout 300)

stamp "build (clang, address and undefined-behaviour sanitizers, libFuzzer)"
CC=clang CXX=clang++ BUILD_TYPE=Debug bash "$root/scripts/build.sh" "$root/build-asan" \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DVELUMAR_SANITIZE=ON -DVELUMAR_FUZZ=ON -DVELUMAR_BENCH=OFF
stamp "tests under sanitizers"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure --parallel "$jobs" --timeout 600)

stamp "fuzz targets (short runs)"
bash "$root/scripts/fuzz.sh" "$root/build-asan" "${FUZZ_SECONDS:-10}"
stamp "all tests passed"
