# shellcheck shell=bash
# SPDX-License-Identifier: Apache-2.0
# Network hosts for the scripts beside this one (sourced, not run): network
# namespaces on a bridge of their own (in one more namespace), made by the
# script and removed when it ends, however it ends, with whatever still runs
# in them; certificates made now; packet drops on one host's link.
#
#   needs_hosts                exits 77 (skipped) without root or a tool
#   make_hosts NET HOST...     hosts PREFIX-HOST at NET.1, NET.2, ... on
#                              PREFIX-sw's bridge; PREFIX and WORK must be
#                              set, WORK a folder the script owns
#   on HOST COMMAND...         runs COMMAND in that host
#   drop HOST SHARE            drops SHARE percent of HOST's packets both
#                              ways: 100 partitions it, 0 heals it
#   set_link HOST up|down      HOST's link, at the bridge: down partitions it
#   make_ca DIR NAME           a CA: DIR/NAME.pem and DIR/NAME.key
#   issue DIR NAME CA SAN DAYS a certificate of CA for SAN (such as
#                              "IP:10.0.0.1" or "DNS:a.test"), for both
#                              the server and the client side
#   tls_env DIR NAME           WIRRO_TLS_* for that certificate, in words
#   now_ms                     the wall clock in ms
#   fail WHY, pass WHAT        a check's outcome, told; failures counts them
#   finish                     "all passed" and exit 0, or how many failed
#                              and exit 1

hosts_made=()

needs_hosts() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: network namespaces need root"
    exit 77
  fi
  local tool
  for tool in ip nft openssl timeout; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed (scripts/install-deps.sh)"
      exit 77
    fi
  done
}

remove_hosts() {
  local host pid
  if [[ -n ${PREFIX:-} ]]; then
    # Whatever still runs in the hosts was started by the script.
    for host in "${hosts_made[@]}"; do
      for pid in $(ip netns pids "$PREFIX-$host" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    done
    for host in "${hosts_made[@]}" sw; do ip netns del "$PREFIX-$host" 2>/dev/null; done
  fi
  if [[ -n ${WORK:-} ]]; then rm -rf "$WORK"; fi
}
trap remove_hosts EXIT
trap 'exit 1' INT TERM

# Namespaces a run of the same script left when it was killed outright
# (its PREFIX's number is the pid of a process gone): removed first.
sweep_hosts() {
  local stem=${PREFIX%%[0-9]*} name owner pid
  for name in $(ip netns list | awk '{print $1}'); do
    [[ $name =~ ^${stem}([0-9]+)- ]] || continue
    owner=${BASH_REMATCH[1]}
    # Alive, and no zombie that nobody reaped yet.
    [[ $(ps -o stat= -p "$owner") == [^Z]* ]] && continue
    for pid in $(ip netns pids "$name" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    ip netns del "$name" 2>/dev/null
  done
}

make_hosts() {
  local net=$1 i host
  shift
  sweep_hosts
  ip netns add "$PREFIX-sw" || exit 1
  ip -n "$PREFIX-sw" link add name bridge0 type bridge
  ip -n "$PREFIX-sw" link set bridge0 up
  i=0
  for host in "$@"; do
    ip netns add "$PREFIX-$host" || exit 1
    hosts_made+=("$host")
    ip link add "v$i" netns "$PREFIX-sw" type veth peer name eth0 netns "$PREFIX-$host"
    ip -n "$PREFIX-sw" link set "v$i" master bridge0 up
    ip -n "$PREFIX-$host" addr add "$net.$((i + 1))/24" dev eth0
    ip -n "$PREFIX-$host" link set eth0 up
    ip -n "$PREFIX-$host" link set lo up
    i=$((i + 1))
  done
}

on() {
  local host=$1
  shift
  ip netns exec "$PREFIX-$host" "$@"
}

drop() {
  local host=$1 share=$2
  on "$host" nft delete table inet fault 2>/dev/null
  ((share == 0)) && return
  local match="numgen random mod 100 < $share"
  ((share >= 100)) && match=""
  on "$host" nft -f - <<RULES
table inet fault {
  chain in { type filter hook input priority 0; $match drop; }
  chain out { type filter hook output priority 0; $match drop; }
}
RULES
}

set_link() {
  local i
  for i in "${!hosts_made[@]}"; do
    [[ ${hosts_made[$i]} == "$1" ]] && ip -n "$PREFIX-sw" link set "v$i" "$2"
  done
}

make_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
make_ca() {
  make_key "$1/$2"
  openssl req -x509 -new -key "$1/$2.key" -out "$1/$2.pem" -days 2 -subj "/CN=$2" 2>/dev/null
  chmod 600 "$1/$2.key"
}
issue() {
  local dir=$1 name=$2 ca=$3 san=$4 days=$5
  make_key "$dir/$name"
  openssl req -new -key "$dir/$name.key" -out "$dir/$name.csr" -subj "/CN=$name" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth,clientAuth\n' "$san" >"$dir/$name.ext"
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/$ca.pem" -CAkey "$dir/$ca.key" \
    -CAcreateserial -days "$days" -extfile "$dir/$name.ext" -out "$dir/$name.pem" 2>/dev/null
  chmod 600 "$dir/$name.key"
  [[ -s $dir/$name.pem ]] || { echo "FAIL: cannot issue the certificate $name" && exit 1; }
}
tls_env() {
  echo "WIRRO_TLS_CA=$1/ca.pem WIRRO_TLS_CERT=$1/$2.pem WIRRO_TLS_KEY=$1/$2.key"
}

now_ms() { date +%s%3N; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
finish() {
  if ((failures > 0)); then
    echo "$failures failed"
    exit 1
  fi
  echo "all passed"
  exit 0
}
