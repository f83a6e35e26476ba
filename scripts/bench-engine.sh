#!/usr/bin/env bash
# Runs the engine benchmark (bench/engine) of a build against ClamAV's
# clamscan, the benchmark's anchor, and prints its ratios.
#
#   scripts/bench-engine.sh BUILD_DIR [--install-clamav] [engine_bench arguments...]
#
# With --install-clamav (as root) Debian's clamav package is installed when
# clamscan is missing, and its database updater is stopped and disabled: the
# benchmark writes its own signature files and never uses published ones.
# Without clamscan the anchor's runs are skipped.
set -euo pipefail

BUILD=${1:?usage: bench-engine.sh BUILD_DIR [--install-clamav] [engine_bench arguments...]}
shift
if [[ ${1:-} == --install-clamav ]]; then
  shift
  if [[ ! -x /usr/bin/clamscan ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clamav
    if command -v systemctl > /dev/null; then
      systemctl disable --now clamav-freshclam.service 2> /dev/null || true
    fi
  fi
fi
exec "$BUILD/bench/engine/engine_bench" "$@"
