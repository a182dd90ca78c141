#!/usr/bin/env bash
# Sets up, builds and runs every test: the optimised build, then the same
# suite built with AddressSanitizer and UBSan, then a short smoke run of the
# fuzz harnesses (20 seconds each), which fails if a harness finds anything.
# The Python tests run on the optimised build's module, with the system's
# python3. The last line gives the time of every stage (and, if one fails,
# which one).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
stage_name="" stage_start=$start times=""
stage() {
  local now
  now=$(date +%s)
  [ -z "$stage_name" ] || times="$times, $stage_name $((now - stage_start)) s"
  stage_name=$1 stage_start=$now
  [ -z "$stage_name" ] || echo "== $stage_name"
}
# A failing stage ends the script (set -e): say which, with the times so far.
trap 'status=$?; if [ "$status" -ne 0 ] && [ -n "$stage_name" ]; then
  stage_failed=$stage_name; stage ""
  echo "== $stage_failed failed (status $status) after $(( $(date +%s) - start )) s: ${times#, }"
fi' EXIT
stage setup
TEXSHIFT_FUZZ=1 scripts/setup.sh
stage layers
scripts/check_layers.sh
for flavour in release asan; do
  stage "$flavour build"
  scripts/build.sh "$flavour" >/dev/null
  stage "$flavour tests"
  (cd "build/$flavour" && ctest -j "$(nproc)" --output-on-failure)
done
stage "python module and texshift-batch"
PYTHONPATH=build/release/python TEXSHIFT_BUILD=build/release /usr/bin/python3 -m pytest -q python/tests
stage "fuzz smoke run"
scripts/fuzz.sh 20
stage "Debian package"
scripts/package.sh >build/package.txt
head -n 1 build/package.txt
stage ""
echo "== all passed in $(( $(date +%s) - start )) s: ${times#, }"
