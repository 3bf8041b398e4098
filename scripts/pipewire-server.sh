#!/usr/bin/env bash
# A private PipeWire desktop for the tests: a D-Bus session, PipeWire and WirePlumber on runtime,
# configuration and home directories of their own, with ALSA's "default" device going through
# PipeWire's ALSA plugin, as on a Debian, Ubuntu or Fedora desktop. Two nodes at 44100 Hz:
#   livefx_in   a virtual source, the default source: what is played into it is what livefx
#               records (WirePlumber links a player to sinks only, so a player's ports are
#               linked to it by hand: pw-play -P '{ node.autoconnect = false node.name = feed }'
#               and pw-link feed:output_FL livefx_in:input_FL, the same for FR);
#   livefx_out  a null sink, the default sink: what livefx plays can be recorded from it
#               (pw-record --target livefx_out -P '{ stream.capture.sink = true }').
#
# The plugin comes from the pipewire-alsa package, fetched with apt-get download and unpacked
# with dpkg-deb -x into DIR/pipewire-alsa, and is named in DIR/home/.asoundrc; clients find
# that file through HOME. The package is never installed: it would make PipeWire the default
# device of every ALSA program of the machine.
#
# Usage:
#   scripts/pipewire-server.sh start DIR   starts the session; prints the client environment
#   scripts/pipewire-server.sh stop DIR    ends WirePlumber, PipeWire and D-Bus
#   scripts/pipewire-server.sh env DIR     prints the client environment, one VAR=value a line
set -euo pipefail

usage() {
  echo "usage: $0 start|stop|env DIR" >&2
  exit 2
}

[ $# -eq 2 ] || usage
command=$1
source "$(dirname "$0")/server-processes.sh"
dir=$(mkdir -p "$2" && cd "$2" && pwd)
run=$dir/run

client_env() {
  echo "HOME=$dir/home"
  echo "XDG_RUNTIME_DIR=$run"
  echo "PIPEWIRE_RUNTIME_DIR=$run"
  echo "XDG_CONFIG_HOME=$dir/config"
  echo "XDG_STATE_HOME=$dir/state"
  echo "DBUS_SESSION_BUS_ADDRESS=unix:path=$run/bus"
}

here() {
  env $(client_env) "$@"
}

# The plugin's files, unpacked once into DIR/pipewire-alsa.
fetch_plugin() {
  local unpacked=$dir/pipewire-alsa
  local lib
  lib=$(find "$unpacked" -name libasound_module_pcm_pipewire.so 2>/dev/null | head -n 1) || true
  if [ -z "$lib" ]; then
    rm -rf "$unpacked" "$dir"/pipewire-alsa_*.deb
    (cd "$dir" && apt-get download pipewire-alsa >/dev/null 2>"$dir/download.log") || {
      echo "pipewire-server: apt-get download pipewire-alsa failed; see $dir/download.log" >&2
      exit 1
    }
    dpkg-deb -x "$dir"/pipewire-alsa_*.deb "$unpacked"
    lib=$(find "$unpacked" -name libasound_module_pcm_pipewire.so | head -n 1)
  fi
  local ctl
  ctl=$(dirname "$lib")/libasound_module_ctl_pipewire.so
  mkdir -p "$dir/home"
  # The package's named device, its plugins by path, and its default devices.
  cat >"$dir/home/.asoundrc" <<ASOUNDRC
pcm_type.pipewire { lib "$lib" }
ctl_type.pipewire { lib "$ctl" }
<$unpacked/usr/share/alsa/alsa.conf.d/50-pipewire.conf>
pcm.!default {
  type pipewire
  playback_node "-1"
  capture_node "-1"
  hint {
    show on
    description "Default ALSA Output (currently PipeWire Media Server)"
  }
}
ctl.!default { type pipewire }
ASOUNDRC
}

wait_for() {
  local what=$1 tries=0
  shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then
      echo "pipewire-server: $what did not come up; see $dir/*.log" >&2
      stop
      exit 1
    fi
    sleep 0.1
  done
}

# The pid file names the program itself (env executes it), so that stop ends it.
start_one() {
  local name=$1
  shift
  env $(client_env) "$@" >"$dir/$name.log" 2>&1 </dev/null &
  echo $! >"$dir/$name.pid"
}

defaults_set() {
  local metadata
  metadata=$(here pw-metadata -n default 0 2>/dev/null) || return 1
  grep -q 'default.audio.source.*livefx_in' <<<"$metadata" &&
    grep -q 'default.audio.sink.*livefx_out' <<<"$metadata"
}

start() {
  if [ -f "$dir/pipewire.pid" ] && alive "$(cat "$dir/pipewire.pid")"; then
    echo "pipewire-server: already running in $dir" >&2
    exit 1
  fi
  fetch_plugin
  rm -rf "$run" "$dir/state"
  mkdir -p "$run" "$dir/state" "$dir/config/pipewire/pipewire.conf.d"
  chmod 700 "$run"
  cat >"$dir/config/pipewire/pipewire.conf.d/livefx-test.conf" <<'CONF'
context.properties = {
  default.clock.rate = 44100
  default.clock.allowed-rates = [ 44100 ]
}
context.objects = [
  { factory = adapter
    args = {
      factory.name   = support.null-audio-sink
      node.name      = livefx_in
      media.class    = Audio/Source/Virtual
      audio.position = [ FL FR ]
      audio.rate     = 44100
    }
  }
  { factory = adapter
    args = {
      factory.name   = support.null-audio-sink
      node.name      = livefx_out
      media.class    = Audio/Sink
      audio.position = [ FL FR ]
      audio.rate     = 44100
    }
  }
]
CONF
  start_one dbus dbus-daemon --session --address="unix:path=$run/bus" --nofork --nopidfile
  wait_for "D-Bus" test -S "$run/bus"
  start_one pipewire pipewire
  wait_for "PipeWire" test -S "$run/pipewire-0"
  start_one wireplumber wireplumber
  wait_for "WirePlumber" here pw-metadata -n default 0
  here pw-metadata -n default 0 default.configured.audio.source '{ "name": "livefx_in" }' \
    >/dev/null
  here pw-metadata -n default 0 default.configured.audio.sink '{ "name": "livefx_out" }' \
    >/dev/null
  wait_for "the default nodes" defaults_set
  client_env
}

stop() {
  local name
  for name in wireplumber pipewire dbus; do end_pid_file "$dir/$name.pid"; done
  rm -f "$run/bus" "$run/pipewire-0" "$run/pipewire-0.lock"
}

case "$command" in
  start) start ;;
  stop) stop ;;
  env) client_env ;;
  *) usage ;;
esac
