#!/usr/bin/env bash
# Measures texshift on generated example cases and prints the figures as a
# Markdown document (machine, commit, tables) on standard output; progress
# goes to standard error.
#
#   scripts/bench.sh [--quick] [--big] [--huge] [--stacks] [--threads] [--per-texture] [--repeat N]
#                    [--method sample|texel|both]
#   scripts/bench.sh --udim [--repeat N] [--method sample|texel|both]
#   scripts/bench.sh --far [--repeat N] [--method sample|texel|both]
#   scripts/bench.sh --formats [--repeat N]
#   scripts/bench.sh --exr [--repeat N]
#
# Cases (written once by texshift-example into build/bench-cases/ and reused):
#   same-50k, retri-50k, same-500k, retri-500k: a same-geometry pair (one
#   surface, two UV layouts) and a different-triangulation pair at about 50k
#   and 500k target faces, each with three 2048 x 2048 textures; same-500k-vn
#   and retri-500k-vn, the 500k pairs as a modelling tool writes them (OBJ
#   files with normals) with 32-bit float uncompressed input textures.
#   --big      adds same-2M (about 2 million target faces, 2048 x 2048) and
#              same-1M-big (1 million, textures 4096², 4096² and 2048²).
#   --huge     adds retri-1M-8k (1 million target faces, three 8192 x 8192
#              textures: about 7 GiB of memory).
#   --stacks   adds crowded sources against a 20k-face target (512 x 512):
#              stack-N, one triangle N times over with every corner moved by
#              up to 1e-4 (N = 1, 10, 100, 1000, 5000: the cost's growth with
#              the depth of a stack of distinct layers); copies-5000, the
#              triangle 5000 times exactly; copies-50, the ordinary 16k-face
#              source 50 times over in one file.
#   --quick    only the 50k cases, with 1024 x 1024 textures: a fast check.
#   --threads  adds a table of 1- and 2-thread runs (OMP_NUM_THREADS) of the
#              500k cases (the 50k cases with --quick) with the speed-ups.
#   --per-texture  takes the whole-list route instead of the tool's: every
#              sample matched first (BuildCorrespondences), then the textures
#              splatted one at a time (Texture::fill_in_texels), each timed.
#   --repeat N runs everything N times and reports the median of each figure.
#   --udim     measures only the tile-set case instead (with --method, one
#              row per method): udim-500k, about 500k
#              target faces with source and target each laid out over 10 UV
#              tiles (texshift-example --tiled both --tiles 10), three maps of
#              10 tiles of 1024 x 1024 each, carried tile set to tile set by
#              the tool (--seed 1), under /usr/bin/time; the table sets the
#              peak beside its bound: decoded input tiles (3 maps x 10 tiles x
#              texels x 3 floats) + one output tile's working planes (3 maps x
#              texels x 4 floats, and the 8-byte half RGBA buffer of the one
#              being encoded) + the run without textures (a 1 x 1 map carried
#              instead: meshes, tree, sample lists).
#   --far      measures only the distance limit instead (with --method, one
#              row per method): far-50k, the retri-50k case's target (UVs in
#              the left half) beside a copy of itself moved 100 units along x
#              (UVs in the right half), so that half of the target lies far
#              from the source, carried by the tool
#              (--seed 1) without and with --max-distance 5% (about 0.2 here,
#              beyond every distance of the near half), beside the near half
#              alone: with the limit, the far half should cost almost nothing.
#   --formats  measures only mesh loading instead: the same-500k target as
#              OBJ, GLB, binary PLY and FBX (text: the only FBX form Assimp
#              both writes and reads back), one texture coordinate per vertex,
#              each loaded and validated by build/release/texshift_mesh_load
#              as the --map form reads it (wall time, peak resident memory).
#   --exr      measures only EXR channel layouts instead: the retri-50k pair
#              with one 4096 x 4096 map carried by the per-texel method, as
#              half RGB, as one float Y channel, as two layers of three
#              channels (half diffuse, float specular), and the float Y map
#              again with --mipmap; wall, CPU and peak memory of the tool.
#   --method   which transfer to measure: the sampling method, the per-texel
#              method, or both (the default), each case one row per method.
#
# Every case carries the example generator's ground truth, and each row gives
# the mean absolute error of the three results against it beside the times.
#
# Each run of a case measures two things:
#   - build/release/texshift_bench, which does the tool's steps through the
#     library, one phase after another, with a clock around each (phase
#     times, samples/s, memory after loading the meshes, peak memory);
#   - the tool itself as a process, build/release/texshift, under
#     /usr/bin/time (wall, CPU = user + system, peak resident memory); it
#     may overlap phases, so its wall time can be below the bench's sum.
# Memory budget = the meshes (the bench program's resident memory right after
# loading both of them) + the tool's own estimate of everything the run
# allocates after that (the figure its memory admission compares with what
# the machine can give).
# The raw key=value lines of the last run are kept in build/bench-cases/last-run.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/bench.sh [--quick] [--big] [--huge] [--stacks] [--threads] [--per-texture] [--repeat N] [--method sample|texel|both]" >&2
  echo "       scripts/bench.sh --udim [--repeat N] [--method sample|texel|both]" >&2
  echo "       scripts/bench.sh --far [--repeat N] [--method sample|texel|both]" >&2
  echo "       scripts/bench.sh --formats [--repeat N]" >&2
  echo "       scripts/bench.sh --exr [--repeat N]" >&2
  exit 2
}

