#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The one configuration that scripts/bootstrap.sh and scripts/test.sh share,
# so that whichever runs second builds only what the first did not.
#   BUILD_DIR   where to build (default: build)
#   CMAKE_ARGS  extra arguments for the configure step
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIX_WERROR=ON ${CMAKE_ARGS:-}
