#!/usr/bin/env bash
# Starts the real corvane-sim on a free loopback port and runs the client program against it: the
# client sets an address with 0xFC01 and reads it back over a new connection, then a second client
# process finds the same address. For the Windows build both programs run under the emulator.
#
#   corvane_sim_exchange.sh <emulator or ""> <corvane-sim> <sim_tcp_client>
set -u
emulator=$1
sim=$2
client=$3
address=C0:11:22:33:44:55
start_wait_s=30   # Wine may take a while to start a process on a loaded machine
client_wait_s=60

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-sim-exchange.XXXXXX") || exit 1
sim_pid=

stop_sim() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null
    for _ in $(seq 50); do
      kill -0 "$sim_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  sim_pid=
}
cleanup() {
  stop_sim
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "corvane_sim_exchange: $*" >&2
  echo "--- corvane-sim stdout:" >&2
  cat "$work/sim.out" >&2
  echo "--- corvane-sim stderr:" >&2
  cat "$work/sim.err" >&2
  exit 1
}

# A simple command started with & is the simulator's own process (wine execs its loader), so its
# id is the one to stop. Its output files exist before the wait reads them.
: >"$work/sim.out"
${emulator:+"$emulator"} "$sim" --port 0 --controllers 1 </dev/null >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!

port=
for _ in $(seq $((start_wait_s * 10))); do
  port=$(sed -n 's/^corvane-sim listening on 127\.0\.0\.1:\([0-9][0-9]*\)\r*$/\1/p' "$work/sim.out")
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || fail "corvane-sim ended before it listened"
  sleep 0.1
done
[ -n "$port" ] || fail "no port line from corvane-sim within ${start_wait_s} s"
echo "corvane-sim on port $port"

export CORVANE_SIM=127.0.0.1:$port
timeout "$client_wait_s" ${emulator:+"$emulator"} "$client" set "$address" </dev/null ||
  fail "client (set) failed"
timeout "$client_wait_s" ${emulator:+"$emulator"} "$client" expect "$address" </dev/null ||
  fail "client (expect) failed"
kill -0 "$sim_pid" 2>/dev/null || fail "corvane-sim ended during the exchange"
echo "corvane_sim_exchange: ok"