quick=0 big=0 huge=0 stacks=0 threads=0 perTexture=0 repeat=1 method=both udim=0 far=0 formats=0 exr=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --big) big=1 ;;
    --stacks) stacks=1 ;;
    --huge) huge=1 ;;
    --threads) threads=1 ;;
    --per-texture) perTexture=1 ;;
    --udim) udim=1 ;;
    --far) far=1 ;;
    --formats) formats=1 ;;
    --exr) exr=1 ;;
    --repeat)
      [ $# -ge 2 ] || usage
      repeat=$2
      shift
      [[ "$repeat" =~ ^[1-9][0-9]*$ ]] || usage
      ;;
    --method)
      [ $# -ge 2 ] || usage
      method=$2
      shift
      case "$method" in sample | texel | both) ;; *) usage ;; esac
      ;;
    *) usage ;;
  esac
  shift
done

die() {
  echo "bench: error: $*" >&2
  exit 1
}
note() { echo "bench: $*" >&2; }

case "$method" in
  both) methods=(sample texel) ;;
  *) methods=("$method") ;;
esac
if [ "$perTexture" = 1 ] && [ "$method" != sample ]; then
  die "--per-texture is a route of the sampling method: use it with --method sample"
fi

# name pair faces size [generator options, comma-separated]
cases=()
if [ "$quick" = 1 ]; then
  cases+=("same-50k same 50000 1024" "retri-50k retri 50000 1024")
  scaling=(same-50k retri-50k)
else
  cases+=("same-50k same 50000 2048" "retri-50k retri 50000 2048"
          "same-500k same 500000 2048" "retri-500k retri 500000 2048"
          "same-500k-vn same 500000 2048 --normals,--float"
          "retri-500k-vn retri 500000 2048 --normals,--float")
  scaling=(same-500k retri-500k)
fi
if [ "$big" = 1 ]; then
  cases+=("same-2M same 2000000 2048" "same-1M-big same 1000000 2048 --sizes,4096,4096,2048")
fi
if [ "$huge" = 1 ]; then
  cases+=("retri-1M-8k retri 1000000 8192")
fi
if [ "$stacks" = 1 ]; then
  for n in 1 10 100 1000 5000; do
    cases+=("stack-$n same 20000 512 --stack,$n,--jitter,1e-4")
  done
  cases+=("copies-5000 same 20000 512 --stack,5000" "copies-50 same 16000 512 --copies,50")
fi

# Other work on the machine takes cores from the runs: the figures are only
# comparable between runs started on an idle machine.
load=$(cut -d' ' -f1-3 /proc/loadavg)
note "load average at start: $load"

scripts/setup.sh
note "building build/release"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target texshift texshift-example texshift_bench texshift_mesh_load >/dev/null ||
  die "release build failed"
bin=build/release
root=build/bench-cases
mkdir -p "$root"
raw=$root/last-run.txt
: >"$raw"

# Directory of case "pair faces size [options]", generated on first use with
# its ground truth. A case is complete once its stamp file exists, so an
# interrupted generation is redone.
case_dir() {
  local pair=$1 faces=$2 size=$3 options=${4:-}
  local dir=$root/$pair-$faces-$size
  local extra=()
  if [ -n "$options" ]; then
    # "--sizes,4096,4096,2048" is one option and its value; "--normals,--float" two options.
    dir+=$(echo "$options" | tr -d '-' | tr ',' '-' | sed 's/^/-/')
    if [[ "$options" == --sizes,* ]]; then
      extra=(--sizes "${options#--sizes,}")
    else
      IFS=, read -r -a extra <<<"$options"
    fi
  fi
  if [ ! -e "$dir/complete-with-truth" ]; then
    note "generating $dir"
    rm -rf "$dir"
    "$bin/texshift-example" "$dir" --pair "$pair" --faces "$faces" --size "$size" "${extra[@]}" --truth >/dev/null ||
      die "texshift-example failed for $dir"
    touch "$dir/complete-with-truth"
  fi
  echo "$dir"
}

