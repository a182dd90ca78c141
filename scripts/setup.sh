#!/usr/bin/env bash
# Installs the Debian packages the build needs, skipping any already present.
# Safe to run again: with everything installed it prints nothing and changes nothing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libeigen3-dev libtinyobjloader-dev libopenexr-dev libimath-dev
  libembree-dev libtbb-dev
  libgtest-dev libbenchmark-dev
  libopenimageio-dev libpng-dev zlib1g-dev libcli11-dev
  libtinygltf-dev nlohmann-json3-dev libassimp-dev
  pybind11-dev python3-dev python3-numpy python3-distributed python3-pytest
  python3-build python3-wheel python3-setuptools python3-venv
  time file debootstrap
)
# file: CPack's Debian step (scripts/package.sh) calls it on every installed
# file. debootstrap: scripts/fresh-debian.sh. The python3 build tools and
# venv: installing the module with pip into a virtual environment.
# nlohmann-json3-dev: the glTF reader checks a file's JSON with it before
# tinygltf reads the file (and the fuzz build compiles tinygltf against it).
# The fuzz harnesses need clang with its sanitizer and libFuzzer runtimes and
# clang's OpenMP runtime for the loaders' parallel loops.
if [ "${TEXSHIFT_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-dev libomp-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: run as root: apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# A fresh machine has no package lists yet; refresh them once before installing.
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
