# Shell functions shared by scripts/test, scripts/run and scripts/fresh-check
# (sourced, not run): a home of its own, a private D-Bus session bus with the
# keyring's Secret Service unlocked, stopping what was started by its process
# id, the mount points below a folder, and the time a step took.

# session_home DIR RUNTIME: HOME and the XDG data, config and cache folders
# inside DIR, and RUNTIME (made private) as the runtime folder.
session_home() {
  export HOME=$1 XDG_DATA_HOME=$1/.local/share XDG_CONFIG_HOME=$1/.config \
    XDG_CACHE_HOME=$1/.cache XDG_RUNTIME_DIR=$2
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# session_start: a session bus of its own (DBUS_SESSION_BUS_ADDRESS) and the
# keyring's Secret Service on it, its login keyring unlocked (made with the
# password "pw" the first time in this XDG_DATA_HOME). Sets SESSION_BUS_PID
# and SESSION_KEYRING_PID for session_stop.
SESSION_BUS_PID=
SESSION_KEYRING_PID=
session_start() {
  local out
  # The bus prints its address and process id, then forks into the background.
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
  SESSION_BUS_PID=$(sed -n 2p <<<"$out")
  export DBUS_SESSION_BUS_ADDRESS
  printf 'pw\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  # The keyring daemon forks too: the bus knows which process owns its name.
  SESSION_KEYRING_PID=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
    string:org.freedesktop.secrets 2>/dev/null | awk '{ print $NF }') || SESSION_KEYRING_PID=
}

# session_stop: ends the keyring and the bus that session_start started.
session_stop() {
  if [ -n "$SESSION_KEYRING_PID" ]; then stop_pid "$SESSION_KEYRING_PID" 5; fi
  if [ -n "$SESSION_BUS_PID" ]; then stop_pid "$SESSION_BUS_PID" 5; fi
  SESSION_KEYRING_PID=
  SESSION_BUS_PID=
}

# running PID: whether the process is alive (a zombie that nobody reaps counts
# as ended).
running() {
  local line fields
  read -r line 2>/dev/null <"/proc/$1/stat" || return 1
  read -r -a fields <<<"${line##*) }"
  [ "${fields[0]}" != Z ] && [ "${fields[0]}" != X ]
}

# stop_pid PID [GRACE]: SIGTERM, then SIGKILL if it is still running after
# GRACE seconds (default 10); reaps it when it is a child of this shell.
stop_pid() {
  local pid=$1 grace=${2:-10} waited=0
  if running "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    while running "$pid" && [ "$waited" -lt $((grace * 10)) ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    if running "$pid"; then
      echo "stopping process $pid: still running after ${grace} s, killed" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  wait "$pid" 2>/dev/null || true
}

# mounts_below DIR: the mount points at or below DIR, deepest first.
mounts_below() {
  awk -v top="$1" '{ gsub(/\\040/, " ", $5); if ($5 == top || index($5, top "/") == 1) print $5 }' \
    /proc/self/mountinfo | sort -r
}

# children_of PID: the process ids whose parent is PID.
children_of() {
  local stat line fields pid
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    read -r -a fields <<<"${line##*) }"
    if [ "${fields[1]}" = "$1" ]; then
      pid=${stat#/proc/}
      echo "${pid%/stat}"
    fi
  done
}

# seconds_since T0: the wall time since T0 (a value of $EPOCHREALTIME), in
# seconds with one decimal.
seconds_since() {
  awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'
}
