#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets everything up on a fresh machine, builds the demo (the libraries and
# its three programs, nothing else) and runs it. scripts/test.sh afterwards
# uses the same build folder and configuration, and builds the rest.
#   BUILD_DIR   where to build (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/install-deps.sh"
build_dir=${BUILD_DIR:-build}
BUILD_DIR=$build_dir "$(pwd)/scripts/configure.sh"
cmake --build "$build_dir" --target demo_processes
"$(pwd)/scripts/demo.sh" "$build_dir"
