#!/usr/bin/env bash
# Sets up, builds and runs every test: the optimised build, then the same
# suite built with AddressSanitizer and UBSan, then a short smoke run of the
# fuzz harnesses (20 seconds each), which fails if a harness finds anything.
# The Python tests run on the optimised build's module, with the system's
# python3.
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
echo "== python module and texshift-batch"
PYTHONPATH=build/release/python TEXSHIFT_BUILD=build/release /usr/bin/python3 -m pytest -q python/tests
echo "== fuzz smoke run"
scripts/fuzz.sh 20
echo "== Debian package"
scripts/package.sh >build/package.txt
head -n 1 build/package.txt
