#!/usr/bin/env bash
# Installs every Debian package listed in scripts/packages.txt (run as root).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t pkgs < <(grep -v -E '^\s*(#|$)' "$here/packages.txt")
missing=()
for p in "${pkgs[@]}"; do
  # A Node.js from elsewhere (NodeSource's nodejs carries its own npm and
  # conflicts with Debian's npm package) counts as present.
  if [ "$p" = npm ] && command -v npm > /dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The npm packages of the browser tests, exactly as their lock file gives
# them (no install scripts: puppeteer-core downloads no browser).
(cd "$here/../tests/browser" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
