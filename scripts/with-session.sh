#!/usr/bin/env bash
# Runs a command the way the agent expects its desktop: inside a D-Bus session with an unlocked
# Secret Service (gnome-keyring), and on an X display (a private Xvfb when none is set).
# With VOSTREL_ISOLATE=1 the command also gets a fresh home, so it sees no earlier settings or keys.
set -euo pipefail

if [ -z "${VOSTREL_IN_SESSION:-}" ]; then
  export VOSTREL_IN_SESSION=1
  if [ "${VOSTREL_ISOLATE:-0}" = 1 ]; then
    scratch=$(mktemp -d /tmp/vostrel-session.XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
    export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share"
    export XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
    export XDG_RUNTIME_DIR="$scratch/run"
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    dbus-run-session -- "$0" "$@"
    exit $?
  fi
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec dbus-run-session -- "$0" "$@"
  fi
fi

if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d /tmp/vostrel-runtime.XXXXXX)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi

# The daemon reads the keyring password from standard input and needs a newline there; an empty
# password creates (or unlocks) the login keyring on a machine that never had one.
if ! dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
  eval "$(echo "" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi

# A private X server on the first free display; it ends with the command.
display_file=$(mktemp /tmp/vostrel-display.XXXXXX)
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$display_file" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 1 200); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$display_file" ] || { echo "Xvfb did not report its display" >&2; exit 1; }
export DISPLAY=":$(cat "$display_file")"
status=0
"$@" || status=$?
exit "$status"
