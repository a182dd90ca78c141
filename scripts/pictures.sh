#!/usr/bin/env bash
# Makes the README's pictures into docs/images/ from the example generator
# and the tool itself (PNG, a few hundred KB at most). Running it again gives
# the same files: the sampling runs are seeded, the per-texel method has no
# randomness, and nothing depends on the thread count.
#   layout.png   the input D in the source layout and the output in the
#                target layout, each with its UV edges drawn over it
#   methods.png  one crop of the output at a chart edge: sampling method,
#                per-texel method, ground truth, and under each method its
#                difference from the truth, 100 times brighter
#   padding.png  one crop at a chart border: no padding, then --padding 8
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh release >/dev/null
bin=build/release
work=build/pictures
out=docs/images
rm -rf "$work" && mkdir -p "$work/coarse" "$work/fine" "$out"

# A coarse case, so the UV edges stay readable at README size.
c=$work/coarse
$bin/texshift-example "$c" --pair retri --faces 1500 --size 512 >/dev/null
$bin/texshift --seed 1 --no-progress --method sample "$c/source.obj" "$c/target.obj" \
  --map "$c/D.exr" "$c/Do.exr" >/dev/null
$bin/texshift-pictures layout "$out/layout.png" 280 "$c/D.exr" "$c/source.obj" \
  "$c/Do.exr" "$c/target.obj" >/dev/null

# A finer case for the crops: the differences of the methods show texel by texel.
f=$work/fine
$bin/texshift-example "$f" --pair retri --faces 20000 --size 1024 --truth >/dev/null
$bin/texshift --seed 1 --no-progress --method sample "$f/source.obj" "$f/target.obj" \
  --map "$f/D.exr" "$f/sample.exr" >/dev/null
$bin/texshift --no-progress --method texel "$f/source.obj" "$f/target.obj" \
  --map "$f/D.exr" "$f/texel.exr" >/dev/null
$bin/texshift --no-progress --method texel --padding 8 "$f/source.obj" "$f/target.obj" \
  --map "$f/D.exr" "$f/texel_padded.exr" >/dev/null
$bin/texshift-pictures errors "$out/methods.png" 0.445 0.62 0.06 240 100 \
  "$f/truth_D.exr" "$f/sample.exr" "$f/texel.exr"
$bin/texshift-pictures crop "$out/padding.png" 0.455 0.455 0.09 240 \
  "$f/texel.exr" "$f/texel_padded.exr"
ls -l "$out"
