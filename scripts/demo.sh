#!/usr/bin/env bash
# Sets up, builds, generates a small example (a bumpy torus in two UV layouts
# with three textures) and carries its textures into the second layout.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release >/dev/null
ex=build/example
rm -rf "$ex" && mkdir -p "$ex"
build/release/texshift-example "$ex" --pair retri --faces 20000 --size 512 >/dev/null
build/release/texshift "$ex/source.obj" "$ex/target.obj" "$ex/D.exr" "$ex/S.exr" "$ex/R.exr" \
  "$ex/Do.exr" "$ex/So.exr" "$ex/Ro.exr"
echo "example written to $ex: Do.exr, So.exr, Ro.exr are D, S, R in the layout of target.obj"
