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
  tzdata python3
  libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
