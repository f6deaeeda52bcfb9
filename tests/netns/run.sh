#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The service across network hosts: one server host and three client hosts,
# each a network namespace made here, on a bridge of their own (in a fifth
# namespace) with addresses of 10.213.77.0/24, which exist only inside
# them. Over tcp: and tls:, with the process tests' server and client:
#   - the demo's flow from the three client hosts at once;
#   - certificates of another CA, none, or expired: refused with the reason;
#   - 5% and 20% packet loss on one link: every call completes (p99 shown);
#   - a client host partitioned (nft drops its packets): the server lets
#     that client go within the heartbeat timeout and serves the others; the
#     client works again after the partition heals;
#   - the server's process killed: every client's pending call returns
#     within the heartbeat timeout.
# Every process is bounded by `timeout`; the namespaces go when the script
# ends, however it ends. Needs root (exits 77, skipped, otherwise).
#   tests/netns/run.sh PROCESS_SERVER PROCESS_CLIENT
set -uo pipefail
server_program=$1
client_program=$2

here=$(dirname "$0")
# shellcheck source=tests/netns/hosts.sh
source "$here/hosts.sh"
needs_hosts

PREFIX=wt$$
net=10.213.77
server_address=$net.1
WORK=$(mktemp -d /tmp/wirro-netns-XXXXXX)
work=$WORK
heartbeat_timeout_ms=10000  # the default
# ---- the hosts, and their certificates, made now ---------------------------------------
make_hosts "$net" srv c1 c2 c3
certs=$work/certs
mkdir -p "$certs"
for ca in ca other-ca; do make_ca "$certs" "$ca"; done
issue "$certs" server ca "IP:$server_address" 2
for c in c1 c2 c3; do issue "$certs" "$c" ca "DNS:$c.hosts.test" 2; done
issue "$certs" stranger other-ca "DNS:stranger.hosts.test" 2
issue "$certs" expired ca "DNS:expired.hosts.test" -1

# Starts the server on HOST srv: SCHEME CLIENTS BLOCK_MS; sets $server_pid, $endpoint.
start_server() {
  local scheme=$1 clients=$2 block=$3
  endpoint="$scheme:$server_address:7400"
  : >"$work/server.out"
  # It ends by itself a minute after its start at the latest; $! is the
  # server itself (ip netns exec and env replace themselves with it).
  # shellcheck disable=SC2046
  ip netns exec "$PREFIX-srv" env $(tls_env "$certs" server) "$server_program" "$clients" "$block" "$endpoint" \
    >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  for _ in $(seq 100); do
    grep -q "^ready" "$work/server.out" && return 0
    sleep 0.05
  done
  fail "$scheme: the server did not start: $(cat "$work/server.out" "$work/server.err")"
  return 1
}
stop_server() {
  kill -9 "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
}
# Runs a client on HOST: HOST ID MODE CERT; output in $work/HOST.out.
client() {
  local host=$1 id=$2 mode=$3 cert=$4
  local variables=()
  if [[ $cert != none ]]; then read -ra variables <<<"$(tls_env "$certs" "$cert")"; else variables=("WIRRO_TLS_CA=$certs/ca.pem"); fi
  on "$host" env "${variables[@]}" timeout 90 "$client_program" "$id" "$mode" "$endpoint" \
    >"$work/$host.out" 2>"$work/$host.err"
}

