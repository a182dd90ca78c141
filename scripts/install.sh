#!/usr/bin/env bash
# Installs texshift, texshift-batch, their native libraries and the Python
# module under one prefix, building the release build first if needed:
#   scripts/install.sh            -> ~/.local (bin, lib/texshift, the user's site-packages)
#   scripts/install.sh PREFIX     -> PREFIX/bin, PREFIX/lib/texshift, PREFIX/lib/python3.X/...
# Prints what it installed and the line to add to the shell's startup file
# when PREFIX/bin is not on PATH, or when python3 does not search the
# module's folder. TEXSHIFT_BUILD names another build folder (default
# build/release); CMAKE_BUILD_PARALLEL_LEVEL the build's jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 1 ]; then
  echo "usage: scripts/install.sh [PREFIX]" >&2
  exit 2
fi
prefix=${1:-$HOME/.local}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
build=${TEXSHIFT_BUILD:-build/release}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

if [ ! -f "$build/CMakeCache.txt" ]; then
  scripts/setup.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
targets=(texshift texshift_images texshift_meshes)
python_module=0
if grep -q "^TEXSHIFT_PYTHON:BOOL=ON" "$build/CMakeCache.txt"; then
  python_module=1
  targets+=(_texshift)
fi
# The tests and the benchmark are not needed to install.
if ! cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$build/install-build.log" 2>&1; then
  cat "$build/install-build.log" >&2
  echo "install: error: $build: the build failed" >&2
  exit 1
fi
if ! installed=$(cmake --install "$build" --prefix "$prefix" 2>&1); then
  echo "$installed" >&2
  echo "install: error: $prefix: cannot install there" >&2
  exit 1
fi

echo "install: installed under $prefix:"
files=()
while IFS= read -r line; do
  case "$line" in
    "-- Installing: "* | "-- Up-to-date: "*) files+=("${line#-- *: }") ;;
  esac
done <<<"$installed"
for file in "${files[@]}"; do
  echo "  ${file#"$prefix"/}"
done

advice=()
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) advice+=("export PATH=\"$prefix/bin:\$PATH\"") ;;
esac
if [ "$python_module" = 1 ]; then
  module=""
  for file in "${files[@]}"; do
    case "$file" in */texshift/__init__.py) module=${file%/texshift/__init__.py} ;; esac
  done
  python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
  # Whether the Python the module is built for finds it without PYTHONPATH.
  if ! (cd / && env -u PYTHONPATH "${python:-python3}" -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' "$module"); then
    advice+=("export PYTHONPATH=\"$module\${PYTHONPATH:+:\$PYTHONPATH}\"")
  fi
else
  echo "install: the build has no Python module (pybind11 missing: scripts/setup.sh installs it); texshift-batch needs it" >&2
fi
if [ ${#advice[@]} -gt 0 ]; then
  echo "install: add to your shell's startup file (~/.bashrc, say):"
  printf '  %s\n' "${advice[@]}"
fi
