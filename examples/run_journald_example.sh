#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the journald example against a journal socket of its own, so that the
# test reads exactly what the example sent, on machines with and without
# journald: in a mount namespace of its own (root only), a fresh /run holds
# /run/systemd/journal/socket, where a reader takes the datagrams of the
# journal's native protocol. Exit 77 (skipped) where no such namespace can be
# made.
#   run_journald_example.sh EXAMPLE
set -euo pipefail
example=$1
if [[ ${BRIX_IN_JOURNAL_NAMESPACE:-} != 1 ]]; then
  if [[ $(id -u) -ne 0 ]] || ! unshare --mount true 2>/dev/null; then
    echo "journald example: no mount namespace can be made here (needs root); skipped"
    exit 77
  fi
  exec unshare --mount env BRIX_IN_JOURNAL_NAMESPACE=1 "$0" "$@"
fi
mount --make-rprivate / 2>/dev/null || true
if ! mount -t tmpfs tmpfs /run; then
  echo "journald example: no file system can be mounted here; skipped"
  exit 77
fi
mkdir -p /run/systemd/journal
exec /usr/bin/python3 - "$example" <<'READER'
import socket
import subprocess
import sys
import threading

journal = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
journal.bind("/run/systemd/journal/socket")
entries = []


def read():
    while True:
        data = journal.recv(65536)
        if not data:
            return
        fields = {}
        for line in data.decode("utf-8", "replace").split("\n"):
            key, _, value = line.partition("=")
            if key:
                fields[key] = value
        entries.append(fields)


threading.Thread(target=read, daemon=True).start()
run = subprocess.run([sys.argv[1]], capture_output=True, text=True, timeout=60)
print(run.stdout, end="")
if run.returncode != 0:
    print(run.stderr, end="")
    sys.exit(1)
sent = int(run.stdout.split("sent ")[1].split()[0])
for _ in range(100):
    if len(entries) >= sent:
        break
    threading.Event().wait(0.05)
errors = [e for e in entries if e.get("PRIORITY") == "3"]
infos = [e for e in entries if e.get("PRIORITY") == "6"]
for entry in errors:
    print("journal, priority 3: %s: %s" % (entry.get("CODE_FUNC"), entry.get("MESSAGE")))
good = (len(entries) == sent and errors and infos
        and all(e.get("SYSLOG_IDENTIFIER") == "brix-example" and e.get("BRIX_TAG") == "WIRRO"
                and e.get("CODE_FILE") and e.get("CODE_LINE", "").isdigit() for e in entries)
        and any("failed" in e.get("MESSAGE", "") for e in errors))
print("journal got %d entries, %d errors, %d infos: %s"
      % (len(entries), len(errors), len(infos), "ok" if good else "FAILED"))
sys.exit(0 if good else 1)
READER