# Reads lines of key=value pairs and prints one line with, for every key of
# the first line, the median of its values (for a word, the first line's).
median() {
  awk '
    {
      for (i = 1; i <= NF; ++i) {
        split($i, kv, "=")
        if (NR == 1) keys[++nk] = kv[1]
        vals[kv[1], NR] = kv[2]
      }
    }
    END {
      for (k = 1; k <= nk; ++k) {
        key = keys[k]
        if (vals[key, 1] !~ /^[-+0-9.eE]+$/) {  # a word (the method): taken from the first line
          printf "%s%s=%s", (k > 1 ? " " : ""), key, vals[key, 1]
          continue
        }
        for (i = 1; i <= NR; ++i) v[i] = vals[key, i] + 0
        for (i = 2; i <= NR; ++i) {
          x = v[i]
          for (j = i - 1; j >= 1 && v[j] > x; --j) v[j + 1] = v[j]
          v[j + 1] = x
        }
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%s%s=%.10g", (k > 1 ? " " : ""), key, m
      }
      printf "\n"
    }'
}

# One run of the bench program on case directory $1 with $2 as OMP_NUM_THREADS
# ("" leaves the runtime default) and method $3; prints its figures line.
run_bench() {
  local dir=$1 nthreads=$2 m=$3 line
  local files=(--method "$m" --truth "$dir")
  if [ "$perTexture" = 1 ]; then files+=(--per-texture); fi
  files+=("$dir/source.obj" "$dir/target.obj" "$dir/D.exr" "$dir/S.exr" "$dir/R.exr"
               "$dir/out/Do.exr" "$dir/out/So.exr" "$dir/out/Ro.exr")
  mkdir -p "$dir/out"
  if [ -n "$nthreads" ]; then
    line=$(OMP_NUM_THREADS=$nthreads "$bin/texshift_bench" "${files[@]}") ||
      die "texshift_bench failed on $dir"
  else
    line=$("$bin/texshift_bench" "${files[@]}") || die "texshift_bench failed on $dir"
  fi
  echo "$line"
}

# Whether the tool takes --method (the extended command line).
toolMethods=0
if "$bin/texshift" --help 2>/dev/null | grep -q -- --method; then toolMethods=1; fi

# One run of the tool as a process on case directory $1 with method $2;
# prints tool_wall=, tool_cpu= (seconds) and tool_rss_kib= (nothing for the
# per-texel method when the tool has no --method).
run_tool() {
  local dir=$1 m=$2 status=0
  local timing=$dir/out/time.txt
  local options=()
  if [ "$toolMethods" = 1 ]; then
    options=(--method "$m")
  elif [ "$m" != sample ]; then
    return 0
  fi
  mkdir -p "$dir/out"
  /usr/bin/time -f "%e %U %S %M" -o "$timing" \
    "$bin/texshift" "${options[@]}" "$dir/source.obj" "$dir/target.obj" "$dir/D.exr" "$dir/S.exr" "$dir/R.exr" \
    "$dir/out/Do.exr" "$dir/out/So.exr" "$dir/out/Ro.exr" >/dev/null || status=$?
  [ "$status" = 0 ] || die "texshift exited with status $status on $dir"
  for f in Do So Ro; do
    [ -s "$dir/out/$f.exr" ] || die "texshift wrote no $dir/out/$f.exr"
  done
  awk 'END { printf "tool_wall=%s tool_cpu=%.2f tool_rss_kib=%s\n", $1, $2 + $3, $4 }' "$timing"
}

commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if ! git diff --quiet HEAD -- src CMakeLists.txt bench 2>/dev/null; then
  commit="$commit with uncommitted changes"
fi
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
mem=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
omp=${OMP_NUM_THREADS:-default}

