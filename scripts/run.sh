#!/usr/bin/env bash
# The demo run: builds the agent and the simulator, starts a simulated venue (two service areas,
# each with a simulated network receipt printer), pairs the agent to it without a window (the
# simulator confirms the pairing itself), binds each area to its printer and starts the agent with
# its window. The simulator then queues a few sample receipts; every receipt printed is written to
# the receipts folder as the raw bytes (.bin) and as readable text (.txt). Ctrl-C stops everything
# this started.
#
#   scripts/run.sh [RECEIPTS_DIR] [AGENT_ARGUMENTS...]
#
# RECEIPTS_DIR defaults to $VOSTREL_RECEIPTS_DIR, else ./receipts. The demo keeps its settings, log
# and keyring in a folder of its own ($VOSTREL_DEMO_HOME, default build/run/demo-home), inside a
# private D-Bus session, so it never touches a real pairing on this PC.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${VOSTREL_DEMO_INSIDE:-}" ]; then
  receipts=${1:-${VOSTREL_RECEIPTS_DIR:-receipts}}
  [ $# -gt 0 ] && shift

  scripts/install-deps.sh
  build=${VOSTREL_RUN_BUILD_DIR:-build/run}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTREL_BUILD_TESTS=OFF
  cmake --build "$build" --target vostrel_agent vostrel_sim

  demo=${VOSTREL_DEMO_HOME:-$build/demo-home}
  mkdir -p "$receipts" "$demo/config" "$demo/data" "$demo/cache"
  if [ -z "${DISPLAY:-}" ]; then
    echo "No display: starting a private Xvfb"
  fi
  # A private session bus makes with-session.sh start a keyring of the demo's own, kept under the
  # demo's data folder; the XDG folders hold the demo's settings and log.
  exec env -u DBUS_SESSION_BUS_ADDRESS -u VOSTREL_IN_SESSION -u VOSTREL_ISOLATE \
    VOSTREL_DEMO_INSIDE=1 \
    VOSTREL_DEMO_BUILD="$(realpath "$build")" \
    VOSTREL_DEMO_HOME="$(realpath "$demo")" \
    XDG_CONFIG_HOME="$(realpath "$demo/config")" \
    XDG_DATA_HOME="$(realpath "$demo/data")" \
    XDG_CACHE_HOME="$(realpath "$demo/cache")" \
    scripts/with-session.sh "$0" "$(realpath "$receipts")" "$@"
fi

# From here on: inside the demo's session, on a display.
receipts=$1
shift
agent="$VOSTREL_DEMO_BUILD/src/app/vostrel_agent"
sim="$VOSTREL_DEMO_BUILD/tools/vostrel_sim/vostrel_sim"
sim_out="$VOSTREL_DEMO_HOME/vostrel_sim.out"

started=()
stop_all() {
  trap - EXIT INT TERM
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_all EXIT
trap 'echo; echo "Stopping the demo"; exit 130' INT TERM

"$sim" --auto-confirm-pairing --printers 2 --receipts-dir "$receipts" --sample-receipts 4 >"$sim_out" 2>&1 &
started+=($!)
sim_pid=$!

# The simulator prints where it listens, one "name value" line each, then one line per printer.
for _ in $(seq 1 100); do
  [ "$(grep -c '^area_printer ' "$sim_out" 2>/dev/null || true)" -ge 2 ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$sim_out" >&2; echo "vostrel_sim did not start" >&2; exit 1; }
  sleep 0.1
done
[ "$(grep -c '^area_printer ' "$sim_out" || true)" -ge 2 ] || { echo "vostrel_sim did not report its printers" >&2; exit 1; }
base_url=$(awk '$1 == "base_url" { print $2 }' "$sim_out")
# Trusting the simulator's own certificate authority is for development runs like this one only.
VOSTREL_DEV_CA_FILE=$(awk '$1 == "ca_file" { print $2 }' "$sim_out")
export VOSTREL_DEV_CA_FILE
echo "Simulated venue at $base_url"

"$agent" --pair --server "$base_url" --pairing-key vr-demo-cafe --device-name "Demo PC" --code 123456

bind=()
while read -r _ area address _; do
  bind+=(--bind-printer "$area=$address")
done < <(grep '^area_printer ' "$sim_out")
"$agent" "${bind[@]}"

echo "Printed receipts go to $receipts (Ctrl-C stops the demo)"
tail -n 0 -F "$sim_out" 2>/dev/null > >(grep --line-buffered -E '^(receipt|queued) ') &
started+=($!)

"$agent" "$@" &
agent_pid=$!
started+=("$agent_pid")
status=0
wait "$agent_pid" || status=$?
exit "$status"
