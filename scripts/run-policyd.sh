#!/usr/bin/env bash
# Runs the configuration daemon QuarixPolicyd on the sandbox root
# ($QUARIX_ROOT): lays down what a fresh installation holds when it is
# missing, installs the daemon where the keychain items it makes trust it,
# starts it, waits for its did-start, prints settings a client reads from it
# and stops it with SIGTERM, printing its exit status.
#
#   scripts/run-policyd.sh BUILD_DIR
#
# QUARIX_ROOT names the sandbox root (default: ./sandbox of the work tree).
# Works as root and as an ordinary user. Whatever it started ends with it,
# also after a failure or a signal.
set -euo pipefail

BUILD=${1:?usage: run-policyd.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/sandbox.sh"

POLICYD="$BUILD/configd/policyd/QuarixPolicyd"
SETTINGS="$BUILD/foundation/settingsclient/quarix-settings"
INSTALLED=$(place "/Library/Quarix Anti-Virus")
LOG=$(place /var/log/system.log)

echo
echo "== QuarixPolicyd, the configuration daemon"

# A property list of one dictionary, written where it is missing only:
#   lay_down FILE KEY VALUE [KEY VALUE ...]
lay_down() {
  local file=$1
  shift
  [ -e "$file" ] && return 0
  mkdir -p "$(dirname "$file")"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">'
    echo '<plist version="1.0">'
    echo '<dict>'
    while [ $# -ge 2 ]; do
      printf '\t<key>%s</key>\n\t<string>%s</string>\n' "$1" "$2"
      shift 2
    done
    echo '</dict>'
    echo '</plist>'
  } >"$file"
  echo "Laid down $file"
}

# A fresh installation: the product's folder with its product information
# (the home edition).
lay_down "$INSTALLED/product-info.plist" \
  Product 348D689A-8CDD-456C-8BCA-A217723A8535 ProductVersion 0.1
# A sandbox's feature-usage reports stay on this machine: they go to a
# loopback port nobody listens on unless the sandbox names a feedback store.
lay_down "$INSTALLED/Settings/feedback.plist" BaseURL https://127.0.0.1:1/feedback/
echo "System log: $LOG"

mkdir -p "$INSTALLED"
install -m 0755 "$POLICYD" "$INSTALLED/QuarixPolicyd"
install -m 0644 "$POLICYD.qsig" "$INSTALLED/QuarixPolicyd.qsig"

policyd=""
cleanup() {
  trap - EXIT
  [ -n "$policyd" ] && kill -TERM "$policyd" 2>/dev/null || true
  [ -n "${POLICYD_START_PID:-}" ] && kill -TERM "$POLICYD_START_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Listening for the daemon's did-start before it is started, so it is not missed.
coproc POLICYD_START { exec "$SETTINGS" wait-start 60; }
exec {start_fd}<&"${POLICYD_START[0]}"  # kept when the coprocess ends
read -r _ <&"$start_fd"                  # "waiting": it listens
"$INSTALLED/QuarixPolicyd" </dev/null &
policyd=$!
started=""
while [ -z "$started" ]; do
  rc=0
  read -r -t 1 started <&"$start_fd" || rc=$?
  if [ "$rc" -gt 128 ]; then # nothing yet: still running?
    started=""
    kill -0 "$policyd" 2>/dev/null || started="it ended"
  elif [ "$rc" -ne 0 ]; then
    started="no answer"
  fi
done
exec {start_fd}<&-
if [ "$started" != "started" ]; then
  echo "QuarixPolicyd did not announce its start ($started); the end of its log:" >&2
  tail -n 5 "$LOG" >&2 || true
  exit 1
fi

echo "QuarixPolicyd (pid $policyd) is up; its common domain serves:"
"$SETTINGS" get com.quarix.CommonPreferences ProductVariant ProductVersion LiveProtectionMachineID |
  sed 's/^/  /'

kill -TERM "$policyd"
status=0
wait "$policyd" || status=$?
policyd=""
echo "QuarixPolicyd stopped by SIGTERM, exit status $status"
[ "$status" -eq 0 ]
