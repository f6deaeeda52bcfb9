#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The licence line at the top of every source file the repository tracks:
# "SPDX-License-Identifier: Apache-2.0" in the file's own comment syntax,
# after the shebang of a script, and nowhere twice.
#   scripts/spdx.sh           adds the line where it is missing
#   scripts/spdx.sh --check   lists the files without it, fails if any
set -euo pipefail
cd "$(dirname "$0")/.."

# All in one function, read whole before it runs: the script adds the line
# to itself too, and bash reads a script as it goes.
main() {
  local -r tag="SPDX-License-Identifier: Apache-2.0"
  local mode=add
  case ${1:-} in
    "") ;;
    --check) mode=check ;;
    *)
      echo "usage: scripts/spdx.sh [--check]" >&2
      exit 2
      ;;
  esac

  # The comment that starts a line of the file, or nothing for a file that is
  # no source (documents, data, the licence itself).
  comment_of() {
    case $1 in
      *.cpp | *.cc | *.h | *.hpp | *.proto | *.fbs) echo "//" ;;
      CMakeLists.txt | */CMakeLists.txt | *.cmake | *.cmake.in | *.sh | *.py | *.awk) echo "#" ;;
      *)
        # Scripts without an extension (.ci/run, bench/run) say what they are.
        if [[ -x $1 ]] && head -n 1 "$1" | grep -q '^#!.*\(sh\|bash\|python3\?\)\b'; then
          echo "#"
        fi
        ;;
    esac
  }

  missing=0
  while IFS= read -r -d '' file; do
    [[ -f $file ]] || continue
    comment=$(comment_of "$file")
    [[ -n $comment ]] || continue
    # The line belongs in the first two: a shebang may come first.
    if head -n 2 "$file" | grep -qF "$tag"; then continue; fi
    if [[ $mode == check ]]; then
      echo "no licence line: $file"
      missing=$((missing + 1))
      continue
    fi
    line="$comment $tag"
    temporary=$(mktemp)
    if head -n 1 "$file" | grep -q '^#!'; then
      { head -n 1 "$file"; echo "$line"; tail -n +2 "$file"; } >"$temporary"
    else
      { echo "$line"; cat "$file"; } >"$temporary"
    fi
    # In place, so that the file keeps its mode (scripts stay executable).
    cat "$temporary" >"$file"
    rm -f "$temporary"
    echo "added: $file"
  done < <(git ls-files -z)

  if [[ $mode == check ]]; then
    if ((missing > 0)); then
      echo "spdx: $missing tracked source files lack the line; scripts/spdx.sh adds it"
      exit 1
    fi
    echo "spdx: every tracked source file carries the licence line"
  fi
}
main "$@"; exit
