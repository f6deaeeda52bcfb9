#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the fuzz targets with clang and runs each for a fixed time on a fresh
# copy of the seed corpus. Fails when any target crashes, leaks, times out,
# runs out of memory or makes a sanitizer report.
#   FUZZ_SECONDS  how long each target runs (default 45)
#   BUILD_DIR     where to build (default: build-fuzz)
#   FUZZ_ARGS     extra libFuzzer options for every target
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/install-deps.sh"

build_dir=${BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-45}
work=fuzz/corpus-run

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIX_FUZZ=ON -DBRIX_WERROR=ON \
  -DBRIX_BUILD_TESTS=OFF -DBRIX_BUILD_BENCHMARKS=OFF -DBRIX_BUILD_EXAMPLES=OFF \
  -DBRIX_BUILD_TOOLS=ON -DBRIX_INSTALL=OFF
cmake --build "$build_dir"

rm -rf "$work"
mkdir -p "$work/artifacts" "$work/logs"
"$build_dir/tools/make_seed_corpus" "$work/seeds"

# Sanitizer reports end the run (the code is built not to recover), and
# libFuzzer turns a crash, a leak, a timeout or an oversized allocation into
# a non-zero exit with the input saved under artifacts/.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

passed=0
failed=0
for target in "$build_dir"/fuzz/fuzz_*; do
  [[ -x $target && -f $target ]] || continue
  name=$(basename "$target")
  corpus="$work/corpus/$name"
  mkdir -p "$corpus"
  if [[ -d "$work/seeds/$name" ]]; then cp "$work/seeds/$name"/* "$corpus"/; fi
  log="$work/logs/$name.log"
  echo "== $name for ${seconds}s"
  status=0
  # shellcheck disable=SC2086
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" ${FUZZ_ARGS:-} \
    "$corpus" >"$log" 2>&1 || status=$?
  if ((status == 0)) && grep -qE 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$log"; then
    status=1
  fi
  if ((status == 0)); then
    passed=$((passed + 1))
    grep -E '^stat::number_of_executed_units|^Done ' "$log" || true
  else
    failed=$((failed + 1))
    echo "$name FAILED (exit $status); the end of its log, $log:"
    tail -n 60 "$log"
  fi
done

if ((passed + failed == 0)); then
  echo "no fuzz target was built" >&2
  exit 1
fi
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
