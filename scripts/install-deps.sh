#!/usr/bin/env bash
# Installs, from Debian 12 packages, everything the build, the run and the tests need.
# Idempotent: when every package is already present it does no apt work at all.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang-format
  g++-mingw-w64-x86-64-posix
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qt6-serialport-dev qt6-httpserver-dev qt6-websockets-dev
  qcoro-qt6-dev qtkeychain-qt6-dev nlohmann-json3-dev libqrencode-dev libhttp-parser-dev
  libcups2-dev libsqlite3-dev zlib1g-dev libgl-dev libbenchmark-dev libssl-dev
  # Qt's Gui package looks for it at configure time (and says "Could NOT find XKB" without it)
  libxkbcommon-dev
  # QML modules the screens load at run time
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml
  qml6-module-qtqml-workerscript qml6-module-qtquick-shapes qml6-module-qttest
  qt6-qpa-plugins libqt6svg6 fonts-dejavu-core
  # what the tests run against
  xvfb xauth x11-utils dbus dbus-x11 gnome-keyring libsecret-tools libgl1-mesa-dri socat openssl
  # a private CUPS scheduler with the raw socket backend, for the spooler tests
  cups-daemon cups-client cups
  # checks that the ePOS-Print documents are well-formed XML
  libxml2-utils
  # the keep-running files are checked by the desktop's and systemd's own validators, and the
  # watchdog script takes the instance lock's state from flock (util-linux)
  desktop-file-utils systemd util-linux
  # the LAN tests run each agent in a network namespace of its own, joined by veth pairs; the
  # discovery tests bring up loopback in theirs with ip
  iproute2
  # an independent mDNS responder for the discovery tests, run in the test's own network namespace
  avahi-daemon
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
