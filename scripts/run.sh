#!/usr/bin/env bash
# Builds and starts the agent. With a desktop the window opens there; on a machine without a display
# the agent runs on a private Xvfb and its log lines appear on this console. Arguments are passed
# to the agent (for example --watchdog).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${VOSTREL_RUN_BUILD_DIR:-build/run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTREL_BUILD_TESTS=OFF
cmake --build "$build" --target vostrel_agent

exec scripts/with-session.sh "$build/src/app/vostrel_agent" "$@"
