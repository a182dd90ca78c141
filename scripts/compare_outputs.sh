#!/usr/bin/env bash
# Runs a fixed set of seeded runs with two builds of the tool and compares
# their outputs byte for byte and their step logs line for line: for changes
# that must not change any result. The extended form's closing lines of
# figures ("Report <file>: ...") are set aside from both logs first: a build
# that adds or changes them still compares equal on every other line.
#   scripts/compare_outputs.sh OLD_DIR NEW_DIR
# Each DIR holds a texshift binary (and its image module beside it);
# NEW_DIR's texshift-example generates the cases.
set -euo pipefail
old=$(cd "$1" && pwd); new=$(cd "$2" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
"$new/texshift-example" "$work/c" --pair retri --faces 6000 --size 128 >/dev/null
"$new/texshift-example" "$work/t" --pair retri --faces 6000 --size 128 --tiled both --tiles 4 >/dev/null
c=$work/c t=$work/t
runs=(
  "classic|$c/source.obj $c/target.obj $c/D.exr $c/S.exr $c/R.exr @/Do.exr @/So.exr @/Ro.exr"
  "classic-options|--seed 5 $c/source.obj $c/target.obj $c/D.exr $c/S.exr $c/R.exr @/Do.exr @/So.exr @/Ro.exr"
  "maps-png-tif|--method sample --seed 7 --coverage @/mask.png $c/source.obj $c/target.obj --map $c/D.exr @/D.png --map $c/S.exr @/S.tif --map $c/R.exr @/R.exr"
  "texel-size-pad|--method texel --size 200x100 --padding 3 $c/source.obj $c/target.obj --map $c/D.exr @/D.exr --map $c/S.exr @/S.tif"
  "maxdist|--method sample --seed 2 --max-distance 5% $c/source.obj $c/target.obj --map $c/D.exr @/D.exr"
  "maxdist-texel|--method texel --max-distance 0.05 $c/source.obj $c/target.obj --map $c/D.exr @/D.exr"
  "tiles-sample|--method sample --seed 3 --coverage @/m.<UDIM>.png $t/source.obj $t/target.obj --map $t/D.<UDIM>.exr @/D.<UDIM>.exr --map $t/S.<UDIM>.exr @/S.exr"
  "tiles-texel|--method texel --padding 2 $t/source.obj $t/target.obj --map $t/D.<UDIM>.exr @/D.<UDIM>.png --map $t/S.<UDIM>.exr @/S.<UDIM>.exr"
  "wrap-sample|--method sample --seed 4 --wrap $c/source.obj $c/target.obj --map $c/D.exr @/D.exr"
  "wrap-texel|--method texel --wrap $c/source.obj $c/target.obj --map $c/D.exr @/D.exr"
  "groups-sample|TEXSHIFT_MEMORY_LIMIT=60000000 --method sample --seed 9 --coverage @/m.exr $c/source.obj $c/target.obj --map $c/D.exr @/D.exr --map $c/S.exr @/S.png --map $c/R.exr @/R.exr"
  "groups-classic|TEXSHIFT_MEMORY_LIMIT=60000000 $c/source.obj $c/target.obj $c/D.exr $c/S.exr $c/R.exr @/Do.exr @/So.exr @/Ro.exr"
)
fail=0
for run in "${runs[@]}"; do
  name=${run%%|*}; args=${run#*|}
  envs=()
  case "$args" in TEXSHIFT_MEMORY_LIMIT=*) envs=("${args%% *}"); args=${args#* } ;; esac
  for side in old new; do
    dir=$work/$name-$side; mkdir -p "$dir"
    bin=$old; [ "$side" = new ] && bin=$new
    # shellcheck disable=SC2086
    (cd "$dir" && env "${envs[@]}" "$bin/texshift" ${args//@/$dir} >"$work/$name-$side.log" 2>"$work/$name-$side.err") || echo "$name: $side exited $?" >&2
    sed -i -e "s|$dir|OUT|g" -e '/^Report /d' "$work/$name-$side.log"
  done
  # The sampling method without a seed draws its own; only seeded runs compare.
  if [ "$name" = classic ] || [ "$name" = groups-classic ]; then
    cmp -s "$work/$name-old.log" "$work/$name-new.log" || { echo "$name: logs differ"; fail=1; }
    continue
  fi
  cmp -s "$work/$name-old.log" "$work/$name-new.log" || { echo "$name: logs differ"; diff "$work/$name-old.log" "$work/$name-new.log" | head -5; fail=1; }
  if diff -r "$work/$name-old" "$work/$name-new" >/dev/null; then
    echo "$name: same ($(ls "$work/$name-new" | wc -l) files)"
  else
    echo "$name: OUTPUTS DIFFER"; fail=1
  fi
done
exit $fail
