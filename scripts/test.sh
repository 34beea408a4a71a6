#!/usr/bin/env bash
# The whole test suite, from a fresh Debian 12 machine: installs what is missing, builds everything
# with warnings as errors, and runs every test on a private Xvfb display inside a D-Bus session with
# an unlocked Secret Service and a scratch home. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${VOSTREL_TEST_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOSTREL_WERROR=ON -DVOSTREL_BUILD_TESTS=ON
cmake --build "$build"

# Tests never draw on the developer's own screen or read their keyring.
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS VOSTREL_ISOLATE=1 \
  scripts/with-session.sh ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"