# The tile-set case: generated once, then measured as a whole process.
if [ "$udim" = 1 ]; then
  dir=$root/udim-500k-1024
  if [ ! -e "$dir/complete" ]; then
    note "generating $dir"
    rm -rf "$dir"
    "$bin/texshift-example" "$dir" --pair retri --faces 500000 --size 1024 --tiled both --tiles 10 >/dev/null ||
      die "texshift-example failed for $dir"
    touch "$dir/complete"
  fi
  mkdir -p "$dir/out"
  # time_tool NAME ARGS...: runs the tool under /usr/bin/time, prints
  # NAME_wall=, NAME_cpu= and NAME_rss_kib=.
  time_tool() {
    local name=$1 status=0
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$dir/out/time.txt" "$bin/texshift" --no-progress "$@" >/dev/null ||
      status=$?
    [ "$status" = 0 ] || die "texshift exited with status $status on $dir"
    awk -v n="$name" 'END { printf "%s_wall=%s %s_cpu=%.2f %s_rss_kib=%s\n", n, $1, n, $2 + $3, n, $4 }' \
      "$dir/out/time.txt"
  }
  maps=()
  for m in D S R; do maps+=(--map "$dir/$m.<UDIM>.exr" "$dir/out/$m.<UDIM>.exr"); done
  # A 1 x 1 map, to measure the run without textures: meshes, tree, lists.
  "$bin/texshift" --no-progress --method sample --seed 1 --size 1x1 "$dir/source.obj" "$dir/target.obj" \
    --map "$dir/D.<UDIM>.exr" "$dir/out/tiny.exr" >/dev/null || die "texshift failed on $dir"
  case "$method" in
    both) methods=(sample texel) ;;
    *) methods=("$method") ;;
  esac
  declare -A udimLines
  for m in "${methods[@]}"; do
    lines=""
    for ((r = 1; r <= repeat; ++r)); do
      note "udim-500k: $m: tool run $r/$repeat"
      line="$(time_tool tiles --method "$m" --seed 1 "$dir/source.obj" "$dir/target.obj" "${maps[@]}")"
      line+=" $(time_tool bare --method "$m" --seed 1 "$dir/source.obj" "$dir/target.obj" \
        --map "$dir/out/tiny.exr" "$dir/out/tiny_out.exr")"
      echo "case=udim-500k method=$m $line" >>"$raw"
      lines+="$line"$'\n'
    done
    # The admission's own estimate: what the run holds when it decides (the
    # peak of a run refused right there) plus the bytes it says it needs.
    refused=$(TEXSHIFT_MEMORY_LIMIT=1 /usr/bin/time -f "%M" "$bin/texshift" --no-progress --method "$m" --seed 1 \
      "$dir/source.obj" "$dir/target.obj" "${maps[@]}" 2>&1 >/dev/null || true)
    needs=$(printf '%s\n' "$refused" | sed -n 's/.*: needs \([0-9.]*\) MiB,.*/\1/p')
    held=$(printf '%s\n' "$refused" | tail -n 1)
    [ -n "$needs" ] || die "no estimate from a refused run: $refused"
    lines=$(printf '%s' "$lines" | sed "s/\$/ estimate_mib=$(awk -v n="$needs" -v h="$held" 'BEGIN { printf "%.0f", n + h / 1024 }')/")
    lines+=$'\n'

    for t in D S R; do
      n=$(ls "$dir/out/$t".1???.exr | wc -l)
      [ "$n" = 10 ] || die "expected 10 tiles of $t, found $n"
    done
    udimLines[$m]=$(printf '%s' "$lines" | median)
  done
  faces=$(grep -c '^f ' "$dir/target.obj")
  echo "# texshift benchmark: tile sets"
  echo
  echo "- Machine: $(nproc) cores ($cpu), $mem"
  echo "- Commit measured: $commit"
  echo "- Command: \`scripts/bench.sh --udim$([ "$method" != both ] && echo " --method $method")$([ "$repeat" != 1 ] && echo " --repeat $repeat")\`"
  echo "- OpenMP threads: $omp; figures are the median of $repeat run(s)"
  echo "- Load average at start (1, 5, 15 min): $load"
  echo
  echo "udim-500k: $faces target faces, source and target over 10 tiles each, three maps"
  echo "of 10 tiles of 1024 x 1024 (EXR) carried tile set to tile set, one row per method."
  echo "Bound = decoded input tiles (3 floats a texel) + one output tile's working planes"
  echo "(4 floats a texel for each map, and the half RGBA buffer of the one being"
  echo "encoded) + the run without textures (meshes, tree, lists: a 1 x 1 map carried"
  echo "instead, same method). Estimate = the tool's own memory admission: what the run"
  echo "holds when it decides (meshes loaded) plus the bytes it says the rest needs, which"
  echo "must not be below the peak. Times in seconds, memory in MiB."
  echo
  echo "| case | method | faces | tiles | wall | CPU | peak RSS | estimate | bound | inputs | output tile | without textures: wall | CPU | peak RSS |"
  echo "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
  for m in "${methods[@]}"; do
    echo "${udimLines[$m]}" | awk -v faces="$faces" -v m="$m" '
      {
        for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
        mib = 1048576
        texels = 1024 * 1024
        inputs = 3 * 10 * texels * 3 * 4 / mib
        tile = (3 * texels * 4 * 4 + texels * 8) / mib
        bare = f["bare_rss_kib"] / 1024
        printf "| udim-500k | %s | %d | 10 | %.2f | %.2f | %.0f | %s | %.0f | %.0f | %.0f | %.2f | %.2f | %.0f |\n", m, faces,
          f["tiles_wall"], f["tiles_cpu"], f["tiles_rss_kib"] / 1024, f["estimate_mib"], inputs + tile + bare, inputs, tile,
          f["bare_wall"], f["bare_cpu"], bare
      }'
  done
  exit 0
fi

