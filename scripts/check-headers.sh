#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Compiles every header under the given include folders on its own, as the
# only include of a file, with clang at -Wall -Wextra -Wpedantic -Werror:
# a header that leans on another being included first, or that warns, fails.
#   check-headers.sh INCLUDE_DIR...   (default: the source tree's folders)
#   CXX   the compiler (default clang++)
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# == 0)); then
  set -- include wirro/include vesk/include plenum/include facet/include
fi
cxx=${CXX:-clang++}
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only)
for dir in "$@"; do flags+=(-I "$dir"); done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {
  local dir=$1 header=$2
  local unit="$work/$(echo "$header" | tr '/' '_').cpp"
  printf '#include <%s>\n' "$header" >"$unit"
  if ! "$cxx" "${flags[@]}" "$unit" 2>"$unit.log"; then
    echo "FAILED: $header (in $dir)"
    cat "$unit.log"
    return 1
  fi
}

count=0
failed=0
for dir in "$@"; do
  while IFS= read -r header; do
    count=$((count + 1))
    check "$dir" "$header" &
    # A few compilers at a time.
    if (($(jobs -rp | wc -l) >= $(nproc))); then wait -n || failed=$((failed + 1)); fi
  done < <(cd "$dir" && find . -name '*.h' | sed 's|^\./||' | sort)
done
while (($(jobs -rp | wc -l) > 0)); do wait -n || failed=$((failed + 1)); done

if ((failed > 0)); then
  echo "headers: $failed of $count do not compile alone"
  exit 1
fi
echo "headers: all $count compile alone"
