#!/usr/bin/env bash
# Runs the scan daemon QuarixInspectd on the sandbox root ($QUARIX_ROOT) with
# the configuration daemon and the stand-ins of the outside services it
# talks to, scans a folder of test markers through its scanner service and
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
source "$(dirname "$0")/sandbox.sh"

RUN=$(place /var/run/quarix-run)
INSTALLED=$(place "/Library/Quarix Anti-Virus")
SAMPLES="$BUILD/scan-samples"
KEY=0a0b
PIDS=()
MOUNTED=0

built() { # NAME: the build's file of that name
  local found
  found=$(find "$BUILD" -type f -name "$1" -print -quit)
  [ -n "$found" ] || { echo "missing $1 (build $BUILD)" >&2; exit 1; }
  echo "$found"
}
program() { built "$1"; }

cleanup() {
  trap - EXIT INT TERM
  exec 9>&- 2>/dev/null || true
  exec 8>&- 2>/dev/null || true
  local pid
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  if [ "$MOUNTED" = 1 ]; then
    umount "$QUARIX_ROOT" 2>/dev/null || umount -l "$QUARIX_ROOT" 2>/dev/null || true
    MOUNTED=0
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start() { # LOG PROGRAM ARGS...: in the background, its input the held FIFO
  local log=$1; shift
  "$@" <"$RUN/hold" >"$RUN/$log" 2>&1 &
  PIDS+=($!)
}

wait_for() { # SECONDS COMMAND...: true once the command succeeds
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

fanotify_marked() { grep -qs '^fanotify mnt_id' /proc/"$1"/fdinfo/*; }
simulator_open() { grep -q "^open 7 $1\$" "$RUN/kextsim.log"; }

kext_settings() { # BACKEND
  local settings
  settings=$(place "/Library/Quarix Anti-Virus/Settings/kext.plist")
  mkdir -p "$(dirname "$settings")"
  python3 - "$settings" "$1" <<'EOF'
import plistlib, sys
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"Backend": sys.argv[2], "FanotifyMounts": "/"}, f)
EOF
}

# The engine and its test set, the places the daemons expect.
ENGINE=$(place "/Library/Quarix Anti-Virus/Engine")
VDL=$(place "/Library/Quarix Anti-Virus/VDL")
mkdir -p "$RUN" "$ENGINE" "$VDL" "$(place /dev)" "$(place /Library/Logs)" "$(place /tmp)"
cp "$(built libqavi.so)" "$(built libqavi-pyexec.so)" "$ENGINE/"
cp "$BUILD"/engine-testset/* "$VDL/"

# The samples: outside the sandbox, so that reading them is no on-access matter.
rm -rf "$SAMPLES" && mkdir -p "$SAMPLES/letters"
printf 'Dear user, nothing to see here.\n' >"$SAMPLES/letters/readme.txt"
printf 'An invoice %s of harmless test text\n' 'QUARIX-ANTIVIRUS-TEST-MARKER!$QX-THREAT*' >"$SAMPLES/invoice.txt"
printf 'A toolbar %s\n' 'QUARIX-ANTIVIRUS-TEST-MARKER!$QX-PUA-ADWARE*' >"$SAMPLES/toolbar.bin"
python3 - "$SAMPLES/archive.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("notes.txt", "plain notes\n")
    z.writestr("inner/payload.txt", "QUARIX-ANTIVIRUS-TEST-MARKER!$QX-THREAT*\n")
EOF

rm -f "$RUN/hold" && mkfifo "$RUN/hold" && exec 9<>"$RUN/hold"

BACKEND=simulator
if [ "${QUARIX_KEXT:-}" != simulator ] && [ "$(id -u)" -eq 0 ] && mount --bind "$QUARIX_ROOT" "$QUARIX_ROOT" 2>/dev/null; then
  MOUNTED=1
  BACKEND=fanotify
fi

start servicemanager.log "$(program quarix_service_manager)" --key-server "$KEY"
start qm.log "$(program quarix_qm_service)"
start cleand.log "$(program quarix_cleand)"
start execinfo.log "$(program quarix_execinfo)"
wait_for 30 grep -q '^ready' "$RUN/servicemanager.log" || { echo "the service manager did not start" >&2; exit 1; }
# The configuration daemon where the keychain items it makes trust it.
install -m 0755 "$(program QuarixPolicyd)" "$INSTALLED/QuarixPolicyd"
install -m 0644 "$(program QuarixPolicyd.qsig)" "$INSTALLED/QuarixPolicyd.qsig"
"$INSTALLED/QuarixPolicyd" </dev/null >"$RUN/policyd.log" 2>&1 &
PIDS+=($!)

start_simulator() {
  rm -f "$RUN/kextsim.in" && mkfifo "$RUN/kextsim.in"
  "$(program quarix_kextsim)" --key "$KEY" <"$RUN/kextsim.in" >"$RUN/kextsim.log" 2>&1 &
  PIDS+=($!)
  exec 8>"$RUN/kextsim.in"
  wait_for 30 grep -q '^ready' "$RUN/kextsim.log"
}

start_scan_daemon() {
  "$(program QuarixInspectd)" </dev/null >"$RUN/inspectd.log" 2>&1 &
  DAEMON=$!
  PIDS+=("$DAEMON")
}

if [ "$BACKEND" = fanotify ]; then
  kext_settings fanotify
  start_scan_daemon
  if ! wait_for 30 fanotify_marked "$DAEMON"; then
    echo "fanotify was refused; on-access protection runs on the simulator instead"
    kill -TERM "$DAEMON" && wait "$DAEMON" 2>/dev/null || true
    umount "$QUARIX_ROOT" 2>/dev/null || umount -l "$QUARIX_ROOT" || true
    MOUNTED=0
    BACKEND=simulator
  fi
fi
if [ "$BACKEND" = simulator ]; then
  kext_settings device
  start_simulator || { echo "the simulator did not start" >&2; exit 1; }
  start_scan_daemon
  wait_for 60 simulator_open "$DAEMON" || echo "on-access protection did not start (see $RUN)"
fi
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
wait_for 10 grep -q '^call storeThreat' "$RUN/qm.log" || true
echo "The quarantine service heard:"
grep -o '^call [^ ]*' "$RUN/qm.log" | sort | uniq -c | sed 's/^/  /'
kill -TERM "$DAEMON"
status=0
wait "$DAEMON" || status=$?
echo "QuarixInspectd stopped by SIGTERM, exit status $status (the clean cache saved: $(
  [ -s "$(place /Library/Caches/com.quarix.qav/cache.dat)" ] && echo yes || echo no))"
echo "Logs of this run: $RUN"
[ "$status" -eq 0 ]
