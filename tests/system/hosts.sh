#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The network hosts of a soak run: the controller's host and two worker
# hosts, each a network namespace, on a bridge of their own (in a fourth
# namespace) with addresses of 10.213.91.0/24 that exist only inside them.
# The controller host is .1, the worker hosts .2 ("part", the one to be
# partitioned) and .3 ("lossy", the one to lose packets). Needs root.
#   hosts.sh up PREFIX          makes them (and removes those of runs that are gone)
#   hosts.sh drop PREFIX HOST SHARE
#                               drops SHARE percent of HOST's packets both ways
#                               (100: a partition; 0: healed)
#   hosts.sh down PREFIX        removes them, killing what still runs there
set -uo pipefail
command=$1
prefix=$2
net=10.213.91
hosts=(ctl part lossy)

down() {
  local p=$1
  for host in "${hosts[@]}"; do
    for pid in $(ip netns pids "$p-$host" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
  done
  for host in "${hosts[@]}" sw; do ip netns del "$p-$host" 2>/dev/null; done
}

case $command in
  up)
    # Namespaces of soak runs whose driver is gone (their prefix ends with its pid).
    for stale in $(ip netns list | awk '{print $1}' | grep -E '^soak[0-9]+-sw$'); do
      pid=${stale#soak}
      pid=${pid%-sw}
      kill -0 "$pid" 2>/dev/null || down "soak$pid"
    done
    ip netns add "$prefix-sw" || exit 1
    ip -n "$prefix-sw" link add name bridge0 type bridge
    ip -n "$prefix-sw" link set bridge0 up
    for i in "${!hosts[@]}"; do
      host=${hosts[$i]}
      ip netns add "$prefix-$host" || exit 1
      ip link add "sk$i" netns "$prefix-sw" type veth peer name eth0 netns "$prefix-$host" || exit 1
      ip -n "$prefix-sw" link set "sk$i" master bridge0 up
      ip -n "$prefix-$host" addr add "$net.$((i + 1))/24" dev eth0
      ip -n "$prefix-$host" link set eth0 up
      ip -n "$prefix-$host" link set lo up
    done
    ;;
  drop)
    host=$3
    share=$4
    ip netns exec "$prefix-$host" nft delete table inet soakfault 2>/dev/null
    ((share == 0)) && exit 0
    match="numgen random mod 100 < $share"
    ((share >= 100)) && match=""
    ip netns exec "$prefix-$host" nft -f - <<RULES
table inet soakfault {
  chain in { type filter hook input priority 0; $match drop; }
  chain out { type filter hook output priority 0; $match drop; }
}
RULES
    ;;
  down)
    down "$prefix"
    ;;
  *)
    echo "usage: hosts.sh up|drop|down PREFIX [HOST SHARE]" >&2
    exit 2
    ;;
esac
