#!/usr/bin/env bash
# End-to-end runs of Corvane.exe under Wine against corvane-sim, as a user drives it from the
# command line. Each scenario works in its own scratch copy of the executable's folder (logs, NV
# store and reports are written beside the executable) with its own simulator on a free port.
#
#   lifecycle.sh <scenario> <emulator> <Corvane.exe> <corvane-sim.exe> <scratch folder> <pipe_tool.exe>
#                [<stack_node.exe>]
#
# Scenarios: lifecycle, status, address, stress (CORVANE_STRESS_CYCLES cycles, 3 by default), and
# the service against what it must withstand: hostile_clients (clients that hold the control pipe,
# a command name that tries to add a log line), squatter (a program that took the control pipe's
# name first), stack_modes (the stack-only options beside a running service), controller_lost
# (the simulator killed under the service), tracedefs (the definition files beside the executable:
# the installed ones, then a faulty HCIDef.txt), run_script (scripts/run from two shells: a second
# shell during the first one's build, then Ctrl-C in the first), nv_refused (a foreign NV store
# file beside the executable), audio (the audio-controller pipe with the real Windows providers,
# its name first held by another program), hfp (the hands-free pipes against a phone: the stack
# node's audio gateway on the simulator's second controller, reached over H4 on the real clock),
# sessions (the OBEX session records of the NV store across a restart), fts (the file transfer
# server found by a stack node's record search on the second controller, then browsed, written and
# read by its generic OBEX client), ag (the service's audio
# gateways against a hands-free unit: the stack node's hs role on the second controller), pairing
# (the pairing pipe bonds with a phone, the stack node's sec-acceptor role on the second
# controller, with numeric comparison; the key is in the NV file after the stop), bs_pm (the
# base-station power-management pipe against the stack node's first-generation station on the
# simulator's second controller, then, restarted with a passkey, connecting and disconnecting its
# second-generation station on the third, over H4 on the real clock), spp (the serial-port
# bridge's loopback ports against the stack node's phone role on the second controller), ancs (the
# notification pipes against the phone role with its LE side: found by the name of the
# hands-free link, paired, configured, an SMS, and the caller's name on the hands-free pipe), fota
# (an MCU image from the control pipe to the stack node's first-generation station and its upgrade
# service on the second controller, with status polls all along), opp (the object push server and
# client applications against the stack node's object push client and a raw OBEX client on the
# second controller: a card pushed, the default card pulled, names refused, a push cut off by a lost
# link), ftc (the file transfer client and the phone book client the service enables at stack enable
# publish their one shared phone-book client record; the stack node's file transfer client, a Windows build, lists, gets and puts
# against the service's server, and its files are checked on disk), avk (the AV sink application's
# dump file holds exactly the SBC frames the stack node's AV source streamed to it), pbc (the
# stack node's phone book client application, a Windows build, pulls the book and its size from
# the service's server), mse (the message access server's one preconfigured instance over
# test_files\mse\mas_1: the bonded stack node's MAP client lists the inbox and gets a message, the
# store's bMessage byte for byte), profile_uis (without a btui_cfg.txt the stack node's record
# search on the second controller finds the file transfer server's record; with "FTS_SUPPORTED 0"
# it does not, while the object push record is there both times; with "BLE_STACK_SUPPORT 1" and
# "FINDME_SUPPORTED 1" the node's GATT discovery over BR/EDR finds one service more, Immediate
# Alert, than without the file), trace (the trace file of a
# BR/EDR bonding and an LE bonding checked against the captures by the native trace_replay, in
# TRACE_REPLAY).
# The service's names (control pipe, lock file in the temporary folder, process name) are shared
# by the whole Wine prefix, so the scenarios that run the service must not run beside each other
# or beside other runs of the executable.
set -euo pipefail

SCENARIO=$1
EMULATOR=$2
CORVANE_EXE=$3
SIM_EXE=$4
SCRATCH=$5
PIPE_TOOL=${6:-}
STACK_NODE=${7:-}

. "$(dirname "$0")/lifecycle_lib.sh"
trap cleanup EXIT

# Bounds of the waits, in seconds: hang guards, generous for a loaded machine (a start may wait
# 30 s for its controller, lifecycle_lib.sh), short of the CTest time-out.
READY_S=90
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

  # A second instance finds the lock held twice and ends quietly after its one-second retry (the
  # retry's length is checked on virtual time in the host tests; here, that it ends by itself).
  expect_client "" -start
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
  # grep reads the whole log (no -q): under pipefail an early exit would fail the writer on SIGPIPE.
  service_log | grep '\[DEZIRERI\]Quit Corvane$' >/dev/null || fail "the Quit Corvane line carries a tag"
  (($(log_count "CloseThreadAndReset - done") == 1)) || fail "the stack was not de-initialised"
  expect_clean_stop_log
  [ -f "$nv" ] || fail "no NV store $(basename "$nv") beside the executable after the stop"
  [ "$(head -c 2 "$nv" | od -An -tx1 | tr -d ' \n')" = "50f0" ] || fail "the NV store is not a store file"
  # The application's blocks of a first start: magic and record count, then per record its id, its
  # value (the block size), one item and that item's length.
  local index
  index=$(od -An -tu2 -N 68 "$nv" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
  [ "$index" = "61520 8 1 35632 1 35632 4 8 1 8 6 6 1 6 7 65 1 65 8 6400 1 6400 9 964 1 964 10 316 1 316 12 700 1 700" ] ||
    fail "the NV store does not hold the application's items: $index"
  expect_client "Stopped" -status
  # The saved-device table of that file is read back, and nothing in it is bonded.
  rm -f "$EXE_DIR/nv_dump.txt"
  expect_client "Dump nv done" -dump_nv
  [ -f "$EXE_DIR/nv_dump.txt" ] || fail "-dump_nv after the stop wrote no nv_dump.txt"
  [ ! -s "$EXE_DIR/nv_dump.txt" ] || fail "nothing is bonded, yet nv_dump.txt lists: $(cat "$EXE_DIR/nv_dump.txt")"
  expect_no_leftover
}

# The definition files load before the entry point: the installed ones without a report; a faulty
# HCIDef.txt gives one service-log line with the parse error, and the service starts all the same.
scenario_tracedefs() {
  local run faulty="$(dirname "$0")/../stack/trace/defs_bad/missing_semicolon.txt"
  for run in installed faulty; do
    prepare_exe_folder
    [ -f "$EXE_DIR/tracedefs/HCIDef.txt" ] || fail "no tracedefs/HCIDef.txt installed beside Corvane.exe"
    [ "$run" = installed ] || cp "$faulty" "$EXE_DIR/tracedefs/HCIDef.txt"
    start_sim
    start_service
    wait_status_running "$READY_S"
    wait_control_pipe "$READY_S" || fail "$run: the control pipe did not answer within $READY_S s"
    stop_service "$STOP_S"
    local reports expected
    reports=$(log_count "PARSE ERROR")
    if [ "$run" = installed ]; then
      ((reports == 0)) || fail "installed files reported: $(service_log | grep -F 'PARSE ERROR')"
    else
      expected='HCIDef Parser Error: PARSE ERROR, tracedefs\HCIDef.txt, line 12, token '"'"'}'"'"' error="syntax error"'
      ((reports == 1)) || fail "$reports parse error lines, expected 1:
$(service_log)"
      (($(log_count "$expected") == 1)) || fail "not the expected report: $(service_log | grep -F 'PARSE ERROR')"
    fi
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    log "$run: $reports parse error lines"
  done
}

