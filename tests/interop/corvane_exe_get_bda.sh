#!/usr/bin/env bash
# Corvane.exe -get_bda under Wine on a btvirt controller. A Windows program has no Unix sockets, so
# it reaches btvirt's socket through a loopback TCP bridge (socat), with CORVANE_SIM=h4tcp:...
# Passes when the program prints btvirt's address (00:AA:01:<n>:00:42).
# The program runs from a copy in a scratch folder, so its store, logs and status file stay out of
# the build tree.
#   corvane_exe_get_bda.sh <btvirt socket folder> <emulator> <Corvane.exe>
set -euo pipefail
sockets=${1:?btvirt socket folder}
emulator=${2:?emulator}
program=${3:?Corvane.exe}

work=$(mktemp -d)
# Port 0: the system picks a free one, and socat names it in its log. The log exists before the
# wait below reads it (the redirection is the background process's, which may not have run yet).
: >"$work/socat.log"
socat -d -d TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork "UNIX-CONNECT:$sockets/bt-server-bredrle" \
  2>"$work/socat.log" </dev/null &
socat_pid=$!
cleanup() {
  kill "$socat_pid" 2>/dev/null || true
  wait "$socat_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=
# Up to 30 s: socat is used as soon as it listens.
for _ in $(seq 300); do
  port=$(sed -n 's/.*listening on AF=2 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/socat.log")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "socat did not start:" >&2
  cat "$work/socat.log" >&2
  exit 1
fi

mkdir "$work/exe"
cp "$program" "$work/exe/"
rc=0
# The start waits for the controller as long as it needs (at most 30 s), not its own 3 s.
(cd "$work/exe" && CORVANE_SIM="h4tcp:127.0.0.1:$port" CORVANE_CONTROLLER_WAIT_MS=30000 "$emulator" "./$(basename "$program")" -get_bda) \
  >"$work/out" 2>&1 </dev/null || rc=$?
tr -d '\r' <"$work/out" >"$work/out.txt"
cat "$work/out.txt"
echo
echo "(exit code $rc, bridge on port $port)"
grep -Eq '^BDA: 00:AA:01:[0-9A-F]{2}:00:42$' "$work/out.txt"
