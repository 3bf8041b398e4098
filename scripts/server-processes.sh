# Sourced by the private servers' scripts (sound-server.sh, pipewire-server.sh): the processes
# that a script started, by the pid files it wrote.

# A process that has ended but is not reaped yet (a zombie) counts as ended.
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}

end_pid_file() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  if alive "$pid"; then
    kill "$pid" 2>/dev/null || true
    local tries=0
    while alive "$pid" && [ $tries -lt 50 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    if alive "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$file"
}
