#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer + UBSan) in
# build/fuzz and runs each for the given number of seconds, one after the
# other:
#   scripts/fuzz.sh [seconds [harness...]]   (default 600 s per harness, all)
# fuzz_obj loads and validates OBJ files, fuzz_exr inspects and loads EXR
# files, fuzz_image inspects and loads PNG, TIFF, TGA, JPEG, BMP and HDR
# files (an input's first byte picks the format), fuzz_obj_pieces parses OBJ
# text whole and in pieces and aborts when the two differ, fuzz_obj_reader
# reads OBJ text with our own reader and through the library and aborts when
# the two differ, fuzz_gltf reads glTF and GLB files, fuzz_gltf_asset reads a
# glTF or GLB target and writes it back as an asset (the glTF seeds and
# regressions), fuzz_assimp PLY and FBX files (an input's first byte picks
# the form), and manifest (a Python script, tests/fuzz/fuzz_manifest.py,
# needing no build) mutates texshift-batch manifests and checks that parsing
# them gives jobs or one error line; the harnesses are obj, exr, image,
# obj_pieces, obj_reader, gltf, gltf_asset, assimp and manifest. Each
# libFuzzer one starts from the seeds written by
# texshift-fuzz-seeds for its format, the corpus it grew in earlier runs
# (build/fuzz/corpus/<harness>) and the kept regression inputs
# (tests/fuzz/regressions/<format>). Inputs that crash, leak, hit undefined
# behaviour, differ, time out or exceed the memory limit are saved under
# build/fuzz/findings/<harness>/ (the manifest harness's findings too); the
# script then exits with 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [seconds [obj|exr|image|obj_pieces|obj_reader|gltf|gltf_asset|assimp|manifest ...]]" >&2; exit 2 ;;
esac
shift $(( $# > 0 ? 1 : 0 ))
formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=(obj exr image obj_pieces obj_reader gltf gltf_asset assimp manifest)
native=0
for format in "${formats[@]}"; do
  case "$format" in
    obj|exr|image|obj_pieces|obj_reader|gltf|gltf_asset|assimp) native=1 ;;
    manifest) ;;
    *) echo "usage: scripts/fuzz.sh [seconds [obj|exr|image|obj_pieces|obj_reader|gltf|gltf_asset|assimp|manifest ...]]" >&2; exit 2 ;;
  esac
done

out=build/fuzz
if [ "$native" -eq 1 ]; then
  TEXSHIFT_FUZZ=1 scripts/setup.sh
  CC=clang CXX=clang++ cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEXSHIFT_FUZZ=ON \
    -DTEXSHIFT_TESTS=OFF -DTEXSHIFT_BENCH=OFF >/dev/null
  cmake --build "$out" -j "$(nproc)" --target fuzz_obj fuzz_exr fuzz_image fuzz_obj_pieces fuzz_obj_reader fuzz_gltf fuzz_gltf_asset fuzz_assimp \
    texshift-fuzz-seeds >/dev/null
  rm -rf "$out/seeds"
  "$out/tests/fuzz/texshift-fuzz-seeds" "$out/seeds"
fi

status=0
for harness in "${formats[@]}"; do
  if [ "$harness" = manifest ]; then
    # The manifest parser of texshift-batch, in Python: its own mutations, no corpus kept.
    findings=$out/findings/manifest
    log=$out/fuzz_manifest.log
    mkdir -p "$findings"
    rc=0
    /usr/bin/python3 tests/fuzz/fuzz_manifest.py "$seconds" --findings "$findings" >"$log" 2>&1 || rc=$?
    echo "$(tail -n 1 "$log") (exit status $rc; log $log)"
    if [ "$rc" -ne 0 ]; then
      status=1
      grep '^fuzz_manifest: finding' "$log" | head -n 5 || true
    fi
    continue
  fi
  format=${harness%%_*}
  corpus=$out/corpus/$harness
  findings=$out/findings/$harness
  regressions=tests/fuzz/regressions/$format
  log=$out/fuzz_$harness.log
  mkdir -p "$corpus" "$findings" "$regressions"
  before=$(find "$findings" -type f | wc -l)
  start=$(date +%s)
  # -timeout: no input of at most 64 KiB may take this long; -rss_limit_mb
  # also caps single allocations (libFuzzer's malloc limit defaults to it).
  # One OpenMP thread: the loaders' parallel loops need no more to be
  # covered, and idle worker threads would only compete for the cores.
  rc=0
  OMP_NUM_THREADS=1 "$out/tests/fuzz/fuzz_$harness" "$corpus" "$out/seeds/$format" "$regressions" \
    -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=10 \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1 || rc=$?
  elapsed=$(( $(date +%s) - start ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  units=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$log" | tail -n 1 | sed 's/corp: //')
  after=$(find "$findings" -type f | wc -l)
  echo "fuzz_$harness: ${runs:-?} executions in ${elapsed} s, corpus ${units:-?} (inputs/bytes;" \
    "$(find "$corpus" -type f | wc -l) files kept), $((after - before)) new findings" \
    "(exit status $rc; log $log)"
  if [ "$rc" -ne 0 ] || [ "$after" -gt "$before" ]; then
    status=1
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -n 5 || true
    find "$findings" -type f -newermt "@$start" -printf '  saved %p\n' | head -n 5 || true
  fi
done
exit $status
