#!/usr/bin/env bash
# End-to-end runs of Corvane.exe under Wine against corvane-sim, as a user drives it from the
# command line. Each scenario works in its own scratch copy of the executable's folder (logs, NV
# store and reports are written beside the executable) with its own simulator on a free port.
#
#   lifecycle.sh <scenario> <emulator> <Corvane.exe> <corvane-sim.exe> <scratch folder>
#
# Scenarios: lifecycle, status, address, stress (CORVANE_STRESS_CYCLES cycles, 3 by default).
# The service's names (control pipe, lock file in the temporary folder, process name) are shared
# by the whole Wine prefix, so the scenarios that run the service must not run beside each other
# or beside other runs of the executable.
set -euo pipefail

SCENARIO=$1
EMULATOR=$2
CORVANE_EXE=$3
SIM_EXE=$4
SCRATCH=$5

. "$(dirname "$0")/lifecycle_lib.sh"
trap cleanup EXIT

# Bounds of the waits, in seconds: generous for a loaded machine, short of the CTest time-out.
READY_S=45
STOP_S=20

scenario_lifecycle() {
  prepare_exe_folder
  local nv
  nv=$(nv_store_file)
  [ ! -e "$nv" ] || fail "stale NV store in a fresh folder"

  # Without a controller the start fails with -1, and its lock goes with its process.
  unset CORVANE_SIM
  run_client -start
  ((CLIENT_RC == 255)) || fail "-start without a controller exited with $CLIENT_RC, expected -1"
  (($(log_count "[ERR] ROVudavazInit Init BT FAIL.") == 1)) || fail "no start-failure line"
  expect_client "Stopped" -status

  start_sim
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"
  log "service up"

  # A second instance finds the lock held twice and ends quietly after its one-second retry.
  local started=$SECONDS
  expect_client "" -start
  ((SECONDS - started < 20)) || fail "a second -start took $((SECONDS - started)) s to give up"
  kill -0 "$SERVICE_PID" 2>/dev/null || fail "the service ended beside a second -start"

  stop_service "$STOP_S"
  log "service ended with 0"
  # The server received the bare command text.
  (($(log_count "Receive command (STOP_DUVAD_APP)") == 1)) ||
    fail "the service did not receive exactly one STOP_DUVAD_APP:
$(service_log)"
  local quits
  quits=$(service_log | grep -c 'Quit Corvane$' || true)
  ((quits == 1)) || fail "\"Quit Corvane\" logged $quits times:
$(service_log)"
  service_log | grep -q '\[DEZIRERI\]Quit Corvane$' || fail "the Quit Corvane line carries a tag"
  (($(log_count "CloseThreadAndReset - done") == 1)) || fail "the stack was not de-initialised"
  expect_clean_stop_log
  [ -f "$nv" ] || fail "no NV store $(basename "$nv") beside the executable after the stop"
  [ "$(head -c 2 "$nv" | od -An -tx1 | tr -d ' \n')" = "50f0" ] || fail "the NV store is not a store file"
  expect_client "Stopped" -status
  expect_no_leftover
}

scenario_status() {
  prepare_exe_folder
  start_sim
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"

  expect_client "Running" -status -token 7
  local status
  status=$(tr -d '\r' <"$EXE_DIR/corvane-output.txt")
  [ "$status" = $'7\nRunning' ] || fail "corvane-output.txt holds [$status], expected [7\\nRunning]"

  # The log options rewrite Logger.txt here and switch the running service.
  expect_client "Enable log error" -logerror
  [ "$(cat "$EXE_DIR/Logger.txt")" = 2 ] || fail "-logerror left Logger.txt [$(cat "$EXE_DIR/Logger.txt")]"
  (($(log_count "Receive command (ENABLE_DUVAD_APP_ERROR_LOG)") == 1)) ||
    fail "the service did not receive ENABLE_DUVAD_APP_ERROR_LOG"
  expect_client "Disable log" -nolog
  [ "$(cat "$EXE_DIR/Logger.txt")" = 1 ] || fail "-nolog left Logger.txt [$(cat "$EXE_DIR/Logger.txt")]"
  # With the log off the service still answers, and logs nothing of it.
  local received
  received=$(log_count "Receive command (AUTO_RECONNECT_SETTING)")
  expect_client "Enabled" -auto_reconnect
  (($(log_count "Receive command (AUTO_RECONNECT_SETTING)") == received)) ||
    fail "the service logged while its log was off"
  expect_client "Enable log" -log
  [ "$(cat "$EXE_DIR/Logger.txt")" = 3 ] || fail "-log left Logger.txt [$(cat "$EXE_DIR/Logger.txt")]"

  stop_service "$STOP_S"
  # Logged again after -log.
  (($(service_log | grep -c 'Quit Corvane$' || true) == 1)) || fail "no single Quit Corvane after -log"
  expect_client "Stopped" -status
  status=$(tr -d '\r' <"$EXE_DIR/corvane-output.txt")
  [ "$status" = $'0\nStopped' ] || fail "corvane-output.txt holds [$status], expected [0\\nStopped]"
  # No service: no answer, which reads as enabled, and a stop that has nobody to stop.
  expect_client "Enabled" -auto_reconnect
  expect_client "Stop process ..." -stop
  expect_no_leftover
}

