#!/usr/bin/env bash
# Checks that includes only point down the layers of src/:
#   app → sampling, texel → search → texture, mesh → common
# (a folder may include its own headers and those of any layer below it;
# sampling and texel never each other, nor texture and mesh). src/example
# stands outside and may use any of them; nothing in the layers uses it.
# Prints each include that points the wrong way; status 1 if there is any.
set -euo pipefail
cd "$(dirname "$0")/../src"
rank() {
  case "$1" in
    common) echo 0 ;; texture|mesh) echo 1 ;; search) echo 2 ;;
    sampling|texel) echo 3 ;; app) echo 4 ;; example) echo 9 ;; *) echo -1 ;;
  esac
}
bad=0
for file in $(find . -name '*.cpp' -o -name '*.hpp' | sort); do
  from=$(echo "$file" | cut -d/ -f2)
  [ "$from" = example ] && continue
  while IFS= read -r target; do
    to=${target%%/*}
    [ "$to" = "$from" ] && continue
    rf=$(rank "$from") rt=$(rank "$to")
    [ "$rt" -lt 0 ] && continue   # not one of ours
    if [ "$rt" -ge "$rf" ]; then
      echo "src/${file#./} includes $target"
      bad=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done
exit $bad
