#!/usr/bin/env bash
# Sourced by the benchmarks that need sound: starts a private sound server
# (scripts/sound-server.sh) for the rest of the script and stops it on exit, after the script's
# own clean-up (a function bench_cleanup, when the script defines one). $server_dir is the
# server's folder, with its log in $server_dir/server.log (SOUND_SERVER_LOG_LEVEL=debug for a
# detailed one). With a BUILD_DIR argument it also sets $livefx, BUILD_DIR/app/livefx, which
# must be built; with "" it starts the server alone (sourced with no argument at all, it would
# see the script's own arguments). start_feeder SECONDS DIR plays pink noise into livefx_in for
# about twice SECONDS (its file in DIR) and sets $feeder; bench_exit stops it.
#   source bench/live_server.sh BUILD_DIR|""
if [ -n "${1:-}" ]; then
  livefx="$(cd "$1" 2>/dev/null && pwd)/app/livefx"
  [ -x "$livefx" ] || { echo "build livefx first ($1/app/livefx)" >&2; exit 1; }
fi
server_dir=$(mktemp -d "${TMPDIR:-/tmp}/livefx-bench-server.XXXXXX")
feeder=
start_feeder() {  # seconds, folder for the noise file
  sox -n -r 44100 -c 2 -e floating-point -b 32 -t raw "$2/noise.raw" \
    synth $((2 * $1 + 30)) pinknoise vol 0.3
  pacat --playback --raw -d livefx_in --format=float32le --rate=44100 --channels=2 \
    --latency-msec=50 <"$2/noise.raw" &
  feeder=$!
}
bench_exit() {
  if declare -F bench_cleanup >/dev/null; then bench_cleanup; fi
  [ -n "$feeder" ] && kill "$feeder" 2>/dev/null || true
  bash scripts/sound-server.sh stop "$server_dir" >/dev/null 2>&1
  rm -rf "$server_dir"
}
trap bench_exit EXIT
while IFS= read -r line; do export "$line"; done < <(bash scripts/sound-server.sh start "$server_dir")
probe() { python3 bench/live_probe.py "$@"; }
