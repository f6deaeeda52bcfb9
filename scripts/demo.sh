#!/usr/bin/env bash
# Runs the demo: a server and a client of the service.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
exec "$build_dir/examples/demo"
