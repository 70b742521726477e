#!/usr/bin/env bash
# Installs, builds and runs every test: a normal build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short libFuzzer run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-packages.sh"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs=$(nproc)

echo "== build (release with debug info)"
bash "$root/scripts/build.sh" "$root/build" -DVELUMAR_WERROR=$werror
echo "== tests"
(cd "$root/build" && ctest --output-on-failure --parallel "$jobs" --timeout 300)

echo "== build (address and undefined-behaviour sanitizers)"
BUILD_TYPE=Debug bash "$root/scripts/build.sh" "$root/build-asan" -DVELUMAR_WERROR=$werror \
  -DVELUMAR_SANITIZE=ON -DVELUMAR_BENCH=OFF
echo "== tests under sanitizers"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure --parallel "$jobs" --timeout 600)

echo "== fuzz targets (short runs)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELUMAR_FUZZ=ON -DVELUMAR_TESTS=OFF -DVELUMAR_BENCH=OFF >/dev/null
fuzz_targets=$(ninja -C "$root/build-fuzz" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\):.*/\1/p' | sort -u)
if [ -n "$fuzz_targets" ]; then
  # shellcheck disable=SC2086
  cmake --build "$root/build-fuzz" --parallel "$jobs" --target $fuzz_targets
fi
bash "$root/scripts/fuzz.sh" "$root/build-fuzz" "${FUZZ_SECONDS:-15}"
echo "== all tests passed"
