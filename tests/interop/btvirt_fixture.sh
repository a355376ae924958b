#!/usr/bin/env bash
# Starts and stops BlueZ's emulator (btvirt) for the interop tests, in a mount namespace of its own
# whose temporary folder is <dir>/tmp: its fixed socket names (bt-server-bredrle, ...) land there and
# are reached from outside through that folder, so several runs never meet.
#   btvirt_fixture.sh start <dir> <AF_ALG preload library>
#   btvirt_fixture.sh stop <dir>
set -euo pipefail
cmd=${1:?start|stop}
dir=${2:?scratch folder}

stop() {
  [ -f "$dir/btvirt.pid" ] || return 0
  local pid
  pid=$(cat "$dir/btvirt.pid")
  rm -f "$dir/btvirt.pid"
  # Only the process we started, and only while it is still btvirt.
  if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = btvirt ]; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
}

case $cmd in
  start)
    preload=${3:?preload library}
    stop
    rm -rf "$dir/tmp"
    mkdir -p "$dir/tmp"
    # The build tree itself may lie below /tmp, which the mount hides inside the namespace: the
    # preload library goes into the scratch folder and is named by its path behind the mount.
    cp "$preload" "$dir/tmp/afalg_preload.so"
    ns=(unshare -m)
    [ "$(id -u)" -eq 0 ] || ns=(unshare -r -m)
    # unshare and sh exec into btvirt, so the pid below is btvirt's. btvirt does not handle
    # SIGPIPE: a client that hangs up while btvirt writes to it would kill it, and with it every
    # later test. An ignored signal stays ignored across exec.
    setsid "${ns[@]}" sh -c 'trap "" PIPE; mount --bind "$1" /tmp && LD_PRELOAD=/tmp/afalg_preload.so exec btvirt -s' \
      sh "$dir/tmp" >"$dir/btvirt.log" 2>&1 </dev/null &
    echo $! >"$dir/btvirt.pid"
    # Up to 30 s: a busy machine may start it slowly; it is used as soon as its socket is there.
    for _ in $(seq 300); do
      if [ -S "$dir/tmp/bt-server-bredrle" ]; then
        pid=$(cat "$dir/btvirt.pid")
        # SigIgn is a hexadecimal mask; SIGPIPE (13) is bit 12.
        ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$pid/status")
        if (( (16#$ignored >> 12 & 1) == 0 )); then
          echo "btvirt (pid $pid) does not ignore SIGPIPE (SigIgn $ignored)" >&2
          stop
          exit 1
        fi
        echo "btvirt serving in $dir/tmp (pid $pid, SIGPIPE ignored)"
        exit 0
      fi
      sleep 0.1
    done
    echo "btvirt did not come up:" >&2
    cat "$dir/btvirt.log" >&2
    stop
    exit 1
    ;;
  stop)
    stop
    rm -rf "$dir/tmp"
    ;;
  *) echo "usage: $0 start <dir> <preload> | stop <dir>" >&2; exit 2 ;;
esac
