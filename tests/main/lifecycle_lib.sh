# Helpers of the end-to-end scenarios in lifecycle.sh: a scratch copy of Corvane.exe, a controller
# simulator on a free loopback port, the service in the background, its short-lived clients, and
# bounded waits. Every process started here is tracked by its pid and ended on every exit path.
# Sourced by lifecycle.sh; expects EMULATOR, CORVANE_EXE, SIM_EXE and SCRATCH to be set.

# The executable runs on the real clock: its start-up gives a controller about 3 s to come up,
# which the simulator under Wine on busy processors can need longer for. Every start here may
# wait up to 30 s (it goes on as soon as the controller is up), so only a controller that never
# comes up fails a start.
export CORVANE_CONTROLLER_WAIT_MS=30000

# Pids of the background processes of this run (the service runs, probers, the simulator).
tracked_pids=()

log() { echo "[$(date +%H:%M:%S)] $*"; }

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${EXE_DIR:-}" ] && [ -d "$EXE_DIR/Log" ]; then
    echo "--- last service-log lines:" >&2
    service_log | tail -40 >&2
  fi
  exit 1
}

track() { tracked_pids+=("$1"); }

# Ends every tracked process that is still there, by its own pid: the wineserver is shared with
# other tests, so nothing broader may be killed.
cleanup() {
  local pid
  for pid in "${tracked_pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
    fi
  done
  for pid in "${tracked_pids[@]}"; do
    local n=0
    while kill -0 "$pid" 2>/dev/null && ((n < 30)); do
      sleep 0.1
      n=$((n + 1))
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # A process still running the scratch copy is one of ours that escaped the tracking.
  local leftover
  for leftover in $(scratch_processes); do
    kill -KILL "$leftover" 2>/dev/null || true
  done
}

# Pids of the processes running the scratch copy of the executable (only this run uses it):
# Wine leaves the path it was given as the process's first argument.
scratch_processes() {
  local dir argv0
  for dir in /proc/[0-9]*; do
    argv0=""
    { IFS= read -r -d '' argv0 <"$dir/cmdline"; } 2>/dev/null || true
    [ "$argv0" = "$SCRATCH/exe/Corvane.exe" ] && echo "${dir#/proc/}"
  done
  return 0
}

expect_no_leftover() {
  local left pid report=""
  left=$(scratch_processes)
  [ -z "$left" ] && return
  for pid in $left; do report+=$'\n'"$pid: $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)"; done
  fail "processes of the executable are left:$report"
}

# A fresh executable folder with its own copy of the executable and Logger.txt holding 3, so
# every line reaches the service log.
prepare_exe_folder() {
  rm -rf "$SCRATCH"
  mkdir -p "$SCRATCH/exe"
  cp "$CORVANE_EXE" "$SCRATCH/exe/Corvane.exe"
  # The definition files that the build installs beside the executable.
  local defs
  defs="$(dirname "$CORVANE_EXE")/tracedefs"
  [ ! -d "$defs" ] || cp -r "$defs" "$SCRATCH/exe/tracedefs"
  printf 3 >"$SCRATCH/exe/Logger.txt"
  EXE="$SCRATCH/exe/Corvane.exe"
  EXE_DIR="$SCRATCH/exe"
}

# Starts the simulator with one controller (one controller keeps one identity across the
# opens of successive runs) and exports CORVANE_SIM with the port it chose. Further arguments go
# to the simulator.
start_sim() {
  local sim_log="$SCRATCH/sim.log"
  # The log exists before the wait below reads it: the redirection is the background process's,
  # which a busy machine may not have run yet.
  : >"$sim_log"
  "$EMULATOR" "$SIM_EXE" --port 0 --controllers 1 "$@" </dev/null >"$sim_log" 2>&1 &
  SIM_PID=$!
  track "$SIM_PID"
  await_line "$SIM_PID" "$sim_log" '^corvane-sim listening on 127\.0\.0\.1:[0-9]' "the simulator"
  local port
  port=$(sed -n 's/^corvane-sim listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$sim_log")
  export CORVANE_SIM="127.0.0.1:$port"
  log "simulator on $CORVANE_SIM"
}

# Processor time (user and system, in clock ticks) the process has used so far; empty when it is
# gone.
cpu_ticks() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The fields after "pid (name) ": utime and stime are the 12th and 13th of them.
  read -r -a fields <<<"${stat##*) }"
  echo $((fields[11] + fields[12]))
}

# How long a program may go without using any processor time before it counts as hung. A client
# waits for the service at most 20 s (a busy pipe) plus 10 s (its answer); everything else it
# does uses the processor, so a loaded machine makes it slower, never idle this long.
STALL_S=60