for scheme in tcp tls; do
  echo "== $scheme"
  # -- the demo's flow from three hosts at once
  if start_server "$scheme" 3 0; then
    for i in 1 2 3; do client "c$i" "$i" job "c$i" & done
    wait_clients=$(jobs -p | grep -v "^$server_pid$")
    for pid in $wait_clients; do wait "$pid"; done
    for i in 1 2 3; do
      if grep -qx ok "$work/c$i.out"; then pass "$scheme: job of client $i from host c$i"; else
        fail "$scheme: job of client $i: $(cat "$work/c$i.out")"
      fi
    done
    stop_server
  fi

  # -- loss on one link
  for share in 5 20; do
    start_server "$scheme" 2 0 || continue
    drop c1 "$share"
    client c2 2 rounds c2 &
    other=$!
    client c1 1 rounds c1
    wait "$other"
    drop c1 0
    if grep -qx ok "$work/c1.out"; then
      pass "$scheme: $share% loss: every call completed, $(grep ^rounds "$work/c1.out")"
    else
      fail "$scheme: $share% loss: $(cat "$work/c1.out")"
    fi
    grep -qx ok "$work/c2.out" || fail "$scheme: the host beside the lossy one: $(cat "$work/c2.out")"
    if grep -q "connection ended" "$work/server.err"; then
      fail "$scheme: $share% loss ended a connection: $(grep "connection ended" "$work/server.err")"
    fi
    stop_server
  done

  # -- a partitioned client host, while its call is being served (for a
  # little longer than the heartbeat timeout: its stubs go once it is done)
  block_ms=$((heartbeat_timeout_ms + 2000))
  if start_server "$scheme" 10 "$block_ms"; then
    # shellcheck disable=SC2046
    ip netns exec "$PREFIX-c1" env $(tls_env "$certs" c1) "$client_program" 1 block "$endpoint" \
      >"$work/c1.out" 2>&1 &
    partitioned=$!
    for _ in $(seq 200); do
      grep -q "^blocking for client 1" "$work/server.out" && break
      sleep 0.05
    done
    drop c1 100
    cut=$(now_ms)
    client c2 2 job c2
    grep -qx ok "$work/c2.out" || fail "$scheme: a job during the partition: $(cat "$work/c2.out")"
    noticed=""
    while (($(now_ms) - cut < heartbeat_timeout_ms + 5000)); do
      if grep -q "nothing heard from the peer" "$work/server.err"; then
        noticed=$(($(now_ms) - cut))
        break
      fi
      sleep 0.05
    done
    if [[ -n $noticed ]] && ((noticed <= heartbeat_timeout_ms + 2000)); then
      pass "$scheme: partition noticed by the server after $noticed ms"
    else
      fail "$scheme: the partitioned client was not let go in time (${noticed:-never})"
    fi
    wait "$partitioned"
    returned=$(($(now_ms) - cut))
    released=""
    while (($(now_ms) - cut < block_ms + 5000)); do
      if grep -q "released client 1" "$work/server.out"; then
        released=$(($(now_ms) - cut))
        break
      fi
      sleep 0.05
    done
    if [[ -n $released ]]; then
      pass "$scheme: the partitioned client's stubs released $released ms after the cut (its call held them for $block_ms ms)"
    else
      fail "$scheme: the partitioned client's stubs were never released"
    fi
    if grep -q "^returned after" "$work/c1.out" && ((returned <= heartbeat_timeout_ms + 2000)); then
      pass "$scheme: the partitioned client's call returned $returned ms after the cut"
    else
      fail "$scheme: the partitioned client's call ($returned ms): $(cat "$work/c1.out")"
    fi
    drop c1 0
    client c1 1 job c1
    if grep -qx ok "$work/c1.out"; then pass "$scheme: the healed host works again"; else
      fail "$scheme: after the partition healed: $(cat "$work/c1.out")"
    fi
    stop_server
  fi

  # -- the server's process killed while every client waits for it
  if start_server "$scheme" 3 30000; then
    for i in 1 2 3; do client "c$i" "$i" block "c$i" & done
    for _ in $(seq 200); do
      (($(grep -c "^blocking" "$work/server.out") >= 3)) && break
      sleep 0.05
    done
    kill -9 "$server_pid"
    killed=$(now_ms)
    for pid in $(jobs -p); do wait "$pid" 2>/dev/null; done
    took=$(($(now_ms) - killed))
    for i in 1 2 3; do
      grep -q "^returned after" "$work/c$i.out" || fail "$scheme: client $i: $(cat "$work/c$i.out")"
    done
    if ((took <= heartbeat_timeout_ms)); then
      pass "$scheme: server killed: every pending call returned within $took ms"
    else
      fail "$scheme: server killed: the calls took $took ms to return"
    fi
  fi
done

echo "== tls: refused certificates"
if start_server tls 10 0; then
  check_refused() { # HOST CERT WHAT SERVER_SAYS
    client "$1" 9 job "$2"
    if grep -q "^reason TLS handshake failed" "$work/$1.out"; then
      pass "tls: $3 refused ($(grep "^cannot connect" "$work/$1.out" | sed 's/.*handshake failed: //'))"
    else
      fail "tls: $3 was not refused as a failed handshake: $(cat "$work/$1.out")"
    fi
    grep -q "Refused a client.*$4" "$work/server.err" || fail "tls: the server's report of $3 lacks \"$4\""
  }
  check_refused c1 stranger "a certificate of another CA" "failed the check"
  check_refused c2 none "no client certificate" "sent no certificate"
  check_refused c3 expired "an expired certificate" "certificate has expired"
  client c1 1 job c1
  grep -qx ok "$work/c1.out" || fail "tls: a good client after the refusals: $(cat "$work/c1.out")"
  stop_server
fi

finish
