#!/usr/bin/env bash
# Runs a command the way the agent expects its desktop: inside a D-Bus session with an unlocked
# Secret Service (gnome-keyring), and on an X display (a private Xvfb when none is set).
# With VOSTREL_ISOLATE=1 the command also gets a fresh home, so it sees no earlier settings or keys.
# What this starts (the bus, the keyring daemon, Xvfb) is stopped, and the temporary folders it
# makes (under $TMPDIR, else /tmp) are removed, when the command ends, also after Ctrl-C.
set -euo pipefail

scratch=
made_runtime=
bus_pid=
keyring_pid=
xvfb_pid=
display_file=
finish() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  for pid in $keyring_pid $bus_pid; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf ${display_file:+"$display_file"} ${made_runtime:+"$made_runtime"} ${scratch:+"$scratch"}
}
trap finish EXIT
# Ctrl-C reaches the command too; this shell cleans up once the command has ended.
trap : INT

if [ -z "${VOSTREL_IN_SESSION:-}" ]; then
  export VOSTREL_IN_SESSION=1
  if [ "${VOSTREL_ISOLATE:-0}" = 1 ]; then
    scratch=$(mktemp -d -t vostrel-session.XXXXXX)
    export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share"
    export XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
    export XDG_RUNTIME_DIR="$scratch/run"
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset DBUS_SESSION_BUS_ADDRESS
  fi
fi

if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d -t vostrel-runtime.XXXXXX)
  made_runtime=$XDG_RUNTIME_DIR
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # A session bus of our own. Forked, the daemon leaves the terminal's Ctrl-C to the command and
  # sends its own messages to /dev/null: among them, where a container forbids raising the
  # open-file limit, a "Failed to set fd limit" line on every start that changes nothing.
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2> >(grep -v -F 'Failed to set fd limit' >&2))
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  bus_pid=$(sed -n 2p <<<"$bus")
  export DBUS_SESSION_BUS_ADDRESS
  [ -n "$DBUS_SESSION_BUS_ADDRESS" ] || { echo "dbus-daemon did not start" >&2; exit 1; }
fi

# The daemon reads the keyring password from standard input and needs a newline there; an empty
# password creates (or unlocks) the login keyring on a machine that never had one.
if ! dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
  eval "$(echo "" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  # The daemon leaves its parent; on a bus of our own it is ours to stop.
  if [ -n "$bus_pid" ]; then
    keyring_pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
      awk '$1 == "uint32" { print $2 }' || true)
  fi
fi

if [ -z "${DISPLAY:-}" ]; then
  # A private X server on the first free display. In a session of its own, so Ctrl-C does not end
  # it under the programs that still draw on it; it ends with the command.
  display_file=$(mktemp -t vostrel-display.XXXXXX)
  setsid Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$display_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 1 200); do
    [ -s "$display_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.05
  done
  [ -s "$display_file" ] || { echo "Xvfb did not report its display" >&2; exit 1; }
  export DISPLAY=":$(cat "$display_file")"
fi

status=0
"$@" || status=$?
exit "$status"