# Runs a program (Wine keeps its process id through the start) with its standard output in
# `out` and waits for its end. A hang guard, not a time limit: the program is killed, and the
# status is 124, only after it has used no processor time for STALL_S seconds.
run_unless_stalled() {
  local out=$1
  shift
  "$@" </dev/null >"$out" 2>>"$SCRATCH/clients.err" &
  local pid=$! last="" ticks still_since=$SECONDS
  while kill -0 "$pid" 2>/dev/null; do
    ticks=$(cpu_ticks "$pid")
    if [ "$ticks" != "$last" ]; then
      last=$ticks
      still_since=$SECONDS
    elif ((SECONDS - still_since >= STALL_S)); then
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      echo "$* used no processor time for $STALL_S s: killed" >>"$SCRATCH/clients.err"
      return 124
    fi
    sleep 0.1
  done
  wait "$pid"
}

# Waits until the background program `pid` has written a line matching `pattern` (grep) to `file`.
# A hang guard, not a time limit: it fails when the program ends first, or when it has used no
# processor time for STALL_S seconds without writing the line (a start-up under Wine on busy
# processors is only slow).
await_line() {
  local pid=$1 file=$2 pattern=$3 what=$4 last="" ticks still_since=$SECONDS
  while ! grep -q -e "$pattern" "$file" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || fail "$what ended: $(cat "$file")"
    ticks=$(cpu_ticks "$pid")
    if [ "$ticks" != "$last" ]; then
      last=$ticks
      still_since=$SECONDS
    elif ((SECONDS - still_since >= STALL_S)); then
      fail "$what used no processor time for $STALL_S s before it was ready: $(cat "$file")"
    fi
    sleep 0.1
  done
}

# Runs a client of the executable to its end (killed only when it hangs) and leaves its standard
# output, with Windows line ends made plain, in CLIENT_OUT and its exit code in CLIENT_RC.
run_client() {
  local out="$SCRATCH/client.$BASHPID.out"
  CLIENT_RC=0
  run_unless_stalled "$out" "$EMULATOR" "$EXE" "$@" || CLIENT_RC=$?
  CLIENT_OUT=$(tr -d '\r' <"$out")
  rm -f "$out"
}

# Runs a client and requires a failure (an exit code other than 0) and exactly `expected` on
# its standard output.
expect_client_fails() {
  local expected=$1
  shift
  run_client "$@"
  ((CLIENT_RC != 0 && CLIENT_RC != 124)) ||
    fail "Corvane.exe $* exited with $CLIENT_RC, expected a failure (output: [$CLIENT_OUT])"
  [ "$CLIENT_OUT" = "$expected" ] ||
    fail "Corvane.exe $* printed [$CLIENT_OUT], expected [$expected]"
}

# Runs a client and requires exit code 0 and exactly `expected` on its standard output.
expect_client() {
  local expected=$1
  shift
  run_client "$@"
  ((CLIENT_RC == 0)) || fail "Corvane.exe $* exited with $CLIENT_RC (output: [$CLIENT_OUT])"
  [ "$CLIENT_OUT" = "$expected" ] ||
    fail "Corvane.exe $* printed [$CLIENT_OUT], expected [$expected]"
}

# Starts `Corvane.exe -start` in the background; its pid is SERVICE_PID.
start_service() {
  "$EMULATOR" "$EXE" -start </dev/null >>"$SCRATCH/service.out" 2>&1 &
  SERVICE_PID=$!
  track "$SERVICE_PID"
}

