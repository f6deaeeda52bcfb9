#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the demo: a server process and a client process of the service, which
# talk over the socket transport and print a trace of every call.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
exec "$build_dir/examples/demo_processes"
