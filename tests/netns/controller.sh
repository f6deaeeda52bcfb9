#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# One controller serving its implementation on a Unix socket and on tls: at
# once, to busy workers in processes of their own: three on its own host
# over the socket, three on hosts of their own (network namespaces made
# here, on a bridge with the controller's, 10.213.78.0/24) over tls:, each
# worker with a Reconnector that registers its provider again. Then:
#   - a worker host is partitioned (nft drops its packets; then another's
#     link is taken down at the bridge): the controller lets that worker go
#     within the heartbeat timeout (the figure is printed, beside the
#     timeout + 10%); the other workers carry on, no call failing or taking
#     a second;
#   - the partition heals: the worker is back through its Reconnector within
#     the backoff's bound (an attempt's limit, then the longest delay);
#   - the controller is killed and started again: every worker, on either
#     endpoint, is back within the longest delay and served again.
# Every certificate is made now. Every process is bounded in time; the
# namespaces go when the script ends, however it ends. Needs root (exits
# 77, skipped, otherwise).
#   tests/netns/controller.sh PROCESS_SERVER BUSY_WORKER
set -uo pipefail
server_program=$1
worker_program=$2

here=$(dirname "$0")
# shellcheck source=tests/netns/hosts.sh
source "$here/hosts.sh"
needs_hosts

PREFIX=nh$$
net=10.213.78
WORK=$(mktemp -d /tmp/wirro-controller-XXXXXX)
heartbeat_interval_ms=1000
heartbeat_timeout_ms=3000
# busy_worker's own: each attempt is bounded by a second, the delays by half one.
attempt_limit_ms=1000
max_delay_ms=500
# What a machine shared with other work may add to a bound, against hangs only.
margin_ms=2000

make_hosts "$net" ctl w1 w2 w3
certs=$WORK/certs
mkdir -p "$certs"
make_ca "$certs" ca
issue "$certs" controller ca "IP:$net.1" 2
for host in w1 w2 w3; do issue "$certs" "$host" ca "DNS:$host.hosts.test" 2; done

unix_endpoint=unix:$WORK/controller.sock
tls_endpoint=tls:$net.1:7400
heartbeat=PROCESS_HEARTBEAT=$heartbeat_interval_ms/$heartbeat_timeout_ms
stop_file=$WORK/stop
# Worker ids: 1-3 local, over the socket; 11-13 on w1-w3, over tls:. Two of
# the remote ones are cut off in turn.
local_workers=(1 2 3)
remote_workers=(11 12 13)
workers=("${local_workers[@]}" "${remote_workers[@]}")
host_of() { echo "w$(($1 - 10))"; }
out_of() { echo "$WORK/worker-$1.out"; }

# Starts the controller on ctl, for CLIENTS workers to leave; sets $controller_pid.
start_controller() {
  local clients=$1
  : >"$WORK/controller.out"
  # It ends by itself a minute after its start at the latest; $! is the
  # controller itself (ip netns exec and env replace themselves with it).
  # shellcheck disable=SC2046
  ip netns exec "$PREFIX-ctl" env $(tls_env "$certs" controller) "$heartbeat" \
    "$server_program" "$clients" 0 "$unix_endpoint" "+$tls_endpoint" \
    >"$WORK/controller.out" 2>>"$WORK/controller.err" &
  controller_pid=$!
  for _ in $(seq 200); do
    if grep -q "^ready" "$WORK/controller.out"; then
      grep -qx "listening $unix_endpoint" "$WORK/controller.out" &&
        grep -qx "listening $tls_endpoint" "$WORK/controller.out" && return 0
      fail "the controller does not listen on both: $(cat "$WORK/controller.out")"
      return 1
    fi
    sleep 0.05
  done
  fail "the controller did not start: $(cat "$WORK/controller.out" "$WORK/controller.err")"
  return 1
}

start_worker() {
  local id=$1 host=ctl endpoint=$unix_endpoint tls=()
  if ((id > 10)); then
    host=$(host_of "$id")
    endpoint=$tls_endpoint
    read -ra tls <<<"$(tls_env "$certs" "$host")"
  fi
  ip netns exec "$PREFIX-$host" env "${tls[@]}" "$heartbeat" BUSY_WORKER_STOP="$stop_file" \
    timeout 150 "$worker_program" "$id" "$endpoint" >"$(out_of "$id")" 2>"$WORK/worker-$id.err" &
  worker_pids[id]=$!
}

