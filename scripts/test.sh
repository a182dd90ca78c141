#!/usr/bin/env bash
# Sets up, builds and runs every test: the optimised build, then the same
# suite built with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
for flavour in release asan; do
  echo "== $flavour build"
  scripts/build.sh "$flavour" >/dev/null
  (cd "build/$flavour" && ctest -j "$(nproc)" --output-on-failure)
done
