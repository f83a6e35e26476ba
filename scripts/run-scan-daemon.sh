#!/usr/bin/env bash
# Runs the scan daemon QuarixInspectd on the sandbox root ($QUARIX_ROOT) with
# the configuration daemon and the outside services it talks to (our real
# service manager, clean daemon, quarantine and executable-information
# services), scans a folder of test markers through its scanner service and
# prints what it found, then shows on-access protection at work.
#
#   scripts/run-scan-daemon.sh BUILD_DIR
#
# QUARIX_ROOT names the sandbox root (default: ./sandbox of the work tree).
#
# On-access protection: as root, fanotify marking only the sandbox, which is
# bound onto itself for the run (so the mark covers nothing else) and
# unmounted again on every exit; otherwise, or when the mount or fanotify is
# refused, the kernel extension's simulator (QUARIX_KEXT=simulator chooses it
# always). Everything started here ends with the script, also after a
# failure or a signal.
set -euo pipefail

BUILD=${1:?usage: run-scan-daemon.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
SAMPLES="$BUILD/scan-samples"
# shellcheck source=scripts/scan-daemons.sh
source "$(dirname "${BASH_SOURCE[0]}")/scan-daemons.sh"

# The samples: outside the sandbox, so that reading them is no on-access matter.
rm -rf "$SAMPLES" && write_samples "$SAMPLES"

start_scan_daemons
echo "QuarixInspectd runs (pid $DAEMON), on-access protection over $BACKEND"

echo "Scanning $SAMPLES through the scanner service:"
"$(program quarix_scan_folder)" "$SAMPLES" --wait 60 | sed 's/^/  /'

# On access: a copy of a marker inside the sandbox, opened by another program.
ONACCESS=$(place /Users/Shared/onaccess-sample.txt)
mkdir -p "$(dirname "$ONACCESS")"
rm -f "$ONACCESS"  # a copy from an earlier run is a threat: opened to be overwritten, it is refused
cp "$SAMPLES/invoice.txt" "$ONACCESS"
echo "Opening $ONACCESS on access:"
if [ "$BACKEND" = fanotify ]; then
  if cat "$ONACCESS" >/dev/null 2>"$RUN/cat.err"; then
    echo "  allowed (unexpected)"
  else
    echo "  refused: $(cat "$RUN/cat.err")"
  fi
else
  echo "request path=$ONACCESS" >&8
  wait_for 30 grep -qE '^(allowed|denied) 1( |$)' "$RUN/kextsim.log" || true
  echo "  the simulator's answer: $(grep -E '^(allowed|denied) 1( |$)' "$RUN/kextsim.log" || echo none)"
fi
wait_for 10 sh -c "\"$(program QuarixQuarantine)\" --list | grep -q on-access" || true
echo "The quarantine service stored (QuarixQuarantine --list):"
stored_threats | sed 's/^/  /'
kill -TERM "$DAEMON"
status=0
wait "$DAEMON" || status=$?
echo "QuarixInspectd stopped by SIGTERM, exit status $status (the clean cache saved: $(
  [ -s "$(place /Library/Caches/com.quarix.qav/cache.dat)" ] && echo yes || echo no))"
echo "Logs of this run: $RUN"
[ "$status" -eq 0 ]