scenario_address() {
  prepare_exe_folder
  start_sim
  expect_client "BDA: C0:DE:00:00:00:01" -get_bda
  expect_client "Set bda done" -set_bda 00:11:22:33:44:55
  # The simulated controller keeps its address across opens and resets.
  expect_client "BDA: 00:11:22:33:44:55" -get_bda
  rm -f "$EXE_DIR/nv_dump.txt"
  expect_client "Dump nv done" -dump_nv
  [ -f "$EXE_DIR/nv_dump.txt" ] || fail "-dump_nv wrote no nv_dump.txt"
  expect_no_leftover
}

# One record that no part of the service writes (id 1000, value 7, one item "NVOK"): it must
# come back in the file after every stop.
readonly SEED_RECORD_HEX="e8030700010004004e564f4b"

nv_hex() { od -An -tx1 -v "$1" | tr -d ' \n'; }

# -status clients run in a loop until the flag file appears.
prober() {
  local out=$1
  while [ ! -e "$SCRATCH/stop-probers" ]; do
    run_client -status
    echo "$CLIENT_RC $CLIENT_OUT" >>"$out"
  done
}

scenario_stress() {
  local cycles=${CORVANE_STRESS_CYCLES:-3}
  prepare_exe_folder
  local nv
  nv=$(nv_store_file)
  printf '\x50\xf0\x01\x00\xe8\x03\x07\x00\x01\x00\x04\x00NVOK' >"$nv"
  start_sim

  local probers=2 i
  for ((i = 0; i < probers; i++)); do
    prober "$SCRATCH/probe-$i.txt" &
    track $!
  done

  local cycle quiet_starts=0 attempts
  for ((cycle = 1; cycle <= cycles; cycle++)); do
    attempts=0
    while :; do
      attempts=$((attempts + 1))
      ((attempts <= 5)) || fail "cycle $cycle: no start took the instance lock in 5 attempts"
      start_service
      if wait_control_pipe "$READY_S"; then break; fi
      wait_exit "$SERVICE_PID" 5
      ((SERVICE_RC != 124)) || fail "cycle $cycle: the service neither answered nor ended in $READY_S s"
      ((SERVICE_RC == 0)) || fail "cycle $cycle: the start failed with $SERVICE_RC: $(tail -5 "$SCRATCH/service.out")"
      # Both lock tries met a -status probe: the start ended quietly, as it should.
      quiet_starts=$((quiet_starts + 1))
      log "cycle $cycle: a start lost the instance lock to a probe; retrying"
    done
    stop_service "$STOP_S"
    expect_clean_stop_log
    local quits
    quits=$(service_log | grep -c 'Quit Corvane$' || true)
    ((quits == cycle)) || fail "cycle $cycle: \"Quit Corvane\" logged $quits times in all"
    [ -f "$nv" ] || fail "cycle $cycle: the NV store is gone"
    case $(nv_hex "$nv") in
      50f0*"$SEED_RECORD_HEX"*) ;;
      *) fail "cycle $cycle: the NV store lost its record: $(nv_hex "$nv")" ;;
    esac
    log "cycle $cycle done"
  done

  touch "$SCRATCH/stop-probers"
  local probes=0 file line
  for pid in "${tracked_pids[@]}"; do
    [ "$pid" = "$SIM_PID" ] && continue
    wait_exit "$pid" 60
  done
  for ((i = 0; i < probers; i++)); do
    file="$SCRATCH/probe-$i.txt"
    [ -f "$file" ] || continue
    while IFS= read -r line; do
      case $line in
        "0 Running" | "0 Stopped") probes=$((probes + 1)) ;;
        *) fail "a -status probe answered [$line]" ;;
      esac
    done <"$file"
  done
  expect_no_leftover
  log "stress: $cycles cycles, $quiet_starts quiet starts retried, $probes -status probes"
}

case $SCENARIO in
  lifecycle | status | address | stress) "scenario_$SCENARIO" ;;
  *) fail "unknown scenario $SCENARIO" ;;
esac
# The logs and reports stay for a look; the copy of the executable is large.
rm -f "$EXE"
log "PASS $SCENARIO"
