#!/usr/bin/env bash
# Builds the Debian package from the release build and checks what it holds:
#   scripts/package.sh   -> build/release/texshift_<version>_amd64.deb
# Fails when the package lacks the tool, its documentation or a Depends line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh release >/dev/null
if ! (cd build/release && cpack -G DEB) >build/release/cpack.log 2>&1; then
  cat build/release/cpack.log >&2
  exit 1
fi
deb=$(ls -t build/release/texshift_*_amd64.deb | head -n 1)
listing=$(dpkg-deb -c "$deb")
depends=$(dpkg-deb -f "$deb" Depends)
wants="./usr/bin/texshift ./usr/share/doc/texshift/README.md"
if grep -q "^TEXSHIFT_PYTHON:BOOL=ON" build/release/CMakeCache.txt; then
  wants="$wants ./usr/bin/texshift-batch ./usr/lib/python3/dist-packages/texshift/__init__.py"
fi
for want in $wants; do
  if ! grep -q " $want\$" <<<"$listing"; then
    echo "package: $deb lacks $want" >&2
    exit 1
  fi
done
if [ -z "$depends" ]; then
  echo "package: $deb has no Depends line" >&2
  exit 1
fi
echo "$deb"
echo "$listing"
echo "Depends: $depends"