# The distance limit: half of the target far from the source.
if [ "$exr" = 1 ]; then
  echo "# texshift benchmark: EXR channel layouts"
  echo
  echo "- Machine: $(nproc) cores ($cpu), $mem"
  echo "- Commit measured: $commit"
  echo "- Command: \`scripts/bench.sh --exr$([ "$repeat" != 1 ] && echo " --repeat $repeat")\`"
  echo "- OpenMP threads: $omp; figures are the median of $repeat run(s)"
  echo "- Load average at start (1, 5, 15 min): $load"
  echo
  echo "retri-50k pair, one 4096 x 4096 map carried by the per-texel method to an EXR"
  echo "file of the same channels (PIZ). Times in seconds, memory in MiB."
  echo
  echo "| map | channels | wall | CPU | peak RSS | output MiB |"
  echo "|---|---|--:|--:|--:|--:|"
  for layout in rgb y layers y-mipmap; do
    kind=${layout%-mipmap}
    dir=$root/exr-$kind
    if [ ! -e "$dir/complete" ]; then
      note "generating $dir"
      rm -rf "$dir"
      "$bin/texshift-example" "$dir" --pair retri --faces 50000 --size 4096 --sizes 4096,16,16 \
        --channels "$kind" >/dev/null || die "texshift-example failed for $dir"
      touch "$dir/complete"
    fi
    extra=()
    [ "$layout" = y-mipmap ] && extra=(--mipmap)
    mkdir -p "$dir/out"
    lines=""
    for ((r = 1; r <= repeat; ++r)); do
      note "exr: $layout: tool run $r/$repeat"
      status=0
      /usr/bin/time -f "%e %U %S %M" -o "$dir/out/time.txt" "$bin/texshift" --no-progress --method texel \
        "${extra[@]}" "$dir/source.obj" "$dir/target.obj" --map "$dir/D.exr" "$dir/out/D.exr" >/dev/null || status=$?
      [ "$status" = 0 ] || die "texshift exited with status $status on $dir"
      line=$(awk 'END { printf "wall=%s cpu=%.2f rss_kib=%s", $1, $2 + $3, $4 }' "$dir/out/time.txt")
      echo "case=exr-$layout $line" >>"$raw"
      lines+="$line"$'\n'
    done
    bytes=$(stat -c %s "$dir/out/D.exr")
    case $kind in rgb) what="R, G, B half (+ A)" ;; y) what="Y float (+ A)" ;; *) what="diffuse.RGB half, specular.RGB float (+ A)" ;; esac
    printf '%s' "$lines" | median | awk -v name="$layout" -v what="$what" -v bytes="$bytes" '
      {
        for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
        printf "| %s | %s | %.2f | %.2f | %.0f | %.1f |\n", name, what, f["wall"], f["cpu"], f["rss_kib"] / 1024,
          bytes / 1048576
      }'
  done
  exit 0
fi