# Waits up to MS for a line of FILE that starts with TEXT; then prints that
# line, or nothing if none came.
line_of() {
  local file=$1 text=$2 ms=$3 line
  local until=$(($(now_ms) + ms))
  while true; do
    line=$(grep -m1 "^$text" "$file")
    if [[ -n $line ]] || (($(now_ms) > until)); then
      echo "$line"
      return
    fi
    sleep 0.02
  done
}
# The same for a worker's line: prints its time (its "at T").
time_of() {
  local line
  line=$(line_of "$@")
  [[ -n $line ]] && echo "${line##* }"
}
# The lines of a worker that tell of a failure, a slow call or an end, at
# a time in [FROM, TO).
troubles() {
  awk -v from="$2" -v to="$3" \
    '/^(failed|slow|closed|bad)/ && $NF >= from && $NF < to' "$(out_of "$1")"
}
# The worker's count of calls that succeeded, as it last said it by time T.
calls_by() {
  awk -v t="$2" '/^progress/ && $NF <= t { calls = $2 } END { print calls + 0 }' "$(out_of "$1")"
}
# Whether the worker made calls between FROM and TO and none went wrong.
carried_on() {
  local id=$1 from=$2 to=$3 trouble
  trouble=$(troubles "$id" "$from" "$to")
  if [[ -n $trouble ]]; then
    fail "worker $id, $4: $trouble"
  elif (($(calls_by "$id" "$to") <= $(calls_by "$id" "$from"))); then
    fail "worker $id made no call $4 ($(calls_by "$id" "$from") calls before, as many after)"
  fi
}

echo "== the controller on $unix_endpoint and $tls_endpoint, workers ${workers[*]}"
start_controller 1000 || finish
declare -a worker_pids
for id in "${workers[@]}"; do start_worker "$id"; done
for id in "${workers[@]}"; do
  [[ -n $(time_of "$(out_of "$id")" "connected 1 at" 20000) ]] ||
    fail "worker $id did not connect: $(cat "$(out_of "$id")" "$WORK/worker-$id.err")"
done
((failures == 0)) || finish
busy=$(now_ms)
sleep 2
pass "every worker connected and busy"

