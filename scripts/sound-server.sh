#!/usr/bin/env bash
# A private PulseAudio server for the tests that need real sound, with two null sinks:
#   livefx_in   its monitor is the default source: what is played into livefx_in is what
#               livefx records;
#   livefx_out  the default sink: what livefx plays can be recorded from livefx_out.monitor.
# Both sinks run at 44100 Hz, float32le, stereo, so that a client in that format passes samples
# through unchanged. A silent stream plays into each sink for as long as the server runs,
# because an idle null sink wakes only every two seconds or so.
#
# Usage:
#   scripts/sound-server.sh start DIR   starts the server, its socket is DIR/native
#   scripts/sound-server.sh stop DIR    ends the server and the silent streams
#   scripts/sound-server.sh env DIR     prints the client environment, one VAR=value a line
#
# SOUND_SERVER_LOG_LEVEL (error, warn, notice, info, debug; default notice) sets what the server
# writes to DIR/server.log; at debug it logs each client's underruns ("Implicit underrun").
#
# Clients need only the environment that `env` prints (PULSE_SERVER=unix:DIR/native); ALSA's
# "default" device then reaches the server through the pulse plugin of libasound2-plugins,
# with no ~/.asoundrc. The server writes nothing outside DIR (clients keep the usual pulse
# cookie in ~/.config/pulse; the server accepts anonymous clients on its socket).
#
# Feeding a known signal and recording the result (float32le stereo 44100 on both sides, with
# a latency of 50 ms or more so that samples pass bit for bit):
#   eval "$(scripts/sound-server.sh env DIR | sed 's/^/export /')"
#   pacat --playback --raw -d livefx_in --format=float32le --rate=44100 --channels=2 \
#         --latency-msec=50 < signal.raw &
#   parec --raw -d livefx_out.monitor --format=float32le --rate=44100 --channels=2 \
#         --latency-msec=50 > played.raw &
set -euo pipefail

usage() {
  echo "usage: $0 start|stop|env DIR" >&2
  exit 2
}

[ $# -eq 2 ] || usage
command=$1
source "$(dirname "$0")/server-processes.sh"
dir=$(mkdir -p "$2" && cd "$2" && pwd)

# One variable, so that CMake can pass it as a single ENVIRONMENT entry. ALSA's pulse hook
# sees the server through it too. An explicit server is never autospawned.
client_env() {
  echo "PULSE_SERVER=unix:$dir/native"
}

pactl_here() {
  env $(client_env) PULSE_COOKIE="$dir/state/cookie" pactl "$@"
}

start() {
  if [ -f "$dir/server.pid" ] && alive "$(cat "$dir/server.pid")"; then
    echo "sound-server: already running in $dir" >&2
    exit 1
  fi
  mkdir -p "$dir/runtime" "$dir/state"
  chmod 700 "$dir/runtime"
  rm -f "$dir/native" "$dir"/*.pid

  cat >"$dir/daemon.conf" <<EOF
daemonize = no
system-instance = no
exit-idle-time = -1
use-pid-file = no
flat-volumes = no
realtime-scheduling = no
high-priority = no
default-sample-format = float32le
default-sample-rate = 44100
alternate-sample-rate = 44100
default-sample-channels = 2
default-channel-map = front-left,front-right
avoid-resampling = yes
log-target = file:$dir/server.log
log-level = ${SOUND_SERVER_LOG_LEVEL:-notice}
EOF
  local sink_args="rate=44100 format=float32le channels=2 channel_map=front-left,front-right"
  cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=livefx_in $sink_args
load-module module-null-sink sink_name=livefx_out $sink_args
set-default-sink livefx_out
set-default-source livefx_in.monitor
EOF

  # The environment keeps the server off the system's and the user's configuration.
  env -i PATH="$PATH" HOME="$dir/state" XDG_CONFIG_HOME="$dir/state" \
    XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" \
    PULSE_STATE_PATH="$dir/state" PULSE_CONFIG="$dir/daemon.conf" \
    pulseaudio --daemonize=no --system=no --disallow-exit --exit-idle-time=-1 \
    --use-pid-file=no --disable-shm=yes -n -F "$dir/server.pa" \
    >"$dir/server.out" 2>&1 </dev/null &
  echo $! >"$dir/server.pid"

  local tries=0
  until pactl_here info >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! alive "$(cat "$dir/server.pid")"; then
      echo "sound-server: the server did not start; see $dir/server.out" >&2
      cat "$dir/server.out" >&2 || true
      stop
      exit 1
    fi
    sleep 0.1
  done

  # The silent streams ask for 100 ms: a null sink runs at the smallest latency its clients ask
  # for, and at a few milliseconds it cuts what it delivers into tiny chunks, which costs every
  # client far more than real hardware would.
  local sink
  for sink in livefx_in livefx_out; do
    env $(client_env) PULSE_COOKIE="$dir/state/cookie" pacat --playback --raw -d "$sink" --format=float32le --rate=44100 \
      --channels=2 --latency-msec=100 --client-name="silence-$sink" </dev/zero \
      >/dev/null 2>"$dir/silence-$sink.log" &
    echo $! >"$dir/silence-$sink.pid"
  done
  # A new null sink may first sleep for about two seconds; wait until both monitors deliver,
  # so that the first client does not see that start-up gap.
  for sink in livefx_in livefx_out; do
    local got
    got=$(env $(client_env) PULSE_COOKIE="$dir/state/cookie" timeout 10 parec --raw \
      -d "$sink.monitor" --format=float32le --rate=44100 --channels=2 --latency-msec=20 \
      2>/dev/null | head -c 65536 | wc -c) || true
    if [ "$got" -ne 65536 ]; then
      echo "sound-server: $sink does not run" >&2
      stop
      exit 1
    fi
  done
  client_env
}

stop() {
  local file
  for file in "$dir"/silence-*.pid; do
    [ -e "$file" ] && end_pid_file "$file"
  done
  end_pid_file "$dir/server.pid"
  rm -f "$dir/native"
}

case "$command" in
  start) start ;;
  stop) stop ;;
  env) client_env ;;
  *) usage ;;
esac