if [ "$far" = 1 ]; then
  near=$(case_dir retri 50000 1024)
  dir=$root/far-50k
  if [ ! -e "$dir/complete" ]; then
    note "generating $dir"
    rm -rf "$dir"
    mkdir -p "$dir"
    # The near half: the target with its UVs squeezed into the left half of
    # the UV square. Both halves: that, then every vertex again 100 units
    # along x and every face again on those vertices, with UVs in the right half.
    for both in 0 1; do
      awk -v both="$both" '
        /^v / { v[++nv] = $0; x[nv] = $2; y[nv] = $3; z[nv] = $4; next }
        /^vt / { tu[++nt] = $2; tv[nt] = $3; next }
        /^f / { f[++nf] = $0; next }
        { other[++no] = $0 }
        END {
          for (i = 1; i <= nv; ++i) print v[i]
          if (both) for (i = 1; i <= nv; ++i) printf "v %.17g %s %s\n", x[i] + 100, y[i], z[i]
          for (i = 1; i <= nt; ++i) printf "vt %.17g %s\n", tu[i] / 2, tv[i]
          if (both) for (i = 1; i <= nt; ++i) printf "vt %.17g %s\n", 0.5 + tu[i] / 2, tv[i]
          for (i = 1; i <= no; ++i) print other[i]
          for (i = 1; i <= nf; ++i) print f[i]
          if (!both) exit
          for (i = 1; i <= nf; ++i) {
            n = split(f[i], c, " ")
            line = "f"
            for (k = 2; k <= n; ++k) {
              split(c[k], idx, "/")
              line = line " " (idx[1] + nv) "/" (idx[2] + nt)
            }
            print line
          }
        }' "$near/target.obj" >"$dir/target-$both.obj" || die "cannot write $dir/target-$both.obj"
    done
    touch "$dir/complete"
  fi
  mkdir -p "$dir/out"
  time_far() {
    local name=$1 status=0
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$dir/out/time.txt" "$bin/texshift" --no-progress --seed 1 "$@" >/dev/null ||
      status=$?
    [ "$status" = 0 ] || die "texshift exited with status $status on $dir"
    awk -v n="$name" 'END { printf "%s_wall=%s %s_cpu=%.2f %s_rss_kib=%s\n", n, $1, n, $2 + $3, n, $4 }' \
      "$dir/out/time.txt"
  }
  maps=()
  for m in D S R; do maps+=(--map "$near/$m.exr" "$dir/out/$m.exr"); done
  declare -A farLines
  for m in "${methods[@]}"; do
    lines=""
    for ((r = 1; r <= repeat; ++r)); do
      note "far-50k: $m: tool runs $r/$repeat"
      line="$(time_far alone --method "$m" "$near/source.obj" "$dir/target-0.obj" "${maps[@]}")"
      line+=" $(time_far both --method "$m" "$near/source.obj" "$dir/target-1.obj" "${maps[@]}")"
      line+=" $(time_far limited --method "$m" --max-distance 5% "$near/source.obj" "$dir/target-1.obj" "${maps[@]}")"
      echo "case=far-50k method=$m $line" >>"$raw"
      lines+="$line"$'\n'
    done
    farLines[$m]=$(printf '%s' "$lines" | median)
  done
  faces=$(grep -c '^f ' "$dir/target-1.obj")
  echo "# texshift benchmark: distance limit"
  echo
  echo "- Machine: $(nproc) cores ($cpu), $mem"
  echo "- Commit measured: $commit"
  echo "- Command: \`scripts/bench.sh --far$([ "$method" != both ] && echo " --method $method")$([ "$repeat" != 1 ] && echo " --repeat $repeat")\`"
  echo "- OpenMP threads: $omp; figures are the median of $repeat run(s)"
  echo "- Load average at start (1, 5, 15 min): $load"
  echo
  echo "far-50k: $faces target faces, the retri-50k target (1024 x 1024 maps, its UVs in"
  echo "the left half) and a copy of it 100 units away (UVs in the right half); three"
  echo "maps carried by the tool (--seed 1), one row per method: the near half alone,"
  echo "both halves, both halves with --max-distance 5%."
  echo "Times in seconds, memory in MiB."
  echo
  echo "| case | method | faces | alone: wall | CPU | both: wall | CPU | with limit: wall | CPU | peak RSS | limit / alone (wall) |"
  echo "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
  for m in "${methods[@]}"; do
    echo "${farLines[$m]}" | awk -v faces="$faces" -v m="$m" '
      {
        for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
        printf "| far-50k | %s | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f | %.2f |\n", m, faces,
          f["alone_wall"], f["alone_cpu"], f["both_wall"], f["both_cpu"], f["limited_wall"], f["limited_cpu"],
          f["limited_rss_kib"] / 1024, (f["alone_wall"] > 0 ? f["limited_wall"] / f["alone_wall"] : 0)
      }'
  done
  exit 0
fi

# Mesh formats: one 500k-face mesh loaded from each.
if [ "$formats" = 1 ]; then
  from=$(case_dir same 500000 64)
  dir=$root/formats-500k
  kinds=(obj glb ply fbx)
  if [ ! -e "$dir/complete" ]; then
    note "generating $dir"
    rm -rf "$dir"
    mkdir -p "$dir"
    for k in "${kinds[@]}"; do
      "$bin/texshift_mesh_load" --convert "$from/target.obj" "$dir/mesh.$k" || die "cannot write $dir/mesh.$k"
    done
    touch "$dir/complete"
  fi
  echo "# texshift benchmark: mesh formats"
  echo
  echo "- Machine: $(nproc) cores ($cpu), $mem"
  echo "- Commit measured: $commit"
  echo "- Command: \`scripts/bench.sh --formats$([ "$repeat" != 1 ] && echo " --repeat $repeat")\`"
  echo "- OpenMP threads: $omp; figures are the median of $repeat run(s)"
  echo "- Load average at start (1, 5, 15 min): $load"
  echo
  echo "The same-500k target with one texture coordinate per vertex, loaded and validated"
  echo "as the --map form reads it. Seconds and MiB; the last column is the load time"
  echo "as a multiple of the OBJ file's."
  echo
  echo "| format | file MiB | faces | vertices | load wall | peak RSS | / OBJ |"
  echo "|---|--:|--:|--:|--:|--:|--:|"
  objWall=""
  for k in "${kinds[@]}"; do
    lines=""
    for ((r = 1; r <= repeat; ++r)); do
      note "formats-500k: $k: run $r/$repeat"
      line=$("$bin/texshift_mesh_load" "$dir/mesh.$k" 2>&1 >/dev/null) || die "loading $dir/mesh.$k failed: $line"
      echo "case=formats-500k format=$k $line" >>"$raw"
      lines+="$line"$'\n'
    done
    line=$(printf '%s' "$lines" | median)
    bytes=$(stat -c %s "$dir/mesh.$k")
    echo "$line" | awk -v k="$k" -v bytes="$bytes" -v objWall="$objWall" '
      {
        for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
        base = objWall == "" ? f["wall_load"] : objWall
        printf "| %s | %.1f | %d | %d | %.2f | %.0f | %.1f |\n", k, bytes / 1048576, f["faces"], f["vertices"],
          f["wall_load"], f["peak_rss_kib"] / 1024, (base > 0 ? f["wall_load"] / base : 0)
      }'
    [ -n "$objWall" ] || objWall=$(echo "$line" | sed -n 's/.*wall_load=\([0-9.]*\).*/\1/p')
  done
  exit 0