# Cuts worker ID's host off (HOW: "drop", its packets dropped both ways by
# nft; "link", its link taken down at the bridge), then heals it; sets
# cut_at[ID] and back_at[ID].
partition() {
  local id=$1 how=$2 host line noticed bound within ended_at healed back attempts
  host=$(host_of "$id")
  echo "== worker $id's host partitioned ($how)"
  if [[ $how == drop ]]; then drop "$host" 100; else set_link "$host" down; fi
  cut_at[id]=$(now_ms)
  # The controller's line has no time of its own: it is looked for every 20 ms.
  line=$(line_of "$WORK/controller.out" "connection of client $id closed" \
    $((heartbeat_timeout_ms * 2 + margin_ms)))
  noticed=$(($(now_ms) - cut_at[id]))
  if [[ -z $line ]]; then
    fail "the controller never let worker $id go"
  else
    bound=$((heartbeat_timeout_ms * 11 / 10))
    within=within
    ((noticed <= bound)) || within=beyond
    echo "the controller let worker $id go after $noticed ms, $within the heartbeat" \
      "timeout + 10% ($bound ms): ${line#*: }"
    if ((noticed < heartbeat_timeout_ms - heartbeat_interval_ms)); then
      fail "worker $id was let go before its silence reached the timeout"
    elif ((noticed > heartbeat_timeout_ms + margin_ms)); then
      fail "worker $id was let go $noticed ms after the cut"
    else
      pass "the partition noticed by the controller"
    fi
    [[ $line == *"the peer fell silent" ]] || fail "not for its silence: $line"
  fi
  # The worker notices too, and tries to come back while it cannot.
  ended_at=$(time_of "$(out_of "$id")" "closed" $((heartbeat_timeout_ms + margin_ms)))
  if [[ -n $ended_at ]]; then
    line=$(grep -m1 "^closed" "$(out_of "$id")")
    line=${line#closed }
    echo "worker $id saw its connection end $((ended_at - cut_at[id])) ms after the cut:" \
      "${line% at *}"
  else
    fail "worker $id never saw its connection end"
  fi
  sleep 1.5
  if [[ $how == drop ]]; then drop "$host" 0; else set_link "$host" up; fi
  healed=$(now_ms)
  back_at[id]=$(time_of "$(out_of "$id")" "connected 2 at" \
    $((attempt_limit_ms + max_delay_ms + margin_ms * 2)))
  if [[ -z ${back_at[id]} ]]; then
    back_at[id]=$(now_ms)
    fail "worker $id did not come back: $(tail -n 5 "$(out_of "$id")")"
    return
  fi
  back=$((back_at[id] - healed))
  attempts=$(awk -v from="${cut_at[id]}" -v to="${back_at[id]}" \
    '/^attempt/ && $NF >= from && $NF < to' "$(out_of "$id")" | wc -l)
  echo "worker $id was back $back ms after the partition healed, after $attempts failed" \
    "attempts (an attempt's limit $attempt_limit_ms ms, the longest delay $max_delay_ms ms)"
  ((attempts > 0)) || fail "worker $id did not try to come back while it was cut off"
  if ((back <= attempt_limit_ms + max_delay_ms + margin_ms)); then
    pass "worker $id back through its Reconnector"
  else
    fail "worker $id took $back ms to come back"
  fi
}
declare -a cut_at back_at
partition 11 drop
partition 12 link
sleep 2
after_partitions=$(now_ms)
before=$failures
for id in "${workers[@]}"; do
  if [[ -n ${cut_at[id]:-} ]]; then
    carried_on "$id" "$busy" "${cut_at[id]}" "before its partition"
    carried_on "$id" "${back_at[id]}" "$after_partitions" "after its partition healed"
  else
    carried_on "$id" "$busy" "$after_partitions" "while others were cut off"
  fi
done
((failures == before)) &&
  pass "the other workers carried on, no call failing or taking a second; the healed ones work again"

echo "== the controller restarted"
kill -9 "$controller_pid"
wait "$controller_pid" 2>/dev/null
sleep 1
start_controller ${#workers[@]} || finish
ready=$(now_ms)
latest=0
declare -A back_of
for id in "${workers[@]}"; do
  connection=2
  [[ -n ${cut_at[id]:-} ]] && connection=3
  at=$(time_of "$(out_of "$id")" "connected $connection at" $((max_delay_ms + margin_ms * 2)))
  if [[ -z $at ]]; then
    fail "worker $id did not come back: $(tail -n 5 "$(out_of "$id")")"
    continue
  fi
  back_of[$id]=$at
  ((at - ready > latest)) && latest=$((at - ready))
done
echo "the last worker was back $latest ms after the controller (the longest delay $max_delay_ms ms)"
if ((latest <= max_delay_ms + margin_ms)); then
  pass "every worker on both endpoints back"
else
  fail "the last worker took $latest ms to come back"
fi
sleep 1.5
restarted=$(now_ms)
for id in "${!back_of[@]}"; do
  carried_on "$id" "${back_of[$id]}" "$restarted" "after the restart"
done

touch "$stop_file"
for id in "${workers[@]}"; do
  wait "${worker_pids[id]}"
  status=$?
  if ((status != 0)) || ! grep -qx "done" "$(out_of "$id")"; then
    fail "worker $id ended with $status: $(tail -n 3 "$(out_of "$id")") $(cat "$WORK/worker-$id.err")"
  fi
  bad=$(grep -c "^bad job" "$(out_of "$id")")
  ((bad == 0)) || fail "worker $id was sent values not its own in $bad jobs"
  echo "worker $id: $(grep "^calls " "$(out_of "$id")")"
done
wait "$controller_pid"
status=$?
((status == 0)) || fail "the restarted controller ended with $status: $(tail -n 3 "$WORK/controller.out")"

finish
