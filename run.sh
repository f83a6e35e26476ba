#!/usr/bin/env bash
# Installs what is missing, makes a release build and runs the product on a
# sandbox root below the work tree (nothing outside ./sandbox is touched).
# Works as root and as an ordinary user.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARIX_BUILD_TESTS=OFF -DQUARIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "${QUARIX_JOBS:-$(nproc)}"

export QUARIX_ROOT="$PWD/sandbox"
mkdir -p "$QUARIX_ROOT"
echo "System root: $QUARIX_ROOT"

DELIVERABLES=(QuarixPolicyd QuarixInspectd QuarixSweeper QuarixRefresh QuarixTray
              QuarixHandoff QuarixPoke QuarixSetup QuarixTeardown)
for name in "${DELIVERABLES[@]}"; do
  found=$(find "$BUILD" -type f -name "$name" -perm -u+x 2>/dev/null | head -n 1)
  if [ -n "$found" ]; then
    echo "  built    $name  ($found)"
  else
    echo "  missing  $name"
  fi
done

# What a fresh installation holds, laid down once: the product's folder with
# its product information (the home edition).
INSTALLED="$QUARIX_ROOT/Library/Quarix Anti-Virus"
mkdir -p "$INSTALLED"
if [ ! -e "$INSTALLED/product-info.plist" ]; then
  cat >"$INSTALLED/product-info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Product</key>
	<string>348D689A-8CDD-456C-8BCA-A217723A8535</string>
	<key>ProductVersion</key>
	<string>0.1</string>
</dict>
</plist>
PLIST
  echo "Laid down $INSTALLED/product-info.plist"
fi
echo "System log: $QUARIX_ROOT/var/log/system.log"

# Daemons started below are stopped when the script ends, however it ends.
STARTED_PIDS=()
stop_started() {
  for pid in "${STARTED_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
}
trap stop_started EXIT

# --- QuarixPolicyd, the configuration daemon ---------------------------------
# Installed where the keychain items it makes trust it, started, asked for two
# settings by a client as the other programs ask, and stopped with SIGTERM.
echo
echo "== QuarixPolicyd"
install -m 0755 "$BUILD/configd/policyd/QuarixPolicyd" "$INSTALLED/QuarixPolicyd"
install -m 0644 "$BUILD/configd/policyd/QuarixPolicyd.qsig" "$INSTALLED/QuarixPolicyd.qsig"
SETTINGS="$BUILD/foundation/settingsclient/quarix-settings"

# Listening for the daemon's did-start before it is started, so it is not missed.
coproc POLICYD_START { exec "$SETTINGS" wait-start 60; }
exec {start_fd}<&"${POLICYD_START[0]}"  # kept when the coprocess ends
read -r _ <&"$start_fd"  # "waiting"
"$INSTALLED/QuarixPolicyd" &
policyd=$!
STARTED_PIDS+=("$policyd")
started=""
while [ -z "$started" ]; do
  rc=0
  read -r -t 1 started <&"$start_fd" || rc=$?
  if [ "$rc" -gt 128 ]; then  # nothing yet: still running?
    started=""
    kill -0 "$policyd" 2>/dev/null || started="it ended"
  elif [ "$rc" -ne 0 ]; then
    started="no answer"
  fi
done
exec {start_fd}<&-
if [ "$started" != "started" ]; then
  echo "QuarixPolicyd did not announce its start ($started); its log:" >&2
  tail -n 5 "$QUARIX_ROOT/var/log/system.log" >&2 || true
  exit 1
fi
echo "QuarixPolicyd (pid $policyd) is up; the common domain serves:"
"$SETTINGS" get com.quarix.CommonPreferences ProductVariant ProductVersion LiveProtectionMachineID | sed 's/^/  /'
kill -TERM "$policyd"
status=0
wait "$policyd" || status=$?
echo "QuarixPolicyd stopped by SIGTERM, exit status $status"
[ "$status" -eq 0 ]
# --- end of QuarixPolicyd -------------------------------------------------------