fi

declare -A figures
for c in "${cases[@]}"; do
  read -r name pair faces size options <<<"$c"
  dir=$(case_dir "$pair" "$faces" "$size" "$options")
  for m in "${methods[@]}"; do
    benchLines="" toolLines=""
    for ((r = 1; r <= repeat; ++r)); do
      note "$name ($m): bench run $r/$repeat"
      line=$(run_bench "$dir" "" "$m")
      echo "case=$name $line" >>"$raw"
      benchLines+="$line"$'\n'
      line=$(run_tool "$dir" "$m")
      if [ -n "$line" ]; then
        note "$name ($m): tool run $r/$repeat"
        echo "case=$name method=$m $line" >>"$raw"
        toolLines+="$line"$'\n'
      fi
    done
    figures[$name,$m]="$(printf '%s' "$benchLines" | median)"
    if [ -n "$toolLines" ]; then figures[$name,$m]+=" $(printf '%s' "$toolLines" | median)"; fi
  done
done

declare -A scaled
if [ "$threads" = 1 ]; then
  for name in "${scaling[@]}"; do
    for c in "${cases[@]}"; do
      read -r cname pair faces size options <<<"$c"
      [ "$cname" = "$name" ] && break
    done
    dir=$(case_dir "$pair" "$faces" "$size" "$options")
    for m in "${methods[@]}"; do
      for t in 1 2; do
        lines=""
        for ((r = 1; r <= repeat; ++r)); do
          note "$name ($m): bench run $r/$repeat with OMP_NUM_THREADS=$t"
          line=$(run_bench "$dir" "$t" "$m")
          echo "case=$name omp_num_threads=$t $line" >>"$raw"
          lines+="$line"$'\n'
        done
        scaled[$name,$m,$t]=$(printf '%s' "$lines" | median)
      done
    done
  done
fi

flags=""
if [ "$quick" = 1 ]; then flags+=" --quick"; fi
if [ "$big" = 1 ]; then flags+=" --big"; fi
if [ "$stacks" = 1 ]; then flags+=" --stacks"; fi
if [ "$huge" = 1 ]; then flags+=" --huge"; fi
if [ "$threads" = 1 ]; then flags+=" --threads"; fi
if [ "$perTexture" = 1 ]; then flags+=" --per-texture"; fi
if [ "$repeat" != 1 ]; then flags+=" --repeat $repeat"; fi
if [ "$method" != both ]; then flags+=" --method $method"; fi
echo "# texshift benchmark"
echo
echo "- Machine: $(nproc) cores ($cpu), $mem"
echo "- Commit measured: $commit"
echo "- Command: \`scripts/bench.sh$flags\`"
echo "- OpenMP threads: $omp; figures are the median of $repeat run(s)"
echo "- Load average at start (1, 5, 15 min): $load"
echo
echo "Bench program (texshift_bench): the phases one after another; wall and CPU"
echo "are their sum. Sampling method: as in the tool, target faces are matched and"
echo "splatted a range at a time: correspondence = the matching (drawing included),"
echo "splat = adding the samples to all three textures plus the final spread and"
echo "normalisation. Per-texel method: correspondence = finding the covered texels"
echo "and each one's closest source point, splat = reading the source textures."
echo "Meshes = resident memory after loading both meshes; budget = meshes + the"
echo "tool's estimate of the rest of the run (as its memory admission works it out)."
echo "MAE D / S / R = mean absolute error of each result"
echo "against the ground truth, over the texels both cover (colour as written, half)."
echo "Tool = \`texshift\` as a whole process (/usr/bin/time). Times in seconds, memory in MiB."
echo
header="| case | method | faces | texels | wall | CPU | peak RSS | budget | meshes | Msamples/s | load meshes | load textures | correspondence | splat"
rule="|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:"
if [ "$perTexture" = 1 ]; then
  header+=" | splat D | splat S | splat R"
  rule+="|--:|--:|--:"