# Waits up to `seconds` for the process to end. SERVICE_RC is its exit code, or 124 when it is
# still running.
wait_exit() {
  local pid=$1 seconds=$2 n=0
  while kill -0 "$pid" 2>/dev/null && ((n < seconds * 10)); do
    sleep 0.1
    n=$((n + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    SERVICE_RC=124
    return
  fi
  SERVICE_RC=0
  wait "$pid" || SERVICE_RC=$?
}

# HCI Reset commands in a btsnoop capture of the simulator (H4 records, host to controller): every
# stack that opens the controller starts with one.
capture_resets() {
  od -An -tx1 -v "$1" | tr -d ' \n' | grep -o -E '000000040000000400000002[0-9a-f]{24}01030c00' | wc -l
}

# Every service-log line of the executable folder; a log is named after the second it opened
# in, so one run may write several files and several runs one file.
service_log() { cat "$EXE_DIR"/Log/*.txt 2>/dev/null | tr -d '\r'; }

# Number of service-log lines holding the fixed text.
log_count() { service_log | grep -c -F -- "$1" || true; }

# Waits up to `seconds` until the service's control pipe answers: -auto_reconnect is sent until
# the service logs that it received it (the command changes nothing). Returns 1 when the service
# ended first (a start that lost the instance lock ends quietly) or the time ran out.
wait_control_pipe() {
  local seconds=$1 start=$SECONDS
  local before
  before=$(log_count "Receive command (AUTO_RECONNECT_SETTING)")
  while ((SECONDS - start < seconds)); do
    kill -0 "$SERVICE_PID" 2>/dev/null || return 1
    run_client -auto_reconnect
    if (($(log_count "Receive command (AUTO_RECONNECT_SETTING)") > before)); then
      [ "$CLIENT_OUT" = "Enabled" ] ||
        fail "-auto_reconnect printed [$CLIENT_OUT] for the service's answer 0, expected [Enabled]"
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# Waits up to `seconds` until -status prints "Running".
wait_status_running() {
  local seconds=$1 start=$SECONDS
  while ((SECONDS - start < seconds)); do
    kill -0 "$SERVICE_PID" 2>/dev/null || fail "the service ended before it ran: $(cat "$SCRATCH/service.out")"
    run_client -status
    [ "$CLIENT_OUT" = "Running" ] && return 0
    sleep 0.2
  done
  fail "-status did not print Running within $seconds s (last: [$CLIENT_OUT])"
}

# Sends -stop and requires the service to end with 0 within `seconds`.
stop_service() {
  local seconds=$1
  expect_client "Stop process ..." -stop
  wait_exit "$SERVICE_PID" "$seconds"
  ((SERVICE_RC != 124)) || fail "the service did not end within $seconds s of -stop"
  ((SERVICE_RC == 0)) || fail "the service ended with $SERVICE_RC after -stop"
}

# The file name of the stack's NV store beside the executable.
nv_store_file() {
  if [ -z "${COMPUTER_NAME:-}" ]; then
    run_unless_stalled "$SCRATCH/computer-name.out" "$EMULATOR" cmd /c echo %COMPUTERNAME% || true
    COMPUTER_NAME=$(tr -d '\r\n' <"$SCRATCH/computer-name.out")
    [ -n "$COMPUTER_NAME" ] || fail "could not read COMPUTERNAME"
  fi
  echo "$EXE_DIR/${COMPUTER_NAME}_stackNVRAM_1234.nv"
}

# The checks after a stop: no self-kill and no thread that missed its join.
expect_clean_stop_log() {
  local kills timeouts
  kills=$(log_count "Kill")
  timeouts=$(log_count "Close thread timeout")
  ((kills == 0)) || fail "the service log has $kills Kill lines:
$(service_log | grep -F Kill)"
  ((timeouts == 0)) || fail "threads missed their join:
$(service_log | grep -F 'Close thread timeout')"
}

# Milliseconds of the real clock.
now_ms() { date +%s%3N; }

# The time of a service-log line ("[2026-12-14 17:14:22.712] ...") in milliseconds of the real
# clock (the log writes local time).
log_line_ms() {
  local stamp
  stamp=$(sed -n 's/^\[\([0-9-]* [0-9:.]*\)\].*/\1/p' <<<"$1")
  [ -n "$stamp" ] || fail "no time stamp in the log line [$1]"
  date -d "$stamp" +%s%3N
}

# Every error line of the service log at most once a second: the same text (without the count of
# held-back repeats) twice in one second is a failure that was not limited.
expect_errors_limited() {
  local repeated
  repeated=$(service_log | grep -F '[ERR]' |
    sed -E 's/^\[([0-9-]+ [0-9:]+)\.[0-9]+\] (.*)$/\1 \2/; s/, [0-9]+ more since$//' |
    sort | uniq -d)
  [ -z "$repeated" ] || fail "error lines repeated within a second:
$repeated"
}

# The service's control pipe, as a name for pipe_tool.
CONTROL_PIPE='\\.\pipe\BaseStationFirmwareUpgrade'

# Starts `pipe_tool <args>` in the background (its output in $SCRATCH/<label>.out) and waits until
# it says it is in place; its pid is TOOL_PID.
start_tool() {
  local label=$1
  shift
  local out="$SCRATCH/$label.out"
  "$EMULATOR" "$PIPE_TOOL" "$@" </dev/null >"$out" 2>&1 &
  TOOL_PID=$!
  track "$TOOL_PID"
  await_line "$TOOL_PID" "$out" 'in place\|^squatting' "pipe_tool $*"
}

# Ends a background program of this run by its pid.
end_tool() {
  kill -TERM "$1" 2>/dev/null || true
  wait_exit "$1" 10
  kill -KILL "$1" 2>/dev/null || true
}

