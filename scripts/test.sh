#!/usr/bin/env bash
# Sets up, builds and runs every test: the optimised build, then the same
# suite built with AddressSanitizer and UBSan, then a short smoke run of the
# fuzz harnesses (20 seconds each), which fails if a harness finds anything.
set -euo pipefail
cd "$(dirname "$0")/.."
TEXSHIFT_FUZZ=1 scripts/setup.sh
echo "== layers"
scripts/check_layers.sh
for flavour in release asan; do
  echo "== $flavour build"
  scripts/build.sh "$flavour" >/dev/null
  (cd "build/$flavour" && ctest -j "$(nproc)" --output-on-failure)
done
echo "== fuzz smoke run"
scripts/fuzz.sh 20
echo "== Debian package"
scripts/package.sh >build/package.txt
head -n 1 build/package.txt
