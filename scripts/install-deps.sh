#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those
# already present. As root it calls apt-get; otherwise it prints the command.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libssl-dev zlib1g-dev libexpat1-dev libcurl4-openssl-dev
  libboost-dev libboost-filesystem-dev libboost-thread-dev
  libboost-date-time-dev libboost-system-dev
  nlohmann-json3-dev
  libnftables-dev  # the firewall's state (nftables rule set)
  tzdata python3 locales iproute2
  clang libclang-rt-14-dev  # libclang-rt: the fuzzers' runtime (libFuzzer, sanitizers)
  libgtest-dev libgmock-dev libbenchmark-dev
  libspdlog-dev  # benchmark anchor only (bench/diaglog)
  libsystemd-dev  # sd-bus: the sleep inhibitor during a scan
  qt6-base-dev libgl-dev  # the desktop programs' toolkit (Widgets, DBus)
  xvfb trayer fonts-dejavu-core  # a headless X display with a tray, for the smoke test
  x11-utils  # xwininfo: scripts/run-setup.sh finds the wizard's window for its screenshot
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A German UTF-8 locale, for the one test that numbers are written the same
# in every locale; without it that test is skipped, nothing else needs it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Warning: no de_DE.UTF-8 locale; the test of numbers in a German locale will be skipped." >&2
    echo "  To run it: sudo sh -c \"echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen && locale-gen\"" >&2
    exit 0
  fi
  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
