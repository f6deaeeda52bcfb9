#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds, and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/install-deps.sh"
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir"
"$(pwd)/scripts/demo.sh" "$build_dir"