fi
echo "$header | write | tool wall | tool CPU | tool peak RSS | MAE D | MAE S | MAE R |"
echo "$rule|--:|--:|--:|--:|--:|--:|--:|"
for c in "${cases[@]}"; do
  read -r name _ <<<"$c"
  for m in "${methods[@]}"; do
    echo "case=$name ${figures[$name,$m]}" | awk -v perTexture="$perTexture" '
      function tool(key, scale, format) { return (key in f) ? sprintf(format, f[key] / scale) : "n/a" }
      {
        for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
        mib = 1024
        rate = f["method"] == "texel" ? "–" : sprintf("%.2f", f["samples_per_s"] / 1e6)
        printf "| %s | %s | %d | %d | %.2f | %.2f | %.0f | %.0f | %.0f | %s", f["case"], f["method"], f["faces"],
          f["texels"], f["wall_total"], f["cpu_total"], f["peak_rss_kib"] / mib, f["budget_kib"] / mib,
          f["rss_meshes_kib"] / mib, rate
        printf " | %.2f | %.2f | %.2f | %.2f", f["wall_load_meshes"], f["wall_load_textures"],
          f["wall_correspondence"], f["wall_splat"]
        if (perTexture == 1) printf " | %.2f | %.2f | %.2f", f["wall_splat_D"], f["wall_splat_S"], f["wall_splat_R"]
        printf " | %.2f | %s | %s | %s", f["wall_write"], tool("tool_wall", 1, "%.2f"), tool("tool_cpu", 1, "%.2f"),
          tool("tool_rss_kib", mib, "%.0f")
        printf " | %.5f | %.5f | %.5f |\n", f["mae_D"], f["mae_S"], f["mae_R"]
      }'
  done
done

if [ "$method" = both ]; then
  echo
  echo "Per-texel method against the sampling method (ratios texel / sample; the"
  echo "tool's wall time where the tool takes --method, else the bench program's):"
  echo
  echo "| case | wall | CPU | MAE D | MAE S | MAE R |"
  echo "|---|--:|--:|--:|--:|--:|"
  for c in "${cases[@]}"; do
    read -r name _ <<<"$c"
    printf '%s\n%s\n' "${figures[$name,sample]}" "${figures[$name,texel]}" | awk -v name="$name" '
      function ratio(a, b) { return b > 0 ? a / b : 0 }
      {
        for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[NR, kv[1]] = kv[2] }
      }
      END {
        if ((1, "tool_wall") in f && (2, "tool_wall") in f) {
          w = ratio(f[2, "tool_wall"], f[1, "tool_wall"]); cpu = ratio(f[2, "tool_cpu"], f[1, "tool_cpu"])
        } else {
          w = ratio(f[2, "wall_total"], f[1, "wall_total"]); cpu = ratio(f[2, "cpu_total"], f[1, "cpu_total"])
        }
        printf "| %s | %.2f | %.2f | %.2f | %.2f | %.2f |\n", name, w, cpu, ratio(f[2, "mae_D"], f[1, "mae_D"]),
          ratio(f[2, "mae_S"], f[1, "mae_S"]), ratio(f[2, "mae_R"], f[1, "mae_R"])
      }'
  done
fi

if [ "$threads" = 1 ]; then
  echo
  echo "Thread scaling (bench program, wall seconds with OMP_NUM_THREADS=1 and =2;"
  echo "cores used = CPU / wall of the 2-thread run, below 2 when the phase or the machine holds it back):"
  echo
  echo "| case | method | correspondence 1T | correspondence 2T | speed-up | cores used | splat 1T | splat 2T | speed-up | cores used | total 1T | total 2T | speed-up |"
  echo "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
  for name in "${scaling[@]}"; do
    for m in "${methods[@]}"; do
      printf '%s\n%s\n' "${scaled[$name,$m,1]}" "${scaled[$name,$m,2]}" | awk -v name="$name" -v m="$m" '
        function ratio(a, b) { return b > 0 ? a / b : 0 }
        {
          for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[NR, kv[1]] = kv[2] }
        }
        END {
          c1 = f[1, "wall_correspondence"]; c2 = f[2, "wall_correspondence"]
          s1 = f[1, "wall_splat"]; s2 = f[2, "wall_splat"]; sc2 = f[2, "cpu_splat"]
          t1 = f[1, "wall_total"]; t2 = f[2, "wall_total"]
          printf "| %s | %s | %.2f | %.2f | %.2f× | %.2f | %.2f | %.2f | %.2f× | %.2f | %.2f | %.2f | %.2f× |\n",
            name, m, c1, c2, ratio(c1, c2), ratio(f[2, "cpu_correspondence"], c2),
            s1, s2, ratio(s1, s2), ratio(sc2, s2), t1, t2, ratio(t1, t2)
        }'
    done
  done
fi
