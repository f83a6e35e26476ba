# The scan daemon QuarixInspectd on the sandbox root ($QUARIX_ROOT) with the
# configuration daemon and the outside services it talks to (the service
# manager, the clean daemon, the quarantine service and the
# executable-information service, our own real programs): what
# scripts/run-scan-daemon.sh and scripts/run-sweeper.sh share.
# Sourced after BUILD is set (the build's folder, absolute).
#
# start_scan_daemons starts them all; on-access protection: as root,
# fanotify marking only the sandbox, which is bound onto itself for the run
# (so the mark covers nothing else) and unmounted again on every exit;
# otherwise, or when the mount or fanotify is refused, the kernel
# extension's simulator (QUARIX_KEXT=simulator chooses it always). It sets
# BACKEND and DAEMON. Everything started here ends with the script, also
# after a failure or a signal.

source "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh"

RUN=$(place /var/run/quarix-run)
INSTALLED=$(place "/Library/Quarix Anti-Virus")
KEY=0a0b
PIDS=()
MOUNTED=0

built() { # NAME: the build's file of that name
  local found
  # Not the installer bundle's copies (made only on request, maybe older).
  found=$(find "$BUILD" \( -path "$BUILD/installer/payload" -o -path "$BUILD/QuarixSetup.app" \) -prune -o \
    -type f -name "$1" -print -quit)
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

write_samples() { # FOLDER: clean files, a threat, adware and a zipped threat
  mkdir -p "$1/letters"
  printf 'Dear user, nothing to see here.\n' >"$1/letters/readme.txt"
  printf 'An invoice %s of harmless test text\n' 'QUARIX-ANTIVIRUS-TEST-MARKER!$QX-THREAT*' >"$1/invoice.txt"
  printf 'A toolbar %s\n' 'QUARIX-ANTIVIRUS-TEST-MARKER!$QX-PUA-ADWARE*' >"$1/toolbar.bin"
  # The standard anti-virus test file (harmless text every anti-virus knows).
  printf '%s\n' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' >"$1/eicar.com"
  python3 - "$1/archive.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("notes.txt", "plain notes\n")
    z.writestr("inner/payload.txt", "QUARIX-ANTIVIRUS-TEST-MARKER!$QX-THREAT*\n")
EOF
}

start_simulator() {
  # A log left by an earlier run would answer the waits below before this one writes.
  rm -f "$RUN/kextsim.in" "$RUN/kextsim.log" && mkfifo "$RUN/kextsim.in"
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

start_scan_daemons() {
  # The engine and its test set, the places the daemons expect.
  local engine vdl
  engine=$(place "/Library/Quarix Anti-Virus/Engine")
  vdl=$(place "/Library/Quarix Anti-Virus/VDL")
  mkdir -p "$RUN" "$engine" "$vdl" "$(place /dev)" "$(place /Library/Logs)" "$(place /tmp)"
  cp "$(built libqavi.so)" "$(built libqavi-pyexec.so)" "$engine/"
  cp "$BUILD"/engine-testset/* "$vdl/"

  rm -f "$RUN/hold" && mkfifo "$RUN/hold" && exec 9<>"$RUN/hold"

  BACKEND=simulator
  if [ "${QUARIX_KEXT:-}" = simulator ]; then
    echo "On-access protection runs on the kernel extension's simulator: QUARIX_KEXT=simulator chooses it"
  elif [ "$(id -u)" -ne 0 ]; then
    echo "On-access protection runs on the kernel extension's simulator: fanotify holds opens only for root"
  elif mount --bind "$QUARIX_ROOT" "$QUARIX_ROOT" 2>/dev/null; then
    MOUNTED=1
    BACKEND=fanotify
  else
    echo "On-access protection runs on the kernel extension's simulator: the sandbox could not be bound onto itself for fanotify"
  fi

  # The services log to the diagnostics log; their own files keep what else they print.
  start servicemanager.log "$(program QuarixServiceManager)" --key-server "$KEY"
  wait_for 30 grep -q '^ready' "$RUN/servicemanager.log" || { echo "the service manager did not start" >&2; exit 1; }
  start qm.log "$(program QuarixQuarantine)"
  start cleand.log "$(program QuarixCleanD)"
  start execinfo.log "$(program QuarixExecInfo)"
  # The configuration daemon where the keychain items it makes trust it.
  install -m 0755 "$(program QuarixPolicyd)" "$INSTALLED/QuarixPolicyd"
  install -m 0644 "$(program QuarixPolicyd.qsig)" "$INSTALLED/QuarixPolicyd.qsig"
  "$INSTALLED/QuarixPolicyd" </dev/null >"$RUN/policyd.log" 2>&1 &
  PIDS+=($!)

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
}

stored_threats() { # The quarantine service's threat records: time, scan, threat, file
  "$(program QuarixQuarantine)" --list
}
