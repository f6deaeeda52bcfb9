#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds everything (warnings are errors) and runs every test, in the build
# folder and configuration that scripts/bootstrap.sh uses too.
#   BUILD_DIR   where to build (default: build)
#   CMAKE_ARGS  extra arguments for the configure step
#   JOBS        tests run at once (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/install-deps.sh"

build_dir=${BUILD_DIR:-build}
BUILD_DIR=$build_dir "$(pwd)/scripts/configure.sh"
cmake --build "$build_dir"
# CTEST_REPEAT (e.g. until-pass:2) lets a test that failed run again; unset,
# every failure fails the run.
ctest --test-dir "$build_dir" --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 300 \
  ${CTEST_REPEAT:+--repeat "$CTEST_REPEAT"}
