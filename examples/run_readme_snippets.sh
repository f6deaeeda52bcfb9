#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the README's minimal server and client against each other over a Unix
# socket of their own: the server until the client is done, then SIGTERM.
#   run_readme_snippets.sh SERVER CLIENT
set -euo pipefail
server=$1
client=$2
dir=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
export WIRRO_ENDPOINT="unix:$dir/brix.sock"

"$server" >"$dir/server.log" 2>&1 &
pid=$!
for _ in $(seq 200); do
  grep -q "listening on" "$dir/server.log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
status=0
"$client" || status=$?
kill -TERM "$pid" 2>/dev/null || true
server_status=0
wait "$pid" || server_status=$?
pid=
cat "$dir/server.log"
if ((status != 0 || server_status != 0)); then
  echo "readme snippets: FAILED (client $status, server $server_status)"
  exit 1
fi
echo "readme snippets: ok"
