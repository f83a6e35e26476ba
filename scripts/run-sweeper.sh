#!/usr/bin/env bash
# Runs one stored on-demand scan with the scan agent QuarixSweeper on the
# sandbox root ($QUARIX_ROOT), against the scan daemon, the configuration
# daemon and the outside services (started as scripts/run-scan-daemon.sh
# starts them), and prints its progress, what it found, what the real clean
# daemon moved and what the real quarantine service recorded.
#
#   scripts/run-sweeper.sh BUILD_DIR
#
# A sample folder in the sandbox (clean files, a threat, adware, a zipped
# threat) is stored as a User scan of the running user whose threats move to
# a sandbox folder, as the user-interface server stores scans; the service
# manager then starts the installed, signed agent with the scan's identifier
# as its only argument. Nothing it starts outlives the script.
set -euo pipefail

BUILD=${1:?usage: run-sweeper.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
# shellcheck source=scripts/scan-daemons.sh
source "$(dirname "${BASH_SOURCE[0]}")/scan-daemons.sh"

SCAN_ID=sweeper-sample
SAMPLES=$(place "/Users/Shared/Sweeper Samples")
MOVED=$(place /Users/Shared/Infected)

start_scan_daemons
echo "QuarixInspectd runs (pid $DAEMON), on-access protection over $BACKEND"

# An earlier run's samples go first: opened to be overwritten, a marker is refused.
rm -rf "$SAMPLES" "$MOVED"
mkdir -p "$MOVED"
write_samples "$SAMPLES"
printf 'Minutes of the meeting.\n' >"$SAMPLES/minutes.txt"

# The agent where it is installed, with its signature beside it.
install -m 0755 "$(program QuarixSweeper)" "$INSTALLED/QuarixSweeper"
install -m 0644 "$(program QuarixSweeper.qsig)" "$INSTALLED/QuarixSweeper.qsig"

TOOL=$(program quarix-scan-tool)
wait_for 30 "$TOOL" store "$SCAN_ID" "$SAMPLES" "$MOVED" >/dev/null ||
  { echo "the configuration daemon did not store the scan" >&2; exit 1; }
echo "Stored the User scan '$SCAN_ID' of $SAMPLES for uid $(id -u)"

rm -f "$RUN/progress.log"  # an earlier run's would pass for this watcher's
"$TOOL" watch "$SCAN_ID" 300 >"$RUN/progress.log" 2>&1 &
PIDS+=($!)
WATCHER=$!
wait_for 10 grep -q '^listening' "$RUN/progress.log" || echo "(no progress will be shown)"

# The service manager starts the installed agent with the identifier, as
# the user-interface server asks it to; the agent's output goes to the
# diagnostics log.
echo "Asking the service manager QuarixServiceManager to launch $INSTALLED/QuarixSweeper $SCAN_ID:"
"$TOOL" launch "$SCAN_ID" | sed 's/^/  /'
status=0
wait "$WATCHER" 2>/dev/null || status=$?
echo "The scan $( [ "$status" -eq 0 ] && echo finished || echo "did not finish" ); its progress:"
grep -v '^listening' "$RUN/progress.log" | sed 's/^  //; s/^/  /' || true

echo "The completion record:"
"$TOOL" record "$SCAN_ID" >"$RUN/record.log" || echo "  (none)"
sed 's/^/  /' "$RUN/record.log"
LOG=$(sed -n 's/^lastlog = //p' "$RUN/record.log")
if [ -n "$LOG" ] && [ -f "$LOG" ]; then
  echo "The scan log's summary ($LOG):"
  grep -E 'Files Scanned|Scan .* ended|aborted' "$LOG" | sed 's/^/  /' || true
fi
echo "Threats recorded by the quarantine service QuarixQuarantine for '$SCAN_ID' (--list):"
stored_threats | grep -F "$SCAN_ID" | sed 's/^/  /' || echo "  none"
echo "Where the markers went (moved by the clean daemon QuarixCleanD):"
echo "  moved to $MOVED: $(cd "$MOVED" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')"
echo "  left in $SAMPLES: $(cd "$SAMPLES" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')"
echo "Logs of this run: $RUN"
[ "$status" -eq 0 ]