# The PC client's log tool creates both log switches and names the wide log's folder; once the
# service acts on the path-changed switch (at the next wide-log line; the audio controller writes
# one when a client initialises it) it opens the wide log there and the trace file beside the
# executable, and the protocol trace decoders, part of every start, write the HCI traffic from then
# on. The trace then covers a bonding with a phone by numeric comparison (the stack node's
# sec-acceptor role on the second controller), and, once that phone is gone, an LE pairing with
# another phone on the same controller (the phone role with its LE side, found through the
# hands-free link, as in ancs). After the stop the native trace_replay checks the trace file
# against the captures: the decoded packets are the replay of the service's capture, every mapped
# field equals tshark's and btmon's on both captures, and no link key or LTK of the run shows.
scenario_trace() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  [ -x "${TRACE_REPLAY:-}" ] || fail "no native trace_replay at [${TRACE_REPLAY:-}]: build the native preset's trace_replay first"
  prepare_exe_folder
  # The stations' prefix, and LE bonding with a full-size key and the encryption and identity keys.
  printf '%s\r\n' 'BS_G1_NAME_PREFIX=<KOVABS1>' 'SMP_KEY_SIZE=16' 'SMP_INIT_KEY=3' 'SMP_RESP_KEY=3' \
    >"$EXE_DIR/btui_cfg.txt"
  local wide="$SCRATCH/wide"
  mkdir -p "$wide"
  printf 'Z:%s\r\n' "${wide//\//\\}" >"$EXE_DIR/log_path.txt"
  start_tool switches switch 'Global\DUVADServiceLogEnable' 1 'Global\DUVADServiceLogPathChanged' 1
  local switches=$TOOL_PID
  start_phone_sim
  local h4_port=$PHONE_PORT
  "$EMULATOR" "$STACK_NODE" --role sec-acceptor --backend "h4tcp:127.0.0.1:$h4_port" --peer "$SERVICE_ADDR" \
    </dev/null >"$SCRATCH/bonder.out" 2>&1 &
  local peer=$!
  track "$peer"
  await_line "$peer" "$SCRATCH/bonder.out" '^listening=1' "the bonding phone"
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"
  local start=$SECONDS
  while ! ls "$EXE_DIR"/Log/*BTALog_*.txt >/dev/null 2>&1; do
    ((SECONDS - start < READY_S)) || fail "no trace file in $EXE_DIR/Log: $(ls "$EXE_DIR/Log")"
    ask_audio "CMD=Initize;SERIAL_NO=1;"
    sleep 1
  done
  ls "$wide"/Log/ROVudavazService_*.txt >/dev/null 2>&1 || fail "no wide log in the folder named: $(ls -R "$wide")"

  # Bonding over BR/EDR with numeric comparison.
  local reply
  await_pairing_pipe "$wide/Log"
  reply=$(ask_pairing "CMD=BT_SCANNING")
  [ ${#reply} = 2048 ] || fail "the scan's reply was [$reply]"
  reply=$(ask_pairing "CMD=BT_STOPSCAN")
  pair_by_pipe "the bonding's outcome"
  wait_exit "$peer" "$READY_S"
  grep -q -x 'link_key=[0-9a-f]\{32\}' <(tr -d '\r' <"$SCRATCH/bonder.out") ||
    fail "the bonding phone has no key: $(cat "$SCRATCH/bonder.out")"
  # The next phone on that controller has the same address and no key: the bond goes first.
  reply=$(ask_pairing "CMD=BT_UNPAIR;xxxx$PHONE_ADDR")
  [ "${reply:0:2}" = 00 ] || fail "the unpairing's reply was [${reply:0:16}] (00 is success)"

  # LE bonding with a first-generation station on the same controller (as in bs_pm): identified by
  # its serial, then every station woken.
  "$EMULATOR" "$STACK_NODE" --role bs1 --backend "h4tcp:127.0.0.1:$h4_port" --name KOVABS1AB0A0B --end-ms 600000 \
    </dev/null >"$SCRATCH/station.out" 2>&1 &
  peer=$!
  track "$peer"
  await_line "$peer" "$SCRATCH/station.out" '^address=' "the station"
  local replies
  replies=$("$EMULATOR" "$PIPE_TOOL" hex "$BSPM_PIPE" 0201000B0A0000,020400FFFFFFFF </dev/null | tr -d '\r' | paste -sd'|')
  [ "$replies" = "020100$BSPM_ZEROS|020400$BSPM_ZEROS" ] ||
    fail "the power-management replies were [$replies]: $(service_log | grep KOVA_BS_PM | tail -40)"

  stop_service "$STOP_S"
  end_tool "$peer"
  end_tool "$switches"
  kill "$SIM_PID" 2>/dev/null || true
  wait "$SIM_PID" 2>/dev/null || true
  local traces
  traces=$(ls "$EXE_DIR"/Log/*BTALog_*.txt)
  (($(wc -l <<<"$traces") == 1)) || fail "several trace files: $traces"
  "$TRACE_REPLAY" --check "$traces" "$SCRATCH/controller-0.btsnoop" "$SCRATCH/controller-1.btsnoop" \
    >"$SCRATCH/check.out" 2>&1 || fail "the trace file against the captures:
$(head -n 60 "$SCRATCH/check.out")"
  log "$(paste -sd'|' "$SCRATCH/check.out")"
  grep -q '^keys searched: [1-9][0-9]* link keys, [1-9][0-9]* LTKs' "$SCRATCH/check.out" ||
    fail "the captures hold no link key or no LTK: $(cat "$SCRATCH/check.out")"
  expect_clean_stop_log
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
  # No service: nothing to ask and nobody to stop, and each says so.
  expect_client_fails "Auto reconnect query failed: Corvane is not running" -auto_reconnect
  expect_client_fails $'Stop process ...\nStop failed: Corvane is not running' -stop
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
  [ ! -s "$EXE_DIR/nv_dump.txt" ] || fail "nothing is bonded, yet nv_dump.txt lists: $(cat "$EXE_DIR/nv_dump.txt")"
  expect_no_leftover
}

# One record that no part of the service writes (id 1000, value 7, one item "NVOK"): it must
# come back in the file after every stop.
# Its entry in the file's index (id, value, item count, item length) and its data, which comes last:
# no other record has a higher id.
readonly SEED_RECORD_INDEX_HEX="e803070001000400"
readonly SEED_RECORD_DATA_HEX="4e564f4b"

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
      50f0*"$SEED_RECORD_INDEX_HEX"*"$SEED_RECORD_DATA_HEX") ;;
      *) fail "cycle $cycle: the NV store lost its record: $(nv_hex "$nv" | head -c 400)" ;;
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

# The stop's own course on the service's log: the command arrived and "Quit Corvane" came after
# it. That the stop is prompt (it waits for no client and no time-out, only the stack's settle
# time) is shown on virtual time by the host and start-up tests; here the process's end is only
# waited for (STOP_S, a hang guard) and the time the stop took on the log is logged.
expect_stop_logged() {
  local received quit
  received=$(service_log | grep -F "Receive command (STOP_DUVAD_APP)" | tail -1)
  quit=$(service_log | grep 'Quit Corvane$' | tail -1)
  [ -n "$received" ] || fail "the service logged no STOP_DUVAD_APP"
  [ -n "$quit" ] || fail "the service logged no Quit Corvane"
  local took=$(($(log_line_ms "$quit") - $(log_line_ms "$received")))
  ((took >= 0)) || fail "Quit Corvane was logged before the stop arrived"
  log "the service stopped in $took ms on its own log"
}

# Waits until the service has logged `text` at least once (it must stay running meanwhile).
wait_log_line() {
  local text=$1 start=$SECONDS
  while (($(log_count "$text") == 0)); do
    kill -0 "$SERVICE_PID" 2>/dev/null || fail "the service ended before it logged [$text]"
    ((SECONDS - start < READY_S)) || fail "the service did not log [$text] within $READY_S s"
    sleep 0.1
  done
}

# Runs a client while others hold instances of the pipe and requires its answer. That it is served
# without waiting for their time-outs is shown on virtual time by the pipe server's own tests; a
# client's time here is mostly Wine starting a process, so it is only logged (a client that hangs
# is still killed and fails).
expect_served() {
  local expected=$1
  shift
  local t0
  t0=$(now_ms)
  expect_client "$expected" "$@"
  log "Corvane.exe $* served in $(($(now_ms) - t0)) ms"
}

scenario_hostile_clients() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  prepare_exe_folder
  start_sim
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"

  # One client connects and never writes, another sends a command and never reads the answer;
  # each comes back when cut off.
  start_tool silent hold "$CONTROL_PIPE"
  local silent=$TOOL_PID
  start_tool deaf deaf "$CONTROL_PIPE" "CMD=DISCONNECT_PHONE"
  local deaf=$TOOL_PID
  expect_served "Enabled" -auto_reconnect

  # A command name with a line break in it stays on its log line.
  local answer
  run_unless_stalled "$SCRATCH/forged.out" "$EMULATOR" "$PIPE_TOOL" send "$CONTROL_PIPE" \
    'CMD=A%0D%0A[2026-01-01 00:00:00.000] [DEZIRERI]Quit Corvane' || true
  answer=$(tr -d '\r' <"$SCRATCH/forged.out")
  [ "$answer" = $'CMD=A\n[2026-01-01 00:00:00.000] [DEZIRERI]Quit Corvane;RETURN_VALUE=UNKNOWN_CMD;' ] ||
    fail "the forged command was answered [$answer]"
  (($(log_count 'Receive command (A\r\n[2026-01-01 00:00:00.000] [DEZIRERI]Quit Corvane)') == 1)) ||
    fail "the command name is not on one escaped line:
$(service_log | grep -F -A1 'Receive command (A')"
  (($(service_log | grep -c 'Quit Corvane$' || true) == 0)) || fail "a forged line made it into the log"

  # Both are cut off at least once (each cut-off is logged) before the stop.
  wait_log_line "sent no complete message within 2000 ms"
  wait_log_line "did not take its reply within 2000 ms"
  expect_served "Stop process ..." -stop
  wait_exit "$SERVICE_PID" "$STOP_S"
  ((SERVICE_RC != 124)) || fail "the service did not end within $STOP_S s of the stop"
  ((SERVICE_RC == 0)) || fail "the service ended with $SERVICE_RC"
  expect_stop_logged
  expect_errors_limited
  expect_clean_stop_log
  end_tool "$silent"
  end_tool "$deaf"

  # A client that sends the stop and never reads the answer holds nothing back.
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"
  start_tool deaf_stop deaf "$CONTROL_PIPE" "CMD=STOP_DUVAD_APP"
  wait_exit "$SERVICE_PID" "$STOP_S"
  ((SERVICE_RC != 124)) || fail "a stop whose answer nobody read held the service for $STOP_S s"
  ((SERVICE_RC == 0)) || fail "the service ended with $SERVICE_RC"
  expect_stop_logged
  end_tool "$TOOL_PID"
  expect_clean_stop_log
  expect_client "Stopped" -status
  expect_no_leftover
}

scenario_squatter() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  prepare_exe_folder
  start_sim
  local instances
  # One instance, as most programs create it, and several, which a pipe that ignores the
  # first-instance flag (Wine) would let the service join.
  for instances in 1 10; do
    start_tool "squat$instances" squat "$CONTROL_PIPE" "$instances"
    local squatter=$TOOL_PID
    # No service runs: the clients say so, and the squatter hears nothing.
    expect_client_fails $'Stop process ...\nStop failed: Corvane is not running' -stop
    expect_client_fails "Auto reconnect query failed: Corvane is not running" -auto_reconnect
    expect_client_fails "Disconnect phone failed: Corvane is not running" -disconnect_phone
    ! grep -q '^received' "$SCRATCH/squat$instances.out" ||
      fail "the squatter received a command: $(cat "$SCRATCH/squat$instances.out")"

    # The service does not share the name: one error, and the start fails.
    local before
    before=$(log_count "is served by another program")
    run_client -start
    ((CLIENT_RC == 255)) || fail "-start beside a squatter ($instances) exited with $CLIENT_RC, expected -1"
    (($(log_count "is served by another program") == before + 1)) ||
      fail "not exactly one line about the taken name:
$(service_log | grep -F '[ERR]')"
    service_log | grep -F 'BsUpdate_G1: [ERR] \\.\pipe\BaseStationFirmwareUpgrade is served by another program' >/dev/null ||
      fail "the error does not name the control pipe"
    end_tool "$squatter"
  done
  (($(log_count "CloseThreadAndReset - done") == 2)) || fail "a failed start did not stop the stack"
  expect_errors_limited
  expect_client "Stopped" -status
  expect_no_leftover
}

scenario_stack_modes() {
  prepare_exe_folder
  local nv
  nv=$(nv_store_file)
  printf '\x50\xf0\x01\x00\xe8\x03\x07\x00\x01\x00\x04\x00NVOK' >"$nv"
  mkdir -p "$SCRATCH/capture"
  start_sim --capture "Z:$SCRATCH/capture"
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"

  local capture="$SCRATCH/capture/controller-0.btsnoop"
  [ -f "$capture" ] || fail "the simulator wrote no capture"
  # The stack's own bring-up may still be sending its last settings while the control pipe
  # already answers (a loaded machine), so the capture may grow meanwhile; a stack-only mode that
  # reached the controller would have begun with an HCI Reset of its own.
  local resets_before nv_before
  resets_before=$(capture_resets "$capture")
  nv_before=$(nv_hex "$nv")
  expect_client_fails "Corvane is running: stop it before -get_bda" -get_bda
  expect_client_fails "Corvane is running: stop it before -set_bda" -set_bda 00:11:22:33:44:55
  expect_client_fails "Corvane is running: stop it before -dump_nv" -dump_nv
  # Nothing reached the controller and the store is as it was.
  (($(capture_resets "$capture") == resets_before)) || fail "a stack-only mode opened the controller"
  [ "$(nv_hex "$nv")" = "$nv_before" ] || fail "the NV file changed: $(nv_hex "$nv")"
  [ ! -e "$EXE_DIR/nv_dump.txt" ] || fail "-dump_nv wrote its file beside the running service"
  kill -0 "$SERVICE_PID" 2>/dev/null || fail "the service ended"

  stop_service "$STOP_S"
  expect_clean_stop_log
  # Without a service they run, on the address the controller kept.
  expect_client "BDA: C0:DE:00:00:00:01" -get_bda
  expect_no_leftover
}

scenario_controller_lost() {
  prepare_exe_folder
  start_sim
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"

  local killed
  killed=$(now_ms)
  kill -KILL "$SIM_PID"
  wait_exit "$SIM_PID" 10
  # The service notices, says so once, and stops as for a removed box.
  wait_exit "$SERVICE_PID" "$STOP_S"
  ((SERVICE_RC != 124)) || fail "the service still runs $STOP_S s after its controller went"
  ((SERVICE_RC == 0)) || fail "the service ended with $SERVICE_RC"
  (($(log_count "Connection box lost") == 1)) || fail "not exactly one line about the lost box:
$(service_log | grep -F '[ERR]')"
  # The transport hears of the loss from the connection's end, not from a poll (the hub client's and
  # the USB transport's tests show it without time passing); here the delay is only logged.
  local noticed
  noticed=$(log_line_ms "$(service_log | grep -F 'Connection box lost')")
  log "the loss was logged $((noticed - killed)) ms after the kill"
  (($(log_count "Get Kova Quarvel device plug out") == 1)) || fail "the stop did not take the removal path"
  (($(log_count "CloseThreadAndReset - done") == 1)) || fail "the stack was not de-initialised"
  expect_errors_limited
  expect_clean_stop_log

  # A new simulator and a new start work.
  start_sim
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"
  stop_service "$STOP_S"
  expect_clean_stop_log
  expect_no_leftover
}

# scripts/run driven from two shells. RUN_SCRIPT is run with its own folder and Wine prefix in the
# scratch folder, the scratch copy of the executable and a build that waits for the test's go.
RUN_SCRIPT="$(cd "$(dirname "$0")/../.." && pwd)/scripts/run"

# Runs `scripts/run` as a second shell would, to its end: RUN_OUT and RUN_RC.
run_script_client() {
  local out="$SCRATCH/run-client.out"
  RUN_RC=0
  run_unless_stalled "$out" bash "$RUN_SCRIPT" "$@" || RUN_RC=$?
  RUN_OUT=$(tr -d '\r' <"$out")
}

expect_run_script() {
  local expected_rc=$1 expected=$2
  shift 2
  run_script_client "$@"
  ((RUN_RC == expected_rc)) || fail "scripts/run $* exited with $RUN_RC, expected $expected_rc (output: [$RUN_OUT])"
  [ "$RUN_OUT" = "$expected" ] || fail "scripts/run $* printed [$RUN_OUT], expected [$expected]"
}

scenario_run_script() {
  prepare_exe_folder
  RUN_DIR="$SCRATCH/run"
  local run_dir=$RUN_DIR
  # Whatever way this ends, nothing of the first shell's Wine stays behind (a first shell killed
  # by the cleanup has no time to stop it itself).
  trap 'cleanup; WINEPREFIX="$RUN_DIR/wineprefix" wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
  export CORVANE_RUN_DIR="$run_dir" CORVANE_RUN_EXE="$EXE" CORVANE_RUN_SIM="$SIM_EXE"
  # Every build that starts leaves a line, and stands still until the test's go (or the end of
  # the shell that started it).
  export CORVANE_RUN_BUILD="echo started >>'$SCRATCH/builds'; while [ ! -e '$SCRATCH/go' ] && kill -0 \$PPID 2>/dev/null; do sleep 0.1; done"

  # No owner: -status answers at once, without a build or Wine.
  expect_run_script 0 "Stopped" -status
  [ ! -e "$SCRATCH/builds" ] || fail "-status without an owner started a build"
  [ ! -e "$run_dir/wineprefix" ] || fail "-status without an owner started Wine"

  # The first shell owns the run and waits in its build. Its own process group stands for the
  # terminal's foreground group that Ctrl-C signals; SIGINT is put back to its default, since a
  # background command of a script starts with it ignored (and a shell cannot trap it then).
  setsid env --default-signal=INT bash "$RUN_SCRIPT" </dev/null >"$SCRATCH/owner.out" 2>&1 &
  local owner=$!
  track "$owner"
  : >>"$SCRATCH/builds"
  await_line "$owner" "$SCRATCH/builds" started "the first shell's build"

  # The second shell meanwhile is a client: it builds nothing, starts neither Wine nor a
  # simulator, and stops nothing of the first.
  expect_run_script 0 "Stopped" -status
  run_script_client
  ((RUN_RC == 1)) || fail "a second start during the first shell's build exited with $RUN_RC"
  run_script_client -stop
  ((RUN_RC == 1)) || fail "-stop during the first shell's build exited with $RUN_RC"
  (($(grep -c started "$SCRATCH/builds") == 1)) || fail "the second shell started a build"
  [ ! -e "$run_dir/wineprefix" ] || fail "the second shell started Wine"
  kill -0 "$owner" 2>/dev/null || fail "the first shell ended beside the second: $(cat "$SCRATCH/owner.out")"

  # The first shell's service starts, and the second shell sees it run.
  : >"$SCRATCH/go"
  local start=$SECONDS
  while :; do
    kill -0 "$owner" 2>/dev/null || fail "the first shell ended before its service ran: $(cat "$SCRATCH/owner.out")"
    run_script_client -status
    [ "$RUN_OUT" = "Running" ] && break
    ((SECONDS - start < READY_S)) || fail "-status did not print Running within $READY_S s (last: [$RUN_OUT])"
    sleep 0.2
  done
  log "service up under the first shell"

  # Ctrl-C in the first shell: the service gets -stop while its controller is still there, then
  # everything the shell started goes, and the shell ends with the service's 0.
  kill -INT -- "-$owner"
  wait_exit "$owner" "$STOP_S"
  ((SERVICE_RC != 124)) || fail "the first shell still runs $STOP_S s after Ctrl-C"
  ((SERVICE_RC == 0)) || fail "the first shell ended with $SERVICE_RC after Ctrl-C: $(cat "$SCRATCH/owner.out")"
  ! grep -q -e "Connection box lost" -e "plug out" "$SCRATCH/owner.out" ||
    fail "the first shell printed the controller's loss: $(cat "$SCRATCH/owner.out")"
  (($(log_count "Connection box lost") + $(log_count "plug out") == 0)) ||
    fail "the service lost its controller before the stop: $(service_log | grep -F '[ERR]')"
  expect_stop_logged
  expect_clean_stop_log
  expect_no_leftover
  # Wine's server stops its programs a moment after the shell's end: a hang guard, not a limit.
  local n=0
  while [ -n "$(prefix_processes "$run_dir/wineprefix")" ] && ((n < 100)); do
    sleep 0.1
    n=$((n + 1))
  done
  [ -z "$(prefix_processes "$run_dir/wineprefix")" ] ||
    fail "programs of the first shell's Wine prefix are left: $(prefix_processes "$run_dir/wineprefix")"
  expect_run_script 0 "Stopped" -status
}

# Pids of the processes that run in the Wine prefix `prefix` (its server, simulator, service).
prefix_processes() {
  local dir
  for dir in /proc/[0-9]*; do
    tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$1" && echo "${dir#/proc/}"
  done
  return 0
}

# A foreign file where the NV store should be: the service says in one error line (one that the
# errors-only log mode keeps) why the file was refused and where it went, keeps it, and saves its
# own store beside it.
scenario_nv_refused() {
  prepare_exe_folder
  local nv
  nv=$(nv_store_file)
  printf 'NOT AN NV STORE' >"$nv"
  start_sim
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"
  local lines
  lines=$(service_log | grep -F "NV store file" || true)
  [ "$(printf '%s\n' "$lines" | grep -c .)" = 1 ] || fail "expected one NV store line:
$(service_log)"
  case $lines in
    *"[ERR] NV store file "*"_stackNVRAM_1234.nv refused (not a store file), moved to "*"_stackNVRAM_1234.nv.bad1") ;;
    *) fail "the NV store line does not name the reason and the new name: $lines" ;;
  esac
  [ "$(cat "$nv.bad1")" = "NOT AN NV STORE" ] || fail "the refused file was not kept as $(basename "$nv").bad1"
  stop_service "$STOP_S"
  [ "$(head -c 2 "$nv" | od -An -tx1 | tr -d ' \n')" = "50f0" ] || fail "no store saved beside the refused file"
  [ "$(cat "$nv.bad1")" = "NOT AN NV STORE" ] || fail "the save touched the refused copy"
  expect_clean_stop_log
  expect_no_leftover
}

# The reliable-session records in the device database (item 1, the store file's first item at byte
# 68 of a first start's file): 15 records of 664 bytes from the block's byte 25,648; a record's
# app_id at 660 and its state at 661.
SESS_BASE=$((68 + 25648))
sess_byte() { od -An -tu1 -j $((SESS_BASE + 664 * $2 + $3)) -N 1 "$1" | tr -d ' '; }
sess_put() { printf "$4" | dd of="$1" bs=1 seek=$((SESS_BASE + 664 * $2 + $3)) conv=notrunc status=none; }

scenario_sessions() {
  prepare_exe_folder
  local nv
  nv=$(nv_store_file)
  start_sim
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"
  stop_service "$STOP_S"
  [ -f "$nv" ] || fail "no NV store after the first stop"
  # An active session (its folder kept), a suspended one, one being resumed.
  sess_put "$nv" 0 0 'C:\\x\\fts'
  sess_put "$nv" 0 660 '\001\001'
  sess_put "$nv" 1 660 '\002\002'
  sess_put "$nv" 2 0 'gone'
  sess_put "$nv" 2 660 '\003\003'
  local before_size
  before_size=$(stat -c %s "$nv")

  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"
  stop_service "$STOP_S"
  expect_clean_stop_log
  [ "$(stat -c %s "$nv")" = "$before_size" ] || fail "the NV store changed its size"
  [ "$(sess_byte "$nv" 0 661)/$(sess_byte "$nv" 0 660)" = "2/1" ] || fail "the active session is not suspended"
  [ "$(dd if="$nv" bs=1 skip=$((SESS_BASE)) count=8 status=none)" = 'C:\x\fts' ] || fail "the active session lost its folder"
  [ "$(sess_byte "$nv" 1 661)/$(sess_byte "$nv" 1 660)" = "2/2" ] || fail "the suspended session changed"
  [ "$(dd if="$nv" bs=1 skip=$((SESS_BASE + 664 * 2)) count=664 status=none | tr -d '\0' | wc -c)" = 0 ] ||
    fail "the session being resumed at the stop was not cleared"
  expect_no_leftover
}

AUDIO_PIPE='\\.\pipe\ZelAudioControl'

# Sends one request on the audio-controller pipe; AUDIO_ANSWER is what pipe_tool printed.
ask_audio() {
  run_unless_stalled "$SCRATCH/audio.out" "$EMULATOR" "$PIPE_TOOL" send "$AUDIO_PIPE" "$1" || true
  AUDIO_ANSWER=$(tr -d '\r' <"$SCRATCH/audio.out")
}

expect_audio() {
  ask_audio "$1"
  [ "$AUDIO_ANSWER" = "$2" ] || fail "$1 on the audio pipe was answered [$AUDIO_ANSWER], expected [$2]"
}

scenario_audio() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  prepare_exe_folder
  # The headset as btui_cfg.txt describes it; nothing in the Wine prefix is that headset.
  printf '%s\r\n' 'UsbAudioEndpointName=<ZT USB Audio>' 'UsbAudioVendorId=0x0A0B' \
    'UsbAudioProductId=0x0C0D' 'HidDeviceKey=<ZT Headset Control>' 'HidVendorId=0x0A0B' \
    'HidProductId=0x0C0E' >"$EXE_DIR/btui_cfg.txt"
  start_sim
  # Another program holds the audio pipe's name first: the service starts all the same, says so
  # once, and its audio server takes the name once that program is gone.
  start_tool audio_squat squat "$AUDIO_PIPE" 1
  local squatter=$TOOL_PID
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"
  wait_log_line "ZelAudioControl is served by another program: this server starts when it is free"
  ! grep -q '^received' "$SCRATCH/audio_squat.out" ||
    fail "the squatter received a command: $(cat "$SCRATCH/audio_squat.out")"
  end_tool "$squatter"
  local start=$SECONDS
  while ask_audio "CMD=GetPlaybackVolumeGainStatus;" && [ "$AUDIO_ANSWER" = "no pipe" ]; do
    ((SECONDS - start < READY_S)) || fail "the audio pipe did not come up within $READY_S s"
    sleep 0.1
  done
  [ "$AUDIO_ANSWER" = "CMD=GetPlaybackVolumeGainStatus;Result=1;" ] ||
    fail "a command before Initize was answered [$AUDIO_ANSWER]"
  (($(log_count "ZelAudioControl is served by another program") == 1)) ||
    fail "the taken name was not logged exactly once"

  expect_audio "CMD=Initize;SERIAL_NO=7;" "CMD=Initize;Result=0;SERIAL_NO=7;"
  # No headset under Wine, and no endpoint of its USB ids in whatever Wine lists.
  expect_audio "CMD=GetPlaybackVolumeGainStatus;" \
    "CMD=GetPlaybackVolumeGainStatus;Result=12;Status=Disable;"
  expect_audio "CMD=SetPlaybackVolumeGainStatus;Status=Enable;" \
    "CMD=SetPlaybackVolumeGainStatus;Result=12;"
  expect_audio "CMD=GetUSBPlaybackGUID;DeviceName=ZT USB Audio;" \
    "CMD=GetUSBPlaybackGUID;Result=0;GUID=;"
  expect_audio "CMD=GetUSBRecorderGUID;DeviceName=Speakers;" "CMD=GetUSBRecorderGUID;Result=18;GUID=;"
  expect_audio "CMD=GetHDMIPlaybackName;GUID={0.0.0.00000000}.{0};" \
    "CMD=GetHDMIPlaybackName;Result=0;DeviceName=;"
  expect_audio "SERIAL_NO=8;" "SOURCE=ZelAudioContrller;CMD=;RETURN_VALUE=ERROR;SERIAL_NO=8;"

  stop_service "$STOP_S"
  expect_clean_stop_log
  expect_errors_limited
  expect_no_leftover
}

HFP_COMMAND_PIPE='\\.\pipe\ZEL_BT_HFP_PIPE_NAME'
HFP_SENDER_PIPE='\\.\pipe\ZEL_BT_HFP_PIPE_NAME2'
# The simulator's second controller, where the phone runs.
PHONE_ADDR=c0:de:00:00:00:02

# Waits until the sender-pipe listener has printed `line` at least `count` times.
wait_heard() {
  local line=$1 count=$2 start=$SECONDS
  while (($(tr -d '\r' <"$SCRATCH/hfp_listen.out" | grep -c -x -F -- "$line" || true) < count)); do
    ((SECONDS - start < READY_S)) || fail "the sender pipe did not carry [$line] within $READY_S s:
$(cat "$SCRATCH/hfp_listen.out")
$(service_log | grep HFPServer | tail -40)"
    sleep 0.1
  done
}

tell_hfp() {
  local out
  out=$("$EMULATOR" "$PIPE_TOOL" tell "$HFP_COMMAND_PIPE" "$1" </dev/null | tr -d '\r')
  [ "$out" = told ] || fail "$1 on the command pipe: [$out]"
}

scenario_hfp() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  # The voice link runs over HCI through the call-audio codec on Wine's wave devices, and what the
  # phone sends is dumped beside the executable.
  printf '%s\r\n' 'HS_SCO_OVER_HCI=1' 'SCO_HCI_FILE_DUMP=1' 'AG_SCO_HCI_USE_TESTFILE=0' >"$EXE_DIR/btui_cfg.txt"
  # Wine's wave devices are ALSA's: a machine without a sound card gets a null one as the default,
  # which takes what is played and records silence.
  printf 'pcm.!default {\n  type null\n}\n' >"$SCRATCH/alsa-null.conf"
  export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$SCRATCH/alsa-null.conf"
  # The codec reports a failing wave device in the stack's trace file: the log switches turn it on.
  local wide="$SCRATCH/wide"
  mkdir -p "$wide"
  printf 'Z:%s\r\n' "${wide//\//\\}" >"$EXE_DIR/log_path.txt"
  start_tool switches switch 'Global\DUVADServiceLogEnable' 1 'Global\DUVADServiceLogPathChanged' 1
  local switches=$TOOL_PID
  # The hands-free link asks for security: the open pairs with Secure Simple Pairing, whose
  # comparison the client answers on the pairing pipe.
  start_phone_sim
  local h4_port=$PHONE_PORT
  # The phone waits to be opened; once it is, a call rings with the number 0246 and is answered
  # and ended on the phone; it reports and ends once a dial came. Its voice is a 440 Hz tone from
  # its test files, over HCI through its own codec.
  mkdir -p "$SCRATCH/phone/test_files/sco"
  ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=16000:duration=30 -ac 1 -c:a pcm_s16le \
    -bitexact -map_metadata -1 -y "$SCRATCH/phone/test_files/sco/tone.wav" || fail "ffmpeg made no tone"
  "$EMULATOR" "$STACK_NODE" --role ag --backend "h4tcp:127.0.0.1:$h4_port" --call 1 --answer-ms 3000 \
    --end-call-ms 6000 --until-dial 1 --end-ms 600000 --voice-folder "$SCRATCH/phone" \
    </dev/null >"$SCRATCH/phone.out" 2>&1 &
  local phone=$!
  track "$phone"
  await_line "$phone" "$SCRATCH/phone.out" '^registered=1' "the phone"
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"
  start_tool hfp_listen listen "$HFP_SENDER_PIPE"
  local listener=$TOOL_PID
  local start=$SECONDS
  while ! ls "$EXE_DIR"/Log/*BTALog_*.txt >/dev/null 2>&1; do
    ((SECONDS - start < READY_S)) || fail "no trace file in $EXE_DIR/Log: $(ls "$EXE_DIR/Log")"
    ask_audio "CMD=Initize;SERIAL_NO=1;"
    sleep 1
  done

  tell_hfp "CMD=BT_HFP_ENABLE;"
  wait_heard "CMD=BT_HFP_ENABLE_RES" 1
  tell_hfp "CMD=BT_HFP_OPEN;KEY=$PHONE_ADDR;"
  # The comparison value reaches the pairing pipe; the client accepts it for the phone it opened.
  local value
  start=$SECONDS
  until value=$(ask_pairing "CMD=BT_PAIR_GET_PAIRED_PASSKEY") && [ "${value:0:2}" = 01 ]; do
    ((SECONDS - start < READY_S)) || fail "no comparison value reached the pairing pipe within $READY_S s"
    sleep 0.2
  done
  value=$(ask_pairing "CMD=BT_PAIR_CONFIRM;xxxxtrue")
  [ "${value:0:2}" = 01 ] || fail "the confirmation's reply was [${value:0:16}]"
  wait_heard "CMD=BT_HFP_OPEN_RES;KEY=1" 1
  local status
  status=$("$EMULATOR" "$PIPE_TOOL" send "$HFP_COMMAND_PIPE" "CMD=BT_GET_HFP_CONNECTION_STATUS;" </dev/null | tr -d '\r')
  [ "$status" = "CMD=BT_HFP_CONNECTION_STATUS_RES;KEY=1" ] || fail "the connection status was [$status]"
  # The call on the phone: its number, then active, then ended, each once and in this order.
  wait_heard "CMD=BT_HFP_CALL_STATUS_RES;KEY=0" 1
  local heard
  heard=$(tr -d '\r' <"$SCRATCH/hfp_listen.out" | grep -x -E 'CMD=BT_HFP_(INCOMING_CALL|CALL_STATUS)_RES;.*' | paste -sd'|')
  [ "$heard" = "CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME=|CMD=BT_HFP_CALL_STATUS_RES;KEY=1|CMD=BT_HFP_CALL_STATUS_RES;KEY=0" ] ||
    fail "the call reached the sender pipe as [$heard]"
  tell_hfp "CMD=BT_HFP_DIAL_CALL;KEY=0246;"
  wait_exit "$phone" "$READY_S"
  grep -q -x 'dial=0246;\?' <(tr -d '\r' <"$SCRATCH/phone.out") ||
    fail "the phone did not report the dial: $(cat "$SCRATCH/phone.out")"
  # The phone went away: the client hears that the link is down, and is let go.
  wait_heard "CMD=BT_HFP_OPEN_RES;KEY=0" 1
  wait_heard "disconnected" 1
  # (the stack's trace file, switched on above, traces the AT commands: not the service log)
  ! cat "$EXE_DIR"/Log/ROV*.txt "$wide"/Log/ROV*.txt 2>/dev/null | grep -q -F 0246 || fail "the number reached the service log"
  # The call's voice link opened and closed the codec: its dump is a whole WAV file.
  local dump="$EXE_DIR/test_files/sco_dump/sco_dump0000.wav"
  [ -f "$dump" ] || fail "the voice link left no dump file"
  local size riff
  size=$(stat -c %s "$dump")
  riff=$(od -An -t u4 -j 4 -N 4 "$dump" | tr -d ' ')
  ((size >= 44 && riff == size - 8)) || fail "the dump's RIFF size is $riff for $size bytes"
  # It holds the phone's tone: its samples cross zero about 880 times a second (440 Hz), which
  # neither silence nor the codec's idle pattern does.
  local rate samples crossings level
  rate=$(od -An -t u4 -j 24 -N 4 "$dump" | tr -d ' ')
  read -r samples crossings level < <(od -An -v -t d2 -j 44 "$dump" | awk '
    { for (i = 1; i <= NF; i++) { n++; sum += ($i < 0 ? -$i : $i); s = ($i >= 0); if (n > 1 && s != p) c++; p = s } }
    END { printf "%d %d %d\n", n, c, n ? sum / n : 0 }')
  # At least a quarter second of the air's 8000 bytes/s (a wide-band link carries a quarter of the
  # phone's 16 kHz samples).
  ((samples >= 1000)) || fail "the dump holds $samples samples at $rate Hz: less than a quarter second of voice"
  local hz=$((crossings * rate / samples / 2))
  ((hz >= 330 && hz <= 570 && level >= 1000)) ||
    fail "the dump is not the phone's 440 Hz tone: $hz Hz, mean level $level, $samples samples at $rate Hz"
  log "the phone's voice in the dump: $samples samples at $rate Hz, $hz Hz, mean level $level"
  # The wave devices took every block: the trace file has no wave error.
  local wave_errors
  wave_errors=$(cat "$EXE_DIR"/Log/*BTALog_*.txt | tr -d '\r' | grep -E 'wave(In|Out) error|Err wave' || true)
  [ -z "$wave_errors" ] || fail "the trace file has wave errors: $wave_errors"

  stop_service "$STOP_S"
  end_tool "$listener"
  end_tool "$switches"
  expect_clean_stop_log
  expect_no_leftover
}

# The service's own controller, where its audio gateways wait for a unit.
SERVICE_ADDR=c0:de:00:00:00:01

scenario_ag() {
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  # The unit does not pair: the gateways ask for no security.
  printf '%s\r\n' 'AG_AUTHENTICATION=0' 'AG_ENCRYPTION=0' 'AG_AUTHORIZATION=0' >"$EXE_DIR/btui_cfg.txt"
  start_phone_sim --preset legacy
  local h4_port=$PHONE_PORT
  start_service
  wait_status_running "$READY_S"
  # The unit connects, sets up and dials; the call list it asks for next comes after the call
  # set-up indicator on the same channel. The gateways register once the stack is enabled, which
  # the service does not log: a unit that found no gateway yet ends, and another one looks again.
  local out start=$SECONDS
  while :; do
    "$EMULATOR" "$STACK_NODE" --role hs --backend "h4tcp:127.0.0.1:$h4_port" --peer "$SERVICE_ADDR" --start-ms 0 \
      --script 'ATD0246;|AT+CLCC' --end-ms 0 </dev/null >"$SCRATCH/unit.out" 2>&1 &
    local unit=$!
    track "$unit"
    wait_exit "$unit" "$READY_S"
    out=$(tr -d '\r' <"$SCRATCH/unit.out")
    grep -q -x 'open_status=0' <<<"$out" && break
    ((SECONDS - start < READY_S)) || fail "the unit found no gateway within $READY_S s: $out"
    log "no gateway yet: $(grep '^open_status=' <<<"$out")"
  done
  grep -q -x 'lines=> ATD0246;|OK|+CIEV: 2,2|> AT+CLCC|+CLCC: 1,0,2,0,0,"0246",129|OK' <<<"$out" ||
    fail "the unit's dial was not answered by the call model: $out"
  (($(log_count "0246") == 0)) || fail "the number reached the service log"

  stop_service "$STOP_S"
  expect_clean_stop_log
  expect_no_leftover
}

# The file transfer server the service offers at stack enable: a stack node on the simulator's
# second controller finds its record, connects with the generic OBEX client, lists the root,
# puts a file and gets it back; the file on disk beside the executable is the one sent.
scenario_fts() {
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  # The client does not pair: the server asks for no security and no OBEX authentication (a flag
  # missing from the file reads as on).
  printf '%s\r\n' 'FTS_AUTHENTICATION=0' 'FTS_ENCRYPTION=0' 'FTS_AUTHORIZATION=0' 'FTS_OBEX_AUTHEN=0' \
    >"$EXE_DIR/btui_cfg.txt"
  mkdir -p "$EXE_DIR/test_files/fts"
  printf 'hello' >"$EXE_DIR/test_files/fts/hello.txt"
  head -c 20000 /dev/urandom >"$SCRATCH/sent.bin"
  start_phone_sim --preset legacy
  local h4_port=$PHONE_PORT
  start_service
  wait_status_running "$READY_S"
  # The record appears once the stack is enabled, which the service does not log: a search that
  # found none ends, and another one looks again.
  local out channel start=$SECONDS
  while :; do
    "$EMULATOR" "$STACK_NODE" --role sdp-client --backend "h4tcp:127.0.0.1:$h4_port" --peer "$SERVICE_ADDR" \
      --start-ms 0 --searches goep </dev/null >"$SCRATCH/search.out" 2>&1 &
    local search=$!
    track "$search"
    wait_exit "$search" "$READY_S"
    out=$(tr -d '\r' <"$SCRATCH/search.out")
    channel=$(sed -n 's/^goep_0_channel=\([0-9]*\)$/\1/p' <<<"$out")
    [ -n "$channel" ] && [ "$channel" != 0 ] && break
    ((SECONDS - start < READY_S)) || fail "no file transfer record within $READY_S s: $out"
    log "no file transfer record yet"
  done
  grep -q -x 'goep_0_version=259' <<<"$out" || fail "the record's profile version: $out"
  grep -q -x 'goep_0_name=OBEX File Transfer' <<<"$out" || fail "the record's name: $out"
  # Wine's names of the scratch folder and the file to send; the step spells the file's name in hex
  # (a drive letter's colon would end it).
  local win_scratch win_sent
  win_scratch=$(winepath -w "$SCRATCH")
  win_sent=$(printf '%s' "$(winepath -w "$SCRATCH/sent.bin")" | od -An -tx1 | tr -d ' \n')
  "$EMULATOR" "$STACK_NODE" --role obex-client --backend "h4tcp:127.0.0.1:$h4_port" --peer "$SERVICE_ADDR" \
    --scn "$channel" --start-ms 0 --target F9EC7BC4953C11D2984E525400DC9E09 --save-dir "$win_scratch" \
    --steps "connect;list;put-file:sent.bin:hex=$win_sent;get:sent.bin;disconnect" \
    </dev/null >"$SCRATCH/client.out" 2>&1 &
  local client=$!
  track "$client"
  wait_exit "$client" "$READY_S"
  out=$(tr -d '\r' <"$SCRATCH/client.out")
  local i
  for i in 0 1 2 3 4; do
    grep -q -x "step_$i=20" <<<"$out" || fail "step $i of the client: $out"
  done
  grep -q -x 'list_1_files=1' <<<"$out" || fail "the root's listing: $out"
  grep -q -x 'list_1_parent=0' <<<"$out" || fail "the root's listing has a parent line: $out"
  cmp -s "$SCRATCH/sent.bin" "$EXE_DIR/test_files/fts/sent.bin" || fail "the file on disk is not the one sent"
  cmp -s "$SCRATCH/sent.bin" "$SCRATCH/get_3.bin" || fail "the file got back is not the one sent"
  ! ls "$EXE_DIR/test_files/fts" | grep -q '^~cv~' || fail "a temporary was left"

  stop_service "$STOP_S"
  expect_clean_stop_log
  expect_no_leftover
}

# A stack node's run on the simulator's second controller (H4 port `port`) to the service, with
# its standard output, Windows line ends made plain, in `out`; fails when it does not end.
run_node() {
  local out=$1 port=$2
  shift 2
  "$EMULATOR" "$STACK_NODE" --backend "h4tcp:127.0.0.1:$port" --peer "$SERVICE_ADDR" "$@" </dev/null >"$out.raw" 2>&1 &
  local pid=$!
  track "$pid"
  wait_exit "$pid" "$READY_S"
  ((SERVICE_RC != 124)) || fail "the stack node $* did not end within $READY_S s: $(cat "$out.raw")"
  tr -d '\r' <"$out.raw" >"$out"
}

# The simulator with a second controller for the phone (then `args`), its H4 port in PHONE_PORT.
start_phone_sim() {
  start_sim --controllers 2 --h4 packet "$@" --capture "$SCRATCH"
  PHONE_PORT=$(sed -n 's/^corvane-sim h4 1 on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$SCRATCH/sim.log")
  [ -n "$PHONE_PORT" ] || fail "the simulator named no H4 port for controller 1: $(cat "$SCRATCH/sim.log")"
}

# Searches the service's records `searches` from the phone's controller until its output has a
# line matching each pattern (the records appear once the stack or the instance has started,
# which the service does not log); the output is left in RECORD_OUT, `what` names the record.
await_records() {
  local searches=$1 what=$2 start=$SECONDS pattern found
  shift 2
  while :; do
    run_node "$SCRATCH/search.out" "$PHONE_PORT" --role sdp-client --start-ms 0 --searches "$searches"
    RECORD_OUT=$(cat "$SCRATCH/search.out")
    found=1
    for pattern in "$@"; do grep -q -x "$pattern" <<<"$RECORD_OUT" || found=0; done
    ((found)) && break
    ((SECONDS - start < READY_S)) || fail "no $what within $READY_S s: $RECORD_OUT"
    log "no $what yet"
  done
}

# The object push server and client the service starts at stack enable: a stack node on the
# simulator's second controller finds the record, pushes a card with the object push client
# application and pulls the default card; a raw OBEX client has names refused, and a push cut off
# by the loss of its link leaves the file it would have replaced as it was.
scenario_opp() {
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  # The phone does not pair: the server asks for no security (a flag missing from the file reads
  # as on).
  printf '%s\r\n' 'OPS_AUTHENTICATION=0' 'OPS_ENCRYPTION=0' 'OPS_AUTHORIZATION=0' >"$EXE_DIR/btui_cfg.txt"
  local ops="$EXE_DIR/test_files/ops" opc="$SCRATCH/phone/test_files/opc"
  mkdir -p "$ops" "$opc"
  printf 'BEGIN:VCARD\r\nVERSION:2.1\r\nN:Quill;Tamsin\r\nTEL;CELL:+15550100\r\nEND:VCARD\r\n' >"$ops/default_ops.vcf"
  printf 'BEGIN:VCARD\r\nVERSION:2.1\r\nN:Brack;Orrin\r\nTEL;HOME:+15550199\r\nEND:VCARD\r\n' >"$opc/card.vcf"
  head -c 5000 /dev/urandom >"$ops/big.bin"
  cp "$ops/big.bin" "$SCRATCH/old_big.bin"
  start_phone_sim --preset legacy
  local h4_port=$PHONE_PORT
  start_service
  wait_status_running "$READY_S"
  # The record appears once the stack is enabled, which the service does not log.
  await_records opp "object push record" 'opp_channel=[1-9][0-9]*'
  local out=$RECORD_OUT channel start
  channel=$(sed -n 's/^opp_channel=\([0-9]*\)$/\1/p' <<<"$out")
  grep -q -x 'opp_version=258' <<<"$out" || fail "the record's profile version: $out"
  grep -q -x 'opp_formats=01 02 03 04 05 06 FF' <<<"$out" || fail "the record's formats: $out"
  grep -q -x 'opp_psm=[1-9][0-9]*' <<<"$out" || fail "the record has no PSM: $out"

  # The phone's object push client: it searches itself, and takes L2CAP where a PSM is published.
  run_node "$SCRATCH/client.out" "$h4_port" --role opp-client --root "$(winepath -w "$SCRATCH/phone")" \
    --start-ms 0 --steps 'push:card.vcf;pull'
  out=$(cat "$SCRATCH/client.out")
  grep -q -x 'step_0=0' <<<"$out" || fail "the push: $out"
  grep -q -x 'step_1=0' <<<"$out" || fail "the pull: $out"
  cmp -s "$opc/card.vcf" "$ops/card.vcf" || fail "the card on disk is not the one pushed"
  cmp -s "$ops/default_ops.vcf" "$opc/default_ops.vcf" || fail "the card pulled is not the default card"

  # Names the server refuses before anything is written: no Name, a way up, a device name.
  run_node "$SCRATCH/names.out" "$h4_port" --role obex-client --scn "$channel" --start-ms 0 --target none \
    --steps 'connect;put::10;put:../up.vcf:10;put:CON.vcf:10;put:ok.vcf:10;disconnect'
  out=$(cat "$SCRATCH/names.out")
  local i
  for i in 0 5; do grep -q -x "step_$i=20" <<<"$out" || fail "step $i of the raw client: $out"; done
  for i in 1 2 3; do grep -q -x "step_$i=40" <<<"$out" || fail "refused name $i: $out"; done
  grep -q -x 'step_4=20' <<<"$out" || fail "a good name after the refused ones: $out"
  [ ! -e "$EXE_DIR/test_files/up.vcf" ] || fail "a name led out of the push folder"
  [ "$(ls "$ops" | sort | paste -sd' ')" = "big.bin card.vcf default_ops.vcf ok.vcf" ] ||
    fail "the push folder holds $(ls -a "$ops")"

  # A push cut off mid-object: the phone stops after three parts and its controller is reset under
  # it (a new host opens it), so the service loses the link.
  "$EMULATOR" "$STACK_NODE" --backend "h4tcp:127.0.0.1:$h4_port" --peer "$SERVICE_ADDR" --role obex-client \
    --scn "$channel" --start-ms 0 --target none --steps 'connect;put-part:big.bin:1000000:3' \
    </dev/null >"$SCRATCH/cut.out" 2>&1 &
  local cut=$!
  track "$cut"
  await_line "$cut" "$SCRATCH/cut.out" '^step_1=' "the cut push"
  grep -q -x 'step_1=10' <(tr -d '\r' <"$SCRATCH/cut.out") || fail "the cut push: $(cat "$SCRATCH/cut.out")"
  ls "$ops" | grep -q '^~cv~' || fail "the cut push has no temporary in $(ls -a "$ops")"
  kill -KILL "$cut" 2>/dev/null || true
  wait "$cut" 2>/dev/null || true
  run_node "$SCRATCH/reset.out" "$h4_port" --role bring-up
  start=$SECONDS
  while ls "$ops" | grep -q '^~cv~'; do
    ((SECONDS - start < READY_S)) || fail "the temporary of the cut push is still there after $READY_S s"
    sleep 0.5
  done
  cmp -s "$SCRATCH/old_big.bin" "$ops/big.bin" || fail "the cut push changed the file it would replace"
  [ "$(ls -a "$ops" | sort | paste -sd' ')" = ". .. big.bin card.vcf default_ops.vcf ok.vcf" ] ||
    fail "the push folder holds $(ls -a "$ops") after the cut push"

  stop_service "$STOP_S"
  expect_clean_stop_log
  expect_no_leftover
}

# Starts the service with the phone (the stack node's sec-acceptor on the simulator's second
# controller, H4 port `port`) bonded to it through the pairing pipe, as a user does it; the phone's
# link key and its type are left in PHONE_KEY and PHONE_KEY_TYPE for the clients that run on its
# controller next.
bond_phone() {
  local port=$1
  "$EMULATOR" "$STACK_NODE" --role sec-acceptor --backend "h4tcp:127.0.0.1:$port" --peer "$SERVICE_ADDR" \
    </dev/null >"$SCRATCH/phone.out" 2>&1 &
  local phone=$!
  track "$phone"
  await_line "$phone" "$SCRATCH/phone.out" '^listening=1' "the phone"
  start_service
  wait_status_running "$READY_S"
  await_pairing_pipe
  pair_by_pipe "the pairing's outcome"
  wait_exit "$phone" "$READY_S"
  PHONE_KEY=$(tr -d '\r' <"$SCRATCH/phone.out" | sed -n 's/^link_key=\([0-9a-f]\{32\}\)$/\1/p')
  PHONE_KEY_TYPE=$(tr -d '\r' <"$SCRATCH/phone.out" | sed -n 's/^link_key_type=\([0-9]*\)$/\1/p')
  [ -n "$PHONE_KEY" ] && [ -n "$PHONE_KEY_TYPE" ] || fail "the phone has no key: $(cat "$SCRATCH/phone.out")"
}

# A vCard 2.1 with a name and a number.
pbs_card() { printf 'BEGIN:VCARD\r\nVERSION:2.1\r\nN:%s\r\nTEL;CELL:%s\r\nEND:VCARD\r\n' "$1" "$2"; }

# The phone book server the service starts at stack enable: a stack node on the simulator's second
# controller finds its record, connects with the generic OBEX client, which pairs (the server asks
# for authentication and encryption) and answers the server's OBEX challenge with the default key,
# then asks for the size of the phone book, pulls its third card and reads its listing from the
# tree in test_files\pbs beside the executable.
scenario_pbs() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  # The server with OBEX authentication on and its key left at the default; it asks for
  # authentication and encryption, but no one answers an authorization dialog here.
  printf '%s\r\n' 'PBS_SUPPORTED=1' 'PBS_OBEX_AUTHEN=1' 'PBS_AUTHORIZATION=0' >"$EXE_DIR/btui_cfg.txt"
  local pb="$EXE_DIR/test_files/pbs/telecom"
  mkdir -p "$pb/pb"
  pbs_card 'Lindqvist;Mara' '+15550111' >"$pb/pb/0.vcf"
  pbs_card 'Okafor;Tiber' '+15550112' >"$pb/pb/1.vcf"
  pbs_card 'Ferreira;Ines' '+15550113' >"$pb/pb/2.vcf"
  cat "$pb/pb/0.vcf" "$pb/pb/1.vcf" "$pb/pb/2.vcf" >"$pb/pb.vcf"
  start_phone_sim
  local h4_port=$PHONE_PORT
  bond_phone "$h4_port"
  local key=$PHONE_KEY type=$PHONE_KEY_TYPE

  await_records pbs "phone book record" 'pbs_channel=[1-9][0-9]*'
  local out=$RECORD_OUT channel
  channel=$(sed -n 's/^pbs_channel=\([0-9]*\)$/\1/p' <<<"$out")
  grep -q -x 'pbs_version=258' <<<"$out" || fail "the record's profile version: $out"
  grep -q -x 'pbs_name=Phonebook Access PSE' <<<"$out" || fail "the record's name: $out"

  # Sizes only (MaxListCount 0), then ListStartOffset 2 with MaxListCount 1, then the listing; the
  # server's OBEX challenge is answered with the default key.
  run_node "$SCRATCH/client.out" "$h4_port" --role obex-client --scn "$channel" --start-ms 0 \
    --link-key "$key:$type" --target 796135F0F0C511D809660800200C9A66 --password 8605 --userid Guest \
    --save-dir "$(winepath -w "$SCRATCH")" \
    --steps 'connect;pbap:pb:04020000:telecom/pb.vcf;pbap:pb:0502000204020001:telecom/pb.vcf;pbap:list::telecom/pb;disconnect'
  out=$(cat "$SCRATCH/client.out")
  local i
  for i in 0 1 2 3 4; do grep -q -x "step_$i=20" <<<"$out" || fail "step $i of the client: $out"; done
  grep -q -x 'challenges=1' <<<"$out" || fail "the server did not challenge the connect once: $out"
  grep -q -x 'pbap_1_params=08 02 00 03' <<<"$out" || fail "the size of the phone book: $out"
  grep -q -x 'pbap_1_bytes=0' <<<"$out" || fail "the size came with a body: $out"
  cmp -s "$pb/pb/2.vcf" "$SCRATCH/pbap_2.bin" || fail "the third card: $(cat "$SCRATCH/pbap_2.bin")"
  xmllint --noout "$SCRATCH/pbap_3.bin" || fail "the listing is not XML: $(cat "$SCRATCH/pbap_3.bin")"
  [ "$(grep -o 'handle="[0-9]*\.vcf"' <(tr -d ' ' <"$SCRATCH/pbap_3.bin") | paste -sd' ')" = \
    'handle="0.vcf" handle="1.vcf" handle="2.vcf"' ] || fail "the listing: $(cat "$SCRATCH/pbap_3.bin")"
  # The phone book went over an encrypted link: the service's controller told its host so.
  od -An -tx1 -v "$SCRATCH/controller-0.btsnoop" | tr -d ' \n' | grep -q '0408040[0-9a-f]\{5\}01' ||
    fail "the phone book client's link was not encrypted"
  (($(log_count "+1555011") == 0)) || fail "a number of the phone book reached the service log"

  stop_service "$STOP_S"
  expect_clean_stop_log
  expect_no_leftover
}

# The message access server's key file of one SMS in the inbox: the listing keys, then the keys
# its bMessage is built from.
mse_key_file() {
  printf '%s\r\n' 'handle = <2a>' 'subject = <Lunch at noon>' 'datetime = <20261201T090000>' \
    'sender_name = <Alma Brook>' 'recipient_name = <Dana Cole>' 'type = 2' 'size = 20' 'read = 0' 'priority = 0' \
    'build_bMessage = 1' 'folder_path = <telecom/msg/inbox>' 'num_origs = 1' \
    'vcard_version = 1' 'vcard_N = <Brook;Alma>' 'vcard_FN = <Alma Brook>' 'vcard_TEL = <+15550100>' \
    'vcard_EMAIL = <alma@example.org>' 'num_env_levels = 1' 'num_recips_level_1 = 1' \
    'vcard_version = 1' 'vcard_N = <Cole;Dana>' 'vcard_FN = <Dana Cole>' 'vcard_TEL = <+15550101>' \
    'vcard_EMAIL = <dana@example.org>' 'start_of_utf8_charset = 1' 'num_body_contents = 1' 'num_msg_fragments = 1' \
    'msg_fragment = <See you by the river>'
}

# The message access server the service starts once the module is enabled, with one preconfigured
# instance over the test_files\mse\mas_1 tree beside the executable: the phone (bonded through the
# pairing pipe: the server asks for authentication and encryption) finds the instance's record,
# connects with the stack node's MAP client over L2CAP, lists the inbox and gets its message, which
# is the bMessage the store built from the key file.
scenario_mse() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  # No one answers an authorization dialog here.
  printf '%s\r\n' 'MSE_SUPPORTED=1' 'MSE_AUTHORIZATION=0' 'MSE_NUM_OF_PRECONFIG_SERVERS=1' >"$EXE_DIR/btui_cfg.txt"
  local msg="$EXE_DIR/test_files/mse/mas_1/telecom/msg" f
  for f in inbox outbox sent deleted; do mkdir -p "$msg/$f"; done
  mse_key_file >"$msg/inbox/2a.msg"
  start_phone_sim
  local h4_port=$PHONE_PORT
  bond_phone "$h4_port"

  # The record appears once the instance has started, which the service does not log.
  await_records mas "message access record" 'mas_records=[1-9][0-9]*'
  local out=$RECORD_OUT psm
  # One instance: id 0 with SMS (GSM) and MMS, over L2CAP.
  grep -q -x 'mas_records=1' <<<"$out" || fail "the message access records: $out"
  grep -q -x 'mas_inst=0' <<<"$out" || fail "the record's instance: $out"
  grep -q -x 'mas_types=10' <<<"$out" || fail "the record's message types: $out"
  psm=$(sed -n 's/^mas_psm=\([0-9]*\)$/\1/p' <<<"$out")
  [ -n "$psm" ] && ((psm >= 0x1001 && psm % 2 == 1)) || fail "the record's PSM: $out"

  # The inbox's listing (MaxListCount 10), then its message 2a in UTF-8 without attachments.
  run_node "$SCRATCH/client.out" "$h4_port" --role map-client --start-ms 0 --over l2cap --psm "$psm" \
    --link-key "$PHONE_KEY:$PHONE_KEY_TYPE" --save-dir "$(winepath -w "$SCRATCH")" \
    --steps 'connect;setpath:2:telecom;setpath:2:msg;get:ml:0102000A:inbox;setpath:2:inbox;get:msg:0A0100140101:2a;disconnect'
  out=$(cat "$SCRATCH/client.out")
  local i
  for i in 0 1 2 3 4 5 6; do grep -q -x "step_$i=20" <<<"$out" || fail "step $i of the client: $out"; done
  local listing="$SCRATCH/get_3.bin" got="$SCRATCH/get_5.bin" built="$msg/inbox/2a_utf8.txt"
  xmllint --noout "$listing" || fail "the listing is not XML: $(cat "$listing")"
  [ "$(grep -o 'handle = "[^"]*"' "$listing" | paste -sd' ')" = 'handle = "2a"' ] ||
    fail "the inbox's listing: $(cat "$listing")"
  grep -q -F 'subject = "Lunch at noon"' "$listing" || fail "the listing's subject: $(cat "$listing")"
  # The message is the bMessage the store built beside the key file, byte for byte.
  [ -f "$built" ] || fail "no bMessage beside the key file: $(ls "$msg/inbox")"
  cmp -s "$built" "$got" || fail "the message got is not the store's bMessage:
$(cat "$got")"
  local bmsg
  bmsg=$(tr -d '\r' <"$got")
  grep -q -x 'TYPE:SMS_GSM' <<<"$bmsg" || fail "the message's type: $bmsg"
  grep -q -x 'See you by the river' <<<"$bmsg" || fail "the message's text: $bmsg"
  ! ls "$msg/inbox" | grep -q '^~cv~' || fail "a temporary was left: $(ls "$msg/inbox")"
  (($(log_count "See you by the river") == 0 && $(log_count "Lunch at noon") == 0)) ||
    fail "the message reached the service log"

  stop_service "$STOP_S"
  expect_clean_stop_log
  expect_no_leftover
}

# The file transfer client beside the service's server: the service enables its client at stack
# enable, which publishes the phone-book client record. The service takes no commands for its own
# client, so the stack node's client (the same BTA client and file call-outs, built for Windows)
# lists, gets and puts against the service's server over L2CAP, and its folder is checked on disk:
# the files got and put byte-identical, a missing file refused with nothing left behind.
scenario_ftc() {
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  printf '%s\r\n' 'FTS_AUTHENTICATION=0' 'FTS_ENCRYPTION=0' 'FTS_AUTHORIZATION=0' 'FTS_OBEX_AUTHEN=0' \
    >"$EXE_DIR/btui_cfg.txt"
  local fts="$EXE_DIR/test_files/fts" ftc="$SCRATCH/phone/test_files/ftc"
  mkdir -p "$fts/sub" "$ftc"
  head -c 20000 /dev/urandom >"$fts/notes.txt"
  printf 'inner' >"$fts/sub/inner.txt"
  head -c 300000 /dev/urandom >"$ftc/big.bin"
  start_phone_sim --preset legacy
  local h4_port=$PHONE_PORT
  start_service
  wait_status_running "$READY_S"
  # The records appear once the stack is enabled, which the service does not log.
  local out start=$SECONDS
  while :; do
    run_node "$SCRATCH/search.out" "$h4_port" --role sdp-client --start-ms 0 --searches goep,pce
    out=$(cat "$SCRATCH/search.out")
    grep -q -x 'goep_0_channel=[1-9][0-9]*' <<<"$out" && grep -q -x 'pce_records=[1-9]' <<<"$out" && break
    ((SECONDS - start < READY_S)) || fail "no file transfer and phone-book client records within $READY_S s: $out"
    log "no file transfer or phone-book client record yet"
  done
  grep -q -x 'pce_name=PBAP PCE' <<<"$out" || fail "the phone-book client record's name: $out"
  # The file transfer client and the phone book client share one record, at the higher version (1.2).
  grep -q -x 'pce_records=1' <<<"$out" || fail "not one phone-book client record: $out"
  grep -q -x 'pce_version=258' <<<"$out" || fail "the phone-book client record's profile: $out"

  local win_phone win_scratch
  win_phone=$(winepath -w "$SCRATCH/phone")
  win_scratch=$(winepath -w "$SCRATCH")
  run_node "$SCRATCH/client.out" "$h4_port" --role ftc-client --root "$win_phone" --save-dir "$win_scratch" \
    --srm 1 --start-ms 0 --steps 'open;get:notes.txt;put:big.bin;list:sub;get:missing.txt;close'
  out=$(cat "$SCRATCH/client.out")
  local i expected=(8 0 0 0 3 0)
  for i in "${!expected[@]}"; do
    grep -q -x "step_$i=${expected[$i]}" <<<"$out" || fail "step $i of the client: $out"
  done
  grep -q -x 'psm=[1-9][0-9]*' <<<"$out" || fail "the client did not take the record's L2CAP PSM: $out"
  grep -q -x 'events=.*,2:0' <<<"$out" || fail "the client's close: $out"
  grep -q 'name="notes.txt"' "$SCRATCH/list_0.xml" || fail "the root's listing: $(cat "$SCRATCH/list_0.xml")"
  grep -q '<folder name="sub"' "$SCRATCH/list_0.xml" || fail "the root's listing has no sub: $(cat "$SCRATCH/list_0.xml")"
  grep -q 'name="inner.txt"' "$SCRATCH/list_3.xml" || fail "the listing of sub: $(cat "$SCRATCH/list_3.xml")"
  cmp -s "$fts/notes.txt" "$ftc/notes.txt" || fail "the file got is not the service's"
  cmp -s "$ftc/big.bin" "$fts/big.bin" || fail "the file put is not the client's"
  [ "$(ls -a "$ftc" | sort | paste -sd' ')" = ". .. big.bin notes.txt" ] || fail "the client's folder holds $(ls -a "$ftc")"
  [ "$(ls -a "$fts" | sort | paste -sd' ')" = ". .. big.bin notes.txt sub" ] || fail "the server's folder holds $(ls -a "$fts")"

  stop_service "$STOP_S"
  expect_clean_stop_log
  expect_no_leftover
}

# The AV sink application with "AVK_FILE_DUMP" on: the stack node's AV source (the Windows build)
# on the simulator's second controller opens a stream to the service's sink and plays its SBC tone
# for three seconds (more than 500 frames); the dump file beside the executable holds exactly the
# frames the source gave, and the stop is clean (UCODEC's task ends with the stack).
scenario_avk() {
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  # The source does not pair: the sink asks for no security (a flag missing from the file reads as on).
  printf '%s\r\n' 'AVK_SUPPORTED=1' 'AVK_FILE_DUMP=1' 'AVK_AUTHENTICATION=0' 'AVK_ENCRYPTION=0' \
    'AVK_AUTHORIZATION=0' >"$EXE_DIR/btui_cfg.txt"
  start_phone_sim --preset legacy
  local h4_port=$PHONE_PORT
  start_service
  wait_status_running "$READY_S"
  # The sink registers once the stack is enabled, which the service does not log: a source that
  # found no sink record tries again (no stream started, so no dump file was begun).
  local out start=$SECONDS win_sent
  win_sent=$(winepath -w "$SCRATCH/sent.sbc")
  while :; do
    run_node "$SCRATCH/source.out" "$h4_port" --role avk-source --start-ms 0 --tone-ms 3000 --sent-file "$win_sent"
    out=$(cat "$SCRATCH/source.out")
    grep -q -x 'open_status=0' <<<"$out" && break
    ((SECONDS - start < READY_S)) || fail "no stream to the service's sink within $READY_S s: $out"
    log "the sink is not there yet"
  done
  grep -q -x 'sink_features=[1-9][0-9]*' <<<"$out" || fail "the source found no sink record: $out"
  grep -q -x 'start_status=0' <<<"$out" || fail "the stream did not start: $out"
  local sent dump="$EXE_DIR/test_files/avk/avk0000.sbc"
  sent=$(stat -c %s "$SCRATCH/sent.sbc")
  grep -q -x "sent_bytes=$sent" <<<"$out" || fail "the source wrote $sent bytes of what it sent: $out"
  # 500 frames of the tone's configuration (44.1 kHz joint stereo, 16 blocks, 8 sub-bands, bitpool
  # 53: 119 bytes each).
  ((sent >= 500 * 119)) || fail "the source sent only $sent bytes"
  # The sink writes what came once the stream closes; the source has ended, so the close is near.
  start=$SECONDS
  until [ -f "$dump" ] && cmp -s "$SCRATCH/sent.sbc" "$dump"; do
    ((SECONDS - start < READY_S)) || fail "the dump file is not what the source sent: $(stat -c %s "$dump" 2>&1)"
    sleep 0.5
  done
  [ "$(ls "$EXE_DIR/test_files/avk" | paste -sd' ')" = "avk0000.sbc" ] ||
    fail "the dump folder holds $(ls -a "$EXE_DIR/test_files/avk")"

  stop_service "$STOP_S"
  expect_clean_stop_log
  expect_no_leftover
}

# The phone book client beside the service's phone book server: the service enables its client at
# stack enable (the shared phone-book client record is checked by the ftc scenario). The service
# takes no commands for its own client, so the stack node's client application (the same BTA client,
# application and file call-outs, built for Windows), on a phone bonded through the pairing pipe,
# pulls the book and its size from the service's server, answering its OBEX challenge with the
# default password; the book lands byte-identical in
# its test_files\pbc with nothing else left there.
scenario_pbc() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  printf '%s\r\n' 'PBS_SUPPORTED=1' 'PBS_OBEX_AUTHEN=1' 'PBS_AUTHORIZATION=0' >"$EXE_DIR/btui_cfg.txt"
  local pb="$EXE_DIR/test_files/pbs/telecom" pbc="$SCRATCH/phone/test_files/pbc"
  mkdir -p "$pb/pb" "$pbc"
  pbs_card 'Lindqvist;Mara' '+15550111' >"$pb/pb/0.vcf"
  pbs_card 'Okafor;Tiber' '+15550112' >"$pb/pb/1.vcf"
  pbs_card 'Ferreira;Ines' '+15550113' >"$pb/pb/2.vcf"
  cat "$pb/pb/0.vcf" "$pb/pb/1.vcf" "$pb/pb/2.vcf" >"$pb/pb.vcf"
  start_phone_sim
  local h4_port=$PHONE_PORT
  # The server asks for authentication and encryption: the phone is bonded first through the
  # pairing pipe, and the client on its controller knows the key.
  bond_phone "$h4_port"
  local key=$PHONE_KEY type=$PHONE_KEY_TYPE
  local out
  await_records pbs "phone book record" 'pbs_channel=[1-9][0-9]*'

  run_node "$SCRATCH/client.out" "$h4_port" --role pbc-client --root "$(winepath -w "$SCRATCH/phone")" \
    --save-dir "$(winepath -w "$SCRATCH")" --start-ms 0 --link-key "$key:$type" \
    --steps 'open;pb:telecom/pb.vcf:50:0;pb:telecom/pb.vcf:0:0;close'
  out=$(cat "$SCRATCH/client.out")
  local i expected=(20 0 0 closed)
  for i in "${!expected[@]}"; do
    grep -q -x "step_$i=${expected[$i]}" <<<"$out" || fail "step $i of the client: $out"
  done
  grep -q -x 'challenges=1' <<<"$out" || fail "the server did not challenge the client once: $out"
  grep -q -x 'pb_2=3/1' <<<"$out" || fail "the size of the phone book: $out"
  cmp -s "$pb/pb.vcf" "$pbc/pb.vcf" || fail "the book pulled is not the service's: $(cat "$pbc/pb.vcf")"
  [ "$(ls -a "$pbc" | sort | paste -sd' ')" = ". .. pb.vcf" ] || fail "the client's folder holds $(ls -a "$pbc")"
  (($(log_count "+1555011") == 0)) || fail "a number of the phone book reached the service log"

  stop_service "$STOP_S"
  expect_clean_stop_log
  expect_no_leftover
}

PAIRING_PIPE='\\.\pipe\ZEL_BT_PAIRING_PIPE_NAME'

# One request on the pairing pipe; its 1024-byte reply as hex.
ask_pairing() {
  "$EMULATOR" "$PIPE_TOOL" sendhex "$PAIRING_PIPE" "$1" </dev/null | tr -d '\r'
}

# Waits for the pairing pipe to say the box is up, then for the service's start-up to be complete:
# until every server thread runs, the pipe skips all requests but the box-up one ("BT init is not
# finished"), so a local-name request is sent until the service logs that it took one (in the log
# beside the executable, or in the log folder `wide_log` when given).
await_pairing_pipe() {
  local wide_log=${1:-} start=$SECONDS
  until [ "$(ask_pairing "CMD=BT_GET_QUARVEL_CONNECTED" | cut -c1-2)" = 01 ]; do
    ((SECONDS - start < READY_S)) || fail "the pairing pipe never said the box is up"
    sleep 0.5
  done
  local taken='[PairingServer] command:BT_LOACLDEVNAME'
  until ask_pairing "CMD=BT_LOACLDEVNAME" >/dev/null &&
    { (($(log_count "$taken") > 0)) || { [ -n "$wide_log" ] && cat "$wide_log"/*.txt 2>/dev/null | grep -q -F -- "$taken"; }; }; do
    ((SECONDS - start < READY_S)) || fail "the pairing pipe never took a request after the box was up"
    sleep 0.2
  done
}

# Pairs with the phone through the pairing pipe as a user does: the pairing asked for, the number
# confirmed, the outcome awaited; `what` names the outcome in a failure.
pair_by_pipe() {
  local what=$1 reply start
  reply=$(ask_pairing "CMD=BT_PAIRING;xxxx$PHONE_ADDR")
  [ "${reply:0:2}" = 01 ] || fail "the pairing's reply was [${reply:0:16}]"
  reply=$(ask_pairing "CMD=BT_PAIR_CONFIRM;xxxxtrue")
  [ "${reply:0:2}" = 01 ] || fail "the confirmation's reply was [${reply:0:16}]"
  start=$SECONDS
  until reply=$(ask_pairing "CMD=BT_PAIR_GET_AUTH_RESULT") && [ "${reply:0:2}" = 01 ]; do
    ((SECONDS - start < READY_S)) || fail "no outcome within $READY_S s"
    sleep 0.5
  done
  [ "${reply:0:4}" = 0101 ] || fail "$what was [${reply:0:4}]"
}

scenario_pairing() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  start_phone_sim
  local h4_port=$PHONE_PORT
  # The phone shows the number and says yes; it reports once its link is down again.
  "$EMULATOR" "$STACK_NODE" --role sec-acceptor --backend "h4tcp:127.0.0.1:$h4_port" --peer "$SERVICE_ADDR" \
    </dev/null >"$SCRATCH/phone.out" 2>&1 &
  local phone=$!
  track "$phone"
  await_line "$phone" "$SCRATCH/phone.out" '^listening=1' "the phone"
  start_service
  wait_status_running "$READY_S"
  local reply
  await_pairing_pipe
  reply=$(ask_pairing "CMD=BT_SCANNING")
  [ ${#reply} = 2048 ] || fail "the scan's reply was [$reply]"
  reply=$(ask_pairing "CMD=BT_STOPSCAN")
  [ "$reply" = "$(printf '0%.0s' $(seq 2048))" ] || fail "the stop scan's reply was [$reply]"
  pair_by_pipe "the outcome"
  wait_exit "$phone" "$READY_S"
  grep -q -x 'link_key=[0-9a-f]\{32\}' <(tr -d '\r' <"$SCRATCH/phone.out") ||
    fail "the phone has no key: $(cat "$SCRATCH/phone.out")"

  stop_service "$STOP_S"
  expect_clean_stop_log
  rm -f "$EXE_DIR/nv_dump.txt"
  expect_client "Dump nv done" -dump_nv
  grep -q '^Dev 1:' <(tr -d '\r' <"$EXE_DIR/nv_dump.txt") || fail "the NV file holds no bonded device: $(cat "$EXE_DIR/nv_dump.txt")"
  expect_no_leftover
}

BSPM_PIPE='\\.\pipe\KOVA_PIPE_BS_PM_MESSAGE'
BSPM_ZEROS=$(printf '0%.0s' $(seq 64))

scenario_bs_pm() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  # The stations' prefix, and LE bonding with a full-size key and the encryption and identity keys.
  printf '%s\r\n' 'BS_G1_NAME_PREFIX=<KOVABS1>' 'SMP_KEY_SIZE=16' 'SMP_INIT_KEY=3' 'SMP_RESP_KEY=3' \
    >"$EXE_DIR/btui_cfg.txt"
  start_sim --controllers 3 --h4 packet --capture "$SCRATCH"
  local h4_port
  h4_port=$(sed -n 's/^corvane-sim h4 1 on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$SCRATCH/sim.log")
  [ -n "$h4_port" ] || fail "the simulator named no H4 port for controller 1: $(cat "$SCRATCH/sim.log")"
  # The station (serial digits 0A0B) advertises until the scenario ends it.
  "$EMULATOR" "$STACK_NODE" --role bs1 --backend "h4tcp:127.0.0.1:$h4_port" --name KOVABS1AB0A0B --end-ms 600000 \
    </dev/null >"$SCRATCH/station.out" 2>&1 &
  local station=$!
  track "$station"
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"
  # Identify the station by its serial, then wake every station; one reply each, in order.
  local replies
  replies=$("$EMULATOR" "$PIPE_TOOL" hex "$BSPM_PIPE" 0201000B0A0000,020400FFFFFFFF </dev/null | tr -d '\r' | paste -sd'|')
  [ "$replies" = "020100$BSPM_ZEROS|020400$BSPM_ZEROS" ] ||
    fail "the power-management replies were [$replies]: $(service_log | grep KOVA_BS_PM | tail -40)"
  # A wrong version is answered 1; the reports lie beside the executable.
  replies=$("$EMULATOR" "$PIPE_TOOL" hex "$BSPM_PIPE" 0106 </dev/null | tr -d '\r')
  [ "$replies" = "020601$BSPM_ZEROS" ] || fail "a version-1 request was answered [$replies]"
  grep -q '^Enable=1' <(tr -d '\r' <"$EXE_DIR/BsTimer.txt") || fail "BsTimer.txt: $(cat "$EXE_DIR/BsTimer.txt" 2>&1)"
  grep -q ' KOVABS1AB0A0B$' <(tr -d '\r' <"$EXE_DIR/BsScan.txt") || fail "BsScan.txt: $(cat "$EXE_DIR/BsScan.txt" 2>&1)"
  grep -q . "$EXE_DIR/WakeUpAllCache.txt" || fail "the station was not cached as in use"
  stop_service "$STOP_S"
  end_tool "$station"
  expect_clean_stop_log

  # A second-generation station (LHB-0A0B0C0D) in application mode on the third controller, which
  # asks for the passkey: the service starts again with the passkey configured and a keyboard.
  printf '%s\r\n' 'SMP_KEY_SIZE=16' 'SMP_INIT_KEY=3' 'SMP_RESP_KEY=3' 'DM_LOCAL_IO_CAPS=2' \
    'BS_G2_PM_PASSKEY=<123456>' >"$EXE_DIR/btui_cfg.txt"
  h4_port=$(sed -n 's/^corvane-sim h4 2 on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$SCRATCH/sim.log")
  [ -n "$h4_port" ] || fail "the simulator named no H4 port for controller 2: $(cat "$SCRATCH/sim.log")"
  "$EMULATOR" "$STACK_NODE" --role bs2 --mode app --passkey 123456 --backend "h4tcp:127.0.0.1:$h4_port" \
    --end-ms 600000 </dev/null >"$SCRATCH/station2.out" 2>&1 &
  station=$!
  track "$station"
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"
  # Connect (found by name, bonded with the passkey, started) and disconnect: 0 each.
  replies=$("$EMULATOR" "$PIPE_TOOL" hex "$BSPM_PIPE" 0208000D0C0B0A,0209000D0C0B0A </dev/null | tr -d '\r' | paste -sd'|')
  [ "$replies" = "020800$BSPM_ZEROS|020900$BSPM_ZEROS" ] ||
    fail "the second-generation replies were [$replies]: $(service_log | grep -e KOVA_BS_PM -e VRBS | tail -60)"
  grep -q 'Connected App mode (C0:DE:00:00:00:03 LHB-0A0B0C0D)' "$SCRATCH/service.out" ||
    fail "no connected line: $(tr -d '\r' <"$SCRATCH/service.out" | tail -20)"
  grep -q '^Disconnected' <(tr -d '\r' <"$SCRATCH/service.out") || fail "no disconnected line"
  (($(log_count "123456") == 0)) || fail "the passkey reached the service log"
  # The station confirmed the channel write, answered the read with its 20 bytes, then the power write.
  local exchange
  exchange=$(service_log | grep -o -e 'Bsv2WriteChannel result = [0-9]*' -e 'Bsv2ReadChannel len = [0-9]*' \
    -e 'Bsv2WritePower result = [0-9]*' | paste -sd'|')
  [ "$exchange" = "Bsv2WriteChannel result = 1|Bsv2ReadChannel len = 20|Bsv2WritePower result = 1" ] ||
    fail "the exchange was [$exchange]"
  stop_service "$STOP_S"
  end_tool "$station"
  expect_clean_stop_log
  expect_no_leftover
}

STATUS_PIPE='\\.\pipe\BaseStationFirmwareUpgradeStatus'

# One exchange on a pipe with pipe_tool ask: the messages that came back, '|' between them, bytes
# outside printable ASCII as %XX.
expect_ask() {
  local pipe=$1 mode=$2 message=$3 count=$4 expected=$5 out
  out=$("$EMULATOR" "$PIPE_TOOL" ask "$pipe" "$mode" "$message" "$count" </dev/null | tr -d '\r' | paste -sd'|')
  [ "$out" = "$expected" ] || fail "$message ($mode) on $pipe answered [$out], expected [$expected]"
}

# The control pipe's rows and both framings, the status pipe, and the stop with a phone connected
# over hands-free: the link drops before the service goes.
scenario_control_pipe() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  printf '%s\r\n' 'HS_AUTHENTICATION=0' 'HS_ENCRYPTION=0' 'HS_AUTHORIZATION=0' >"$EXE_DIR/btui_cfg.txt"
  start_phone_sim --preset legacy
  local h4_port=$PHONE_PORT
  "$EMULATOR" "$STACK_NODE" --role ag --backend "h4tcp:127.0.0.1:$h4_port" --end-ms 600000 \
    </dev/null >"$SCRATCH/phone.out" 2>&1 &
  local phone=$!
  track "$phone"
  await_line "$phone" "$SCRATCH/phone.out" '^registered=1' "the phone"
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"

  expect_ask "$CONTROL_PIPE" text "CMD=LOCAL_DEVICE_ADDR;SERIAL_NO=42;" 1 "C0:DE:00:00:00:01SERIAL_NO=42;"
  expect_ask "$CONTROL_PIPE" length "CMD=LOCAL_DEVICE_ADDR;SERIAL_NO=42;" 2 "%1E%00%00%00|C0:DE:00:00:00:01SERIAL_NO=42;"
  expect_ask "$CONTROL_PIPE" text "CMD=LOCAL_DEVICE_NAME;" 1 "Zel Kova 00:00:01"
  expect_ask "$CONTROL_PIPE" text "CMD=EXIT;SERIAL_NO=42;" 1 "CMD=EXIT;RETURN_VALUE=SUCCESS;SERIAL_NO=42;"
  expect_ask "$CONTROL_PIPE" length "CMD=EXIT;SERIAL_NO=42;" 2 "+%00%00%00|CMD=EXIT;RETURN_VALUE=SUCCESS;SERIAL_NO=42;"
  expect_ask "$CONTROL_PIPE" text "SERIAL_NO=7;" 1 "SOURCE=BASE_STATION;CMD=;RETURN_VALUE=ERROR;SERIAL_NO=7;"
  expect_ask "$STATUS_PIPE" text "%01%02%03%04" 1 "%01%02%00%00"
  expect_ask "$STATUS_PIPE" text "%01%02%03" 1 "%01%02%00%00"
  (($(log_count "C0:DE:00:00:00:01") == 0)) || fail "the local address reached the service log"

  # The phone over hands-free, then the stop: the stop's answer, the link dropped, the service gone.
  start_tool hfp_listen listen "$HFP_SENDER_PIPE"
  local listener=$TOOL_PID
  tell_hfp "CMD=BT_HFP_ENABLE;"
  wait_heard "CMD=BT_HFP_ENABLE_RES" 1
  tell_hfp "CMD=BT_HFP_OPEN;KEY=$PHONE_ADDR;"
  wait_heard "CMD=BT_HFP_OPEN_RES;KEY=1" 1
  expect_ask "$CONTROL_PIPE" text "CMD=STOP_DUVAD_APP;" 1 "0%00"
  wait_exit "$SERVICE_PID" "$STOP_S"
  ((SERVICE_RC == 0)) || fail "the service ended with $SERVICE_RC after STOP_DUVAD_APP"
  (($(log_count "Disconnect HFP") == 1)) || fail "the stop did not close the hands-free link:
$(service_log | tail -40)"
  (($(log_count "BsUpdate_G1: HFP disconnected") == 1)) || fail "the hands-free link did not drop before the stop:
$(service_log | grep -E 'HFP|BsUpdate' | tail -40)"
  end_tool "$listener"
  expect_clean_stop_log
  expect_no_leftover
}

# The fourth byte of a status-pipe reply as pipe_tool prints it ("%01%02%00" and the byte), in
# decimal; "bad:<line>" for anything else.
status_reading() {
  local rest=${1#%01%02%00}
  if [ "$rest" = "$1" ] || [ -z "$rest" ]; then
    echo "bad:$1"
  elif [ "${rest:0:1}" = % ]; then
    echo $((16#${rest:1:2}))
  else
    printf '%d\n' "'$rest"
  fi
}

# The firmware update from the control pipe: an MCU image in the scratch folder goes to the stack
# node's first-generation station, which hosts the upgrade service, on the simulator's second
# controller; the status pipe is polled all along.
scenario_fota() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  printf '%s\r\n' 'BS_G1_NAME_PREFIX=<KOVABS1>' 'SMP_KEY_SIZE=16' 'SMP_INIT_KEY=3' 'SMP_RESP_KEY=3' \
    >"$EXE_DIR/btui_cfg.txt"
  start_phone_sim
  local h4_port=$PHONE_PORT
  # The station (serial 00000A0B) ends itself once an image has come and its link is gone.
  "$EMULATOR" "$STACK_NODE" --role bs1 --backend "h4tcp:127.0.0.1:$h4_port" --name KOVABS1AB0A0B \
    --end-ms 600000 --end-after-ota 1 </dev/null >"$SCRATCH/station.out" 2>&1 &
  local station=$!
  track "$station"
  # 2000 bytes (100 chunks); the MCU version is the "123" behind the dash. gzip's trailer holds
  # the file's CRC-32, least significant byte first, as VERIFY carries it.
  mkdir -p "$SCRATCH/images"
  head -c 2000 /dev/urandom >"$SCRATCH/images/fw-123.bin"
  local image_crc
  image_crc=$(gzip -c "$SCRATCH/images/fw-123.bin" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"

  # One status poll after another until the update has answered, then two more.
  rm -f "$SCRATCH/fota.answered"
  : >"$SCRATCH/polls"
  (
    while [ ! -e "$SCRATCH/fota.answered" ]; do
      "$EMULATOR" "$PIPE_TOOL" ask "$STATUS_PIPE" text "%01%02%03%04" 1 </dev/null | tr -d '\r' >>"$SCRATCH/polls"
    done
  ) &
  local poller=$!
  track "$poller"
  local win_image answer
  win_image="Z:$(printf '%s' "$SCRATCH/images/fw-123.bin" | tr / '\\')"
  answer=$("$EMULATOR" "$PIPE_TOOL" ask "$CONTROL_PIPE" text "CMD=BASE_STATION_BS_MCU_FOTA 00000A0B $win_image;" 1 \
    240000 </dev/null | tr -d '\r') || true
  touch "$SCRATCH/fota.answered"
  wait "$poller" || true
  [ "$answer" = 1 ] || fail "the update answered [$answer]:
$(service_log | grep -e FOTA_G1 -e BsUpdate_G1 | tail -60)"
  local i
  for i in 1 2; do
    "$EMULATOR" "$PIPE_TOOL" ask "$STATUS_PIPE" text "%01%02%03%04" 1 </dev/null | tr -d '\r' >>"$SCRATCH/polls"
  done
  # The readings rise within 0..70, read 100 once when the update has ended, then 0.
  local line reading last=0 hundreds=0 readings=""
  while IFS= read -r line; do
    reading=$(status_reading "$line")
    readings+="$reading "
    case $reading in
      bad:*) fail "a status poll answered [$line]" ;;
    esac
    if ((hundreds > 0)); then
      ((reading == 0)) || fail "a reading after 100: $readings"
    elif ((reading == 100)); then
      hundreds=1
    else
      ((reading >= last && reading <= 70)) || fail "the readings did not rise within 0..70: $readings"
      last=$reading
    fi
  done <"$SCRATCH/polls"
  ((hundreds == 1)) || fail "no reading of 100 after the update: $readings"
  [ "$(tail -n 1 "$SCRATCH/polls")" = "%01%02%00%00" ] || fail "the last reading was not 0: $readings"
  log "status readings: $readings"

  # The station received the image whole: VERIFY carried the file's CRC and matched the data.
  wait_exit "$station" 60
  ((SERVICE_RC == 0)) || fail "the station ended with $SERVICE_RC: $(tail -20 "$SCRATCH/station.out")"
  local results
  results=$(tr -d '\r' <"$SCRATCH/station.out")
  grep -qx 'ota_bytes=2000' <<<"$results" || fail "the station's image: $results"
  grep -qx 'ota_crc_ok=1' <<<"$results" || fail "the station's CRC check: $results"
  grep -qx "ota_commands=00,02D0070000,03$image_crc,04" <<<"$results" || fail "the commands (CRC $image_crc): $results"
  (($(log_count "$(printf '%s' "$SCRATCH" | tr / '\\')") == 0)) || fail "the image's folder reached the service log"
  (($(log_count "fw-123.bin") > 0)) || fail "the image's name was not logged"
  stop_service "$STOP_S"
  expect_clean_stop_log
  expect_no_leftover
}

# One command on the serial-port bridge's command port (a fresh connection, bytes as printf
# escapes); what came back before the bridge closed it, as hex.
spp_command() {
  # shellcheck disable=SC2059
  printf "$1" >"$SCRATCH/spp_command.bin"
  exec 3<>/dev/tcp/127.0.0.1/28113 || fail "the bridge's command port refused a connection"
  # One write, as a client sends a command: the bridge takes what one receive brings as the
  # command, and printf may write a line break on its own.
  cat "$SCRATCH/spp_command.bin" >&3
  timeout "$READY_S" cat <&3 | od -An -tx1 | tr -d ' \n'
  exec 3<&- 3>&-
}

# Waits until the notification connection has carried exactly `hex`.
wait_notified() {
  local expected=$1 got start=$SECONDS
  while got=$(od -An -tx1 <"$SCRATCH/spp_notify.bin" | tr -d ' \n') && [ "$got" != "$expected" ]; do
    ((SECONDS - start < READY_S)) || fail "the notification port carried [$got], expected [$expected]:
$(service_log | grep SPPMgr | tail -40)"
    sleep 0.1
  done
}

# The serial-port bridge: a client on the loopback ports (bash's own TCP, the host's sockets that
# Wine's are) enables, opens the phone's serial port once the hands-free link is up, writes
# "hello" and reads the phone's "world", queries and closes; the phone is the stack node's phone
# role (audio gateway and serial-port server) on the simulator's second controller.
scenario_spp() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  # A flag missing from the file reads as on: the bridge's loop-back and generated-data test
  # modes are switched off as a shipped configuration has them.
  printf '%s\r\n' 'HS_AUTHENTICATION=0' 'HS_ENCRYPTION=0' 'HS_AUTHORIZATION=0' 'SPP_LOOPBACK=0' 'SPP_SENDDATA=0' \
    >"$EXE_DIR/btui_cfg.txt"
  start_phone_sim --preset legacy
  local h4_port=$PHONE_PORT
  "$EMULATOR" "$STACK_NODE" --role phone --backend "h4tcp:127.0.0.1:$h4_port" --end-ms 600000 \
    </dev/null >"$SCRATCH/phone.out" 2>&1 &
  local phone=$!
  track "$phone"
  await_line "$phone" "$SCRATCH/phone.out" '^registered=1' "the phone"
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"

  # Without the hands-free link the open is refused at once.
  : >"$SCRATCH/spp_notify.bin"
  local answer
  answer=$(spp_command '\x12')
  [ "$answer" = 14 ] || fail "QUERY_STATUS before the open answered [$answer]"
  # ENABLE: the bridge waits for the notification connection and greets it.
  exec 3<>/dev/tcp/127.0.0.1/28113 || fail "the bridge's command port refused a connection"
  printf '\x00' >&3
  exec 4<>/dev/tcp/127.0.0.1/29113 || fail "the bridge's notification port refused a connection"
  cat <&4 >"$SCRATCH/spp_notify.bin" &
  local reader=$!
  track "$reader"
  timeout "$READY_S" cat <&3 >/dev/null
  exec 3<&- 3>&-
  wait_notified 01
  answer=$(spp_command "\\x03$PHONE_ADDR")
  [ -z "$answer" ] || fail "OPEN answered [$answer] on the command connection"
  wait_notified 0105

  start_tool hfp_listen listen "$HFP_SENDER_PIPE"
  local listener=$TOOL_PID
  tell_hfp "CMD=BT_HFP_ENABLE;"
  wait_heard "CMD=BT_HFP_ENABLE_RES" 1
  tell_hfp "CMD=BT_HFP_OPEN;KEY=$PHONE_ADDR;"
  wait_heard "CMD=BT_HFP_OPEN_RES;KEY=1" 1
  spp_command "\\x03$PHONE_ADDR" >/dev/null
  wait_notified 010504
  answer=$(spp_command '\x12')
  [ "$answer" = 13 ] || fail "QUERY_STATUS with the link open answered [$answer]"
  spp_command '\x0ahello' >/dev/null
  # The phone answers "hello" with "world".
  wait_notified "01050409$(printf world | od -An -tx1 | tr -d ' \n')"
  spp_command '\x06' >/dev/null
  wait_notified "01050409$(printf world | od -An -tx1 | tr -d ' \n')07"
  # The bridge's close takes the hands-free link with it.
  wait_heard "CMD=BT_HFP_OPEN_RES;KEY=0" 1
  (($(log_count "SPPMgr:Disconnect HFP due to SPP is disconnected") == 1)) ||
    fail "the serial link's close did not close the hands-free link:
$(service_log | grep SPPMgr | tail -40)"
  (($(log_count "world") == 0)) || fail "the phone's data reached the service log"

  stop_service "$STOP_S"
  exec 4<&- 4>&-
  end_tool "$listener"
  expect_clean_stop_log
  expect_no_leftover
}

ANCS_COMMAND_PIPE='\\.\pipe\ZEL_BT_ANCS_PIPE_NAME'
ANCS_SENDER_PIPE='\\.\pipe\ZEL_BT_ANCS_PIPE_NAME2'

tell_ancs() {
  local out
  out=$("$EMULATOR" "$PIPE_TOOL" tell "$ANCS_COMMAND_PIPE" "$1" </dev/null | tr -d '\r')
  [ "$out" = told ] || fail "$1 on the notification command pipe: [$out]"
}

# Waits until the notification sender-pipe listener has printed a line matching `pattern`.
wait_ancs_heard() {
  local pattern=$1 start=$SECONDS
  until tr -d '\r' <"$SCRATCH/ancs_listen.out" | grep -q -x -E -- "$pattern"; do
    ((SECONDS - start < READY_S)) || fail "the notification sender pipe did not carry [$pattern] within $READY_S s:
$(cat "$SCRATCH/ancs_listen.out")
$(service_log | grep -i ancs | tail -40)"
    sleep 0.1
  done
}

# The notification service: the client holds the sender pipe, finds the phone by the name of its
# hands-free link, connects, accepts the comparison, configures, and gets the phone's settings
# text and an SMS; the phone's incoming call then names its caller on the hands-free pipe. The
# phone is the stack node's phone role with its LE side (an LE-only advertiser of the same name,
# the notification and settings services) on the simulator's second controller.
scenario_ancs() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  # The LE pairing as a shipped configuration sets it: display and yes/no, bonding with MITM
  # protection and Secure Connections, 16-byte keys, the encryption and identity keys both ways.
  printf '%s\r\n' 'HS_AUTHENTICATION=0' 'HS_ENCRYPTION=0' 'HS_AUTHORIZATION=0' 'SPP_LOOPBACK=0' 'SPP_SENDDATA=0' \
    'DM_LOCAL_IO_CAPS=1' 'SMP_AUTH_REQ=13' 'SMP_KEY_SIZE=16' 'SMP_INIT_KEY=3' 'SMP_RESP_KEY=3' >"$EXE_DIR/btui_cfg.txt"
  # The hands-free link asks for no security (pairing is the LE link's, with numeric comparison).
  start_phone_sim --preset legacy
  local h4_port=$PHONE_PORT
  local settings='{"msg_type":"filters","metadata":[{"phonecall":false},{"sms":true}]}'
  # A call comes once the client has had the SMS: the call-setup indicator, the call's
  # notification, then the ring; nobody answers it.
  "$EMULATOR" "$STACK_NODE" --role phone --backend "h4tcp:127.0.0.1:$h4_port" --ancs 1 --name "Ann's phone" \
    --rux 1 --rux-text "$settings" --call 1 --call-delay-ms 0 --answer-ms 600000 --end-ms 600000 \
    </dev/null >"$SCRATCH/phone.out" 2>&1 &
  local phone=$!
  track "$phone"
  await_line "$phone" "$SCRATCH/phone.out" '^registered=1' "the phone"
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"
  start_tool hfp_listen listen "$HFP_SENDER_PIPE"
  local hfp_listener=$TOOL_PID
  start_tool ancs_listen listen "$ANCS_SENDER_PIPE"
  local ancs_listener=$TOOL_PID

  tell_hfp "CMD=BT_HFP_ENABLE;"
  wait_heard "CMD=BT_HFP_ENABLE_RES" 1
  tell_hfp "CMD=BT_HFP_OPEN;KEY=$PHONE_ADDR;"
  wait_heard "CMD=BT_HFP_OPEN_RES;KEY=1" 1

  tell_ancs "CMD=BT_PAIR_GATT_SCAN;KEY=x;"
  wait_ancs_heard "CMD=BT_GATT_SCAN;KEY=$PHONE_ADDR"
  tell_ancs "CMD=BT_GATT_CONNECT;"
  wait_ancs_heard 'CMD=BT_GATT_EVENT_PASSKEY;PASSKEY=[0-9]+'
  local passkey
  passkey=$(tr -d '\r' <"$SCRATCH/ancs_listen.out" | sed -n 's/^CMD=BT_GATT_EVENT_PASSKEY;PASSKEY=\([0-9]*\)$/\1/p')
  tell_ancs "CMD=BT_GATT_EVENT_PASSKEY_ACTION;KEY=true;"
  wait_ancs_heard "CMD=BT_GATT_EVENT;EVENT=GATT_AUTHENTICATION_COMPLETE;RESULT=TRUE"
  tell_ancs "CMD=BT_GATT_ANCS_CFG_DATA;"
  wait_ancs_heard "CMD=BT_GATT_ANCS_DATA;.*"
  local heard expected
  heard=$(tr -d '\r' <"$SCRATCH/ancs_listen.out" | grep '^CMD=' | paste -sd'|')
  expected="CMD=BT_GATT_SCAN;KEY=$PHONE_ADDR|CMD=BT_GATT_EVENT_PASSKEY;PASSKEY=$passkey"
  expected+="|CMD=BT_GATT_EVENT;EVENT=GATT_AUTHENTICATION_COMPLETE;RESULT=TRUE"
  expected+="|CMD=BT_GATT_RUX_SETTINGS_DATA;RUXSETTINGS=$settings|CMD=BT_GATT_EVENT;EVENT=GATT_CONNECTED"
  expected+="|CMD=BT_GATT_ANCS_DATA;ATTRIBUTE0=com.apple.MobileSMS;ATTRIBUTE1=Ann;ATTRIBUTE2=See you at 5;ATTRIBUTE3=20261216T130000"
  [ "$heard" = "$expected" ] || fail "the notification sender pipe carried
[$heard], expected
[$expected]"
  # The status file in the service's temporary folder ends configured.
  local status
  status=$("$EMULATOR" cmd /c 'type %TEMP%\corvane_ancs.txt' </dev/null 2>/dev/null | tr -d '\r')
  [ "$status" = "1 0" ] || fail "the status file holds [$status]"
  # The call's notification named the caller between the call-setup indicator and the ring.
  local start=$SECONDS
  until heard=$(tr -d '\r' <"$SCRATCH/hfp_listen.out" | grep -x -E 'CMD=BT_HFP_INCOMING_CALL_RES;.*' | paste -sd'|') &&
    [ -n "$heard" ]; do
    ((SECONDS - start < READY_S)) || fail "no incoming call reached the hands-free sender pipe within $READY_S s"
    sleep 0.1
  done
  [ "$heard" = "CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME=Ann" ] ||
    fail "the call reached the hands-free sender pipe as [$heard]"
  (($(log_count "PASSKEY=$passkey") == 0)) || fail "the passkey reached the service log"
  (($(log_count "See you at 5") == 0)) || fail "the message reached the service log"

  stop_service "$STOP_S"
  end_tool "$ancs_listener"
  end_tool "$hfp_listener"
  expect_clean_stop_log
  expect_no_leftover
}

BSV2_SEND_PIPE='\\.\pipe\ZEL_BT_BSV2_PIPE_SEND_NAME'
BSV2_RECV_PIPE='\\.\pipe\ZEL_BT_BSV2_PIPE_RECV_NAME'

# Waits until the second-generation report pipe's client has printed a line matching `pattern`.
wait_bsv2_heard() {
  local pattern=$1 start=$SECONDS
  until tr -d '\r' <"$SCRATCH/bsv2_listen.out" | grep -q -x -E -- "$pattern"; do
    ((SECONDS - start < READY_S)) || fail "the report pipe did not carry [$pattern] within $READY_S s:
$(cat "$SCRATCH/bsv2_listen.out")
$(service_log | grep BSV2 | tail -60)"
    sleep 0.1
  done
}

# The second-generation "::LHB::" pipes: a client holds the report pipe and sends the main road
# (scan, connect by name, the database, a read, notifications switched on, disconnect) on the
# command pipe, against a station (LHB-0A0B0C0D in application mode) on the simulator's second
# controller; the power manager's command 96 then lets the report client go.
scenario_bsv2() {
  [ -n "$PIPE_TOOL" ] || fail "no pipe_tool given"
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  printf '%s\r\n' 'SMP_KEY_SIZE=16' 'SMP_INIT_KEY=3' 'SMP_RESP_KEY=3' >"$EXE_DIR/btui_cfg.txt"
  start_phone_sim
  local h4_port=$PHONE_PORT
  "$EMULATOR" "$STACK_NODE" --role bs2 --mode app --backend "h4tcp:127.0.0.1:$h4_port" --end-ms 600000 \
    </dev/null >"$SCRATCH/station.out" 2>&1 &
  local station=$!
  track "$station"
  start_service
  wait_status_running "$READY_S"
  wait_control_pipe "$READY_S" || fail "the control pipe did not answer within $READY_S s"
  start_tool bsv2_listen listen "$BSV2_RECV_PIPE"
  local listener=$TOOL_PID
  local out station_addr=C0DE00000002
  out=$("$EMULATOR" "$PIPE_TOOL" post "$BSV2_SEND_PIPE" '::LHB::0001 SCAN -T 02 -NAME %22LHB-%22' \
    '::LHB::0002 CONNECT -NAME %22LHB-0A0B0C0D%22 -T 0C' '::LHB::0003 SERVICES' \
    '::LHB::0004 CHARS -U128 000015241212EFDE1523785FEABCD124' '::LHB::0005 READ -H 0008' \
    '::LHB::0006 WRITE_W_RESP -H 0009 0100' '::LHB::0008 READ -H 10000' </dev/null | tr -d '\r')
  [ "$out" = posted ] || fail "the command pipe took the lines as [$out]"
  # Notifications on: the station tells its channel value at once; then the link goes.
  wait_bsv2_heard '::LHB::0000 HANDLE:0008 0102'
  out=$("$EMULATOR" "$PIPE_TOOL" post "$BSV2_SEND_PIPE" '::LHB::0007 DISCONNECT' </dev/null | tr -d '\r')
  [ "$out" = posted ] || fail "the command pipe took the DISCONNECT as [$out]"
  wait_bsv2_heard '::LHB::0007 RET:00'
  local heard expected
  # The scan's lines (the station, once per search that saw it) come before its one result.
  heard=$(tr -d '\r' <"$SCRATCH/bsv2_listen.out" | grep '^::LHB::0001 ' | sort -u | paste -sd'|')
  local raw=02011A0D094C48422D304130423043304405FF59000D0C
  raw+=$(printf '0%.0s' $(seq $((128 - ${#raw}))))
  expected="::LHB::0001 ADDR:$station_addr NAME:\"LHB-0A0B0C0D\" RSSI:-50 MFG:\"59000D0C\" RAW:\"$raw\""
  expected+="|::LHB::0001 RET:00"
  [ "$heard" = "$expected" ] || fail "the scan wrote
[$heard], expected
[$expected]"
  # The notification comes while the write's answer is on its way; it is looked for on its own.
  heard=$(tr -d '\r' <"$SCRATCH/bsv2_listen.out" | grep '^::LHB::' | grep -v -e '^::LHB::0001 ' -e 'HANDLE:0008 0102$' |
    paste -sd'|')
  # The malformed READ is answered at once, while the scan runs.
  expected="::LHB::0008 RET:01|::LHB::0002 MTU:17|::LHB::0002 RET:00"
  expected+="|::LHB::0003 UUID16:1801 HANDLE:0000-0001|::LHB::0003 UUID16:1800 HANDLE:0002-0006"
  expected+="|::LHB::0003 UUID128:000015231212EFDE1523785FEABCD124 HANDLE:0007-000C"
  expected+="|::LHB::0003 UUID16:FE59 HANDLE:000D-000F|::LHB::0003 RET:00"
  expected+="|::LHB::0004 UUID128:000015241212EFDE1523785FEABCD124 HANDLE:0008|::LHB::0004 RET:00"
  expected+="|::LHB::0005 A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3|::LHB::0005 RET:00|::LHB::0006 RET:00"
  expected+="|::LHB::0000 CONNECTION_LOST ADDR:$station_addr|::LHB::0007 RET:00"
  [ "$heard" = "$expected" ] || fail "the report pipe carried
[$heard], expected
[$expected]"
  (($(log_count "$station_addr") == 0)) || fail "the station's address reached the service log"
  # Command 96 lets the report client go.
  local replies
  replies=$("$EMULATOR" "$PIPE_TOOL" hex "$BSPM_PIPE" 026000 </dev/null | tr -d '\r')
  [ "$replies" = "026000$BSPM_ZEROS" ] || fail "command 96 was answered [$replies]"
  wait_bsv2_heard 'disconnected'
  stop_service "$STOP_S"
  end_tool "$listener"
  end_tool "$station"
  expect_clean_stop_log
  expect_no_leftover
}

# Searches the service's object push and file transfer records from the stack node on the second
# controller until the object push record is there (the profile applications started); the search's
# report is left in PROFILE_OUT.
search_profile_records() {
  local h4_port=$1 out start=$SECONDS
  while :; do
    "$EMULATOR" "$STACK_NODE" --role sdp-client --backend "h4tcp:127.0.0.1:$h4_port" --peer "$SERVICE_ADDR" \
      --start-ms 0 --searches goep,opp </dev/null >"$SCRATCH/search.out" 2>&1 &
    local search=$!
    track "$search"
    wait_exit "$search" "$READY_S"
    out=$(tr -d '\r' <"$SCRATCH/search.out")
    grep -q -x 'opp_found=1' <<<"$out" && break
    ((SECONDS - start < READY_S)) || fail "no object push record within $READY_S s: $out"
    log "no object push record yet"
  done
  PROFILE_OUT=$out
}

scenario_profile_uis() {
  [ -n "$STACK_NODE" ] || fail "no stack_node given"
  prepare_exe_folder
  rm -f "$EXE_DIR/btui_cfg.txt"
  start_phone_sim --preset legacy
  local h4_port=$PHONE_PORT out
  # Without a configuration file every classic profile UI registers: the file transfer server too.
  start_service
  wait_status_running "$READY_S"
  search_profile_records "$h4_port"
  out=$PROFILE_OUT
  grep -q -x 'goep_records=1' <<<"$out" || fail "the file transfer record without a file: $out"
  grep -q -x 'goep_0_name=OBEX File Transfer' <<<"$out" || fail "the record's name: $out"
  # Nor does the BLE UI start: the GATT server offers only its own services (read over BR/EDR: the
  # service does not advertise on LE until a menu or a profile turns that on).
  run_node "$SCRATCH/gatt.out" "$h4_port" --role gatt-client --bredr 1 --discover-only 1
  local plain
  plain=$(grep '^services=' "$SCRATCH/gatt.out") || fail "no GATT services without a file: $(cat "$SCRATCH/gatt.out")"
  stop_service "$STOP_S"
  # A file that switches the file transfer server off and BLE with Find Me on: the file transfer
  # record is gone, object push stays; the BLE UI registers TX Power and starts Immediate Alert,
  # one more service for the node's discovery.
  printf '%s\r\n' 'FTS_SUPPORTED 0' 'BLE_STACK_SUPPORT 1' 'FINDME_SUPPORTED 1' >"$EXE_DIR/btui_cfg.txt"
  start_service
  wait_status_running "$READY_S"
  search_profile_records "$h4_port"
  out=$PROFILE_OUT
  grep -q -x 'goep_records=0' <<<"$out" || fail "a file transfer record with FTS_SUPPORTED 0: $out"
  # The Find Me target starts its service through the GATT server's own events after stack
  # enable, which the service does not log: discover again until it shows or the bound passes.
  local with n_plain n_with start=$SECONDS
  n_plain=$(tr ',' '\n' <<<"${plain#services=}" | wc -l)
  while :; do
    run_node "$SCRATCH/gatt.out" "$h4_port" --role gatt-client --bredr 1 --discover-only 1
    with=$(grep '^services=' "$SCRATCH/gatt.out") || fail "no GATT services with BLE on: $(cat "$SCRATCH/gatt.out")"
    n_with=$(tr ',' '\n' <<<"${with#services=}" | wc -l)
    ((n_with == n_plain)) || break
    ((SECONDS - start < READY_S)) || break
    log "no Immediate Alert yet"
  done
  ((n_with == n_plain + 1)) || fail "Immediate Alert is not the one service more: without [$plain], with [$with]"
  stop_service "$STOP_S"
  expect_clean_stop_log
  expect_no_leftover
}

case $SCENARIO in
  lifecycle | status | address | stress | hostile_clients | squatter | stack_modes | controller_lost | run_script | nv_refused | audio | hfp | sessions | ag | fts | pairing | bs_pm | control_pipe | spp | ancs | trace | tracedefs | bsv2 | fota | opp | pbs | mse | ftc | avk | pbc | profile_uis)
    "scenario_$SCENARIO" ;;
  *) fail "unknown scenario $SCENARIO" ;;
esac
# The logs and reports stay for a look; the copy of the executable is large.
rm -f "$EXE"
log "PASS $SCENARIO"
