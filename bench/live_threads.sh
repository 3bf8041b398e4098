#!/usr/bin/env bash
# Where the live program's CPU time goes, thread by thread: runs livefx in Normal for SECONDS
# (default 30) on the private sound server with a signal playing into its input, then
# `sox -d -d reverb` for as long on the same devices, and prints for each thread of each
# program its CPU time (% of a core, from /proc/PID/task/TID/schedstat, in ns), its wake-ups
# per second (voluntary context switches) and the call it sleeps in at the end. The server,
# its silent streams and the feeder run at real-time priority, as a desktop's do
# (HELPERS=normal leaves them at normal priority, as the end-to-end tests run them). A
# benchmark, not a test.
#
#   bash bench/live_threads.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${2:-30}
dir=$(mktemp -d "${TMPDIR:-/tmp}/livefx-threads.XXXXXX")
program=
bench_cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null || true
  rm -rf "$dir"
}
source bench/live_server.sh "${1:-build}"

start_feeder "$seconds" "$dir"
if [ "${HELPERS:-realtime}" != normal ]; then
  for pid in $(cat "$server_dir"/*.pid 2>/dev/null) "$feeder"; do
    chrt -a -f -p 5 "$pid" >/dev/null 2>&1 || true
  done
fi

# One line per thread: tid name run_ns voluntary involuntary syscall.
snapshot() {
  local task
  for task in /proc/"$1"/task/*; do
    [ -r "$task/schedstat" ] || continue
    printf '%s %s %s %s %s %s\n' "${task##*/}" "$(tr ' ' _ <"$task/comm")" \
      "$(cut -d' ' -f1 "$task/schedstat")" \
      "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status")" \
      "$(awk '/^nonvoluntary_ctxt_switches/ { print $2 }' "$task/status")" \
      "$(cut -d' ' -f1 "$task/syscall" 2>/dev/null || echo ?)"
  done 2>/dev/null
}

# Thread table of one program between two snapshots, a thread per line in the order of their
# ids, and the total.
report() {  # label, before, after, seconds
  awk -v label="$1" -v s="$4" '
    function call(n) {
      return n == 0 ? "read" : n == 1 ? "write" : n == 7 ? "poll" : n == 202 ? "futex" : \
        n == 230 ? "clock_nanosleep" : n == 35 ? "nanosleep" : n == 232 ? "epoll_wait" : \
        n == 271 ? "ppoll" : n == 47 ? "recvmsg" : n
    }
    FNR == NR { run[$1] = $3; vol[$1] = $4; inv[$1] = $5; next }
    {
      d = ($1 in run) ? $3 - run[$1] : $3
      v = ($1 in vol) ? $4 - vol[$1] : $4
      i = ($1 in inv) ? $5 - inv[$1] : $5
      printf "%-8s %-8s %-16s %9.3f %11.1f %13.1f  %s\n", label, $1, $2, 100 * d / (s * 1e9), \
        v / s, i / s, call($6)
      total += d; wakes += v
    }
    END { printf "%-8s %-8s %-16s %9.3f %11.1f\n", label, "all", "", 100 * total / (s * 1e9), \
      wakes / s }' "$2" "$3"
}

measure() {  # label, pid: snapshots after 3 s and after SECONDS more
  sleep 3
  snapshot "$2" >"$dir/$1.before"
  local start
  start=$(date +%s.%N)
  sleep "$seconds"
  snapshot "$2" >"$dir/$1.after"
  local took
  took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  report "$1" "$dir/$1.before" "$dir/$1.after" "$took" | tee -a "$dir/table"
}

printf '%-8s %-8s %-16s %9s %11s %13s  %s\n' program tid thread "cpu %" "wakes/s" \
  "preempted/s" "sleeps in" | tee "$dir/table"

# livefx reads keys from standard input: Normal first, Escape at the end.
mkfifo "$dir/keys"
"$livefx" <"$dir/keys" >/dev/null 2>"$dir/livefx.err" &
program=$!
exec 3>"$dir/keys"
printf 3 >&3
measure livefx "$program"
printf '\033' >&3
exec 3>&-
wait "$program" || true
program=

AUDIODRIVER=alsa sox -q -d -d reverb >/dev/null 2>"$dir/sox.err" </dev/null &
program=$!
measure sox "$program"
kill -INT "$program" 2>/dev/null || true
wait "$program" || true
program=

awk '$2 == "all" { cpu[$1] = $4 }
  END { if (cpu["sox"] > 0) printf "livefx / sox CPU: %.3f\n", cpu["livefx"] / cpu["sox"] }' \
  "$dir/table"
[ -s "$dir/livefx.err" ] && sed 's/^/livefx stderr: /' "$dir/livefx.err"
true
