#!/usr/bin/env bash
# Holes under a busy machine: RUNS runs of livefx in Normal for SECONDS each on the private
# sound server (its log at debug level), first on the machine as it is, then while the project
# builds itself in a loop (`cmake --build` of a fresh build directory at -j$(nproc)). Prints, for
# each phase, the holes per minute in the recording of a counter-coded signal (silent runs and
# jumps), the server's underruns per minute of livefx's stream (which the pulse plugin never
# reports to livefx), the underruns livefx counted itself, and livefx's CPU time against
# `sox -d -d reverb` run for as long in the same phase. The server, its silent streams, the
# feeder and the recorder run at real-time priority, as a desktop's do (HELPERS=normal leaves
# them at normal priority, as the end-to-end tests run them). A benchmark, not a test; the
# build loop loads every core.
#
#   bash bench/live_holes.sh [BUILD_DIR] [RUNS] [SECONDS] [PHASES]
#   (defaults: build, 10, 60, "idle build"; JOBS=N builds at -jN instead, on a shared machine)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${2:-10}
seconds=${3:-60}
phases=${4:-idle build}
export SOUND_SERVER_LOG_LEVEL=debug
source bench/live_server.sh "${1:-build}"
source_dir=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/livefx-holes.XXXXXX")
loop_pid=

stop_loop() {
  if [ -n "$loop_pid" ]; then
    kill -- "-$loop_pid" 2>/dev/null || true
    wait "$loop_pid" 2>/dev/null || true
    loop_pid=
  fi
}
bench_cleanup() {
  stop_loop
  rm -rf "$work"
}

# The build loop in a process group of its own, so that it ends whole.
start_loop() {
  setsid bash -c '
    while :; do
      rm -rf "$1/build"
      cmake -S "$2" -B "$1/build" -DCMAKE_BUILD_TYPE=Release >/dev/null 2>&1 || exit 1
      cmake --build "$1/build" -j"$3" >/dev/null 2>&1 || true
    done' build-loop "$work" "$source_dir" "${JOBS:-$(nproc)}" &
  loop_pid=$!
  sleep 20  # past the configure step, into the compiling
}

summary() {  # phase, file of figure lines
  awk -v phase="$1" -v runs_wanted="$runs" '
    /^seconds=/ {
      for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] += kv[2] }
      runs++
    }
    /^sox_cpu=/ { split($1, kv, "="); sox += kv[2]; split($2, kv, "="); sox_s += kv[2] }
    END {
      minutes = v["seconds"] / 60
      if (minutes == 0) { print phase ": no run"; exit }
      printf "%s: %d runs, %.1f min: holes %d (%.2f/min; silent runs %d, jumps %d), ", \
        phase, runs, minutes, v["holes"], v["holes"] / minutes, v["silent_runs"], v["jumps"]
      printf "server underruns of livefx %d (%.2f/min; other streams %d), livefx counted %d, ", \
        v["server_underruns"], v["server_underruns"] / minutes, v["other_server_underruns"], \
        v["livefx_underruns"]
      printf "page faults of livefx %d major, %d minor\n", v["major_faults"], v["minor_faults"]
      if (sox_s > 0) {
        printf "%s: CPU livefx %.2f%% of a core, sox -d -d reverb %.2f%%: %.2fx\n", phase, \
          100 * v["cpu"] / v["wall"], 100 * sox / sox_s, (v["cpu"] / v["wall"]) / (sox / sox_s)
      }
    }' "$2"
}

for phase in $phases; do
  [ "$phase" = build ] && start_loop
  figures="$work/$phase.txt"
  : >"$figures"
  for ((i = 1; i <= runs; i++)); do
    probe holes "$livefx" "$seconds" | tee -a "$figures" | sed "s/^/$phase $i: /"
  done
  probe sox-cpu "$seconds" | tee -a "$figures" | sed "s/^/$phase: /"
  stop_loop
  summary "$phase" "$figures" | tee -a "$work/summary.txt"
done
echo "--- $(basename "$livefx") in $(dirname "$(dirname "$livefx")"), $runs x ${seconds} s per phase"
cat "$work/summary.txt"
