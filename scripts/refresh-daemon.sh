# The update daemon QuarixRefresh and the configuration daemon it asks for
# its settings, on the sandbox root ($QUARIX_ROOT): what run-refresh.sh,
# run-update-daemon.sh and run-tray.sh share. Sourced after BUILD is set
# (the build's folder, absolute) and sandbox.sh; the caller stops what these
# start (POLICYD_PID, REFRESH_PID, POLICYD_START_PID) in its cleanup.
#
#   start_policyd          installs QuarixPolicyd, starts it and waits for
#                          its did-start; sets POLICYD_PID
#   install_refresh PKG    the bundle as the build sealed it, the product
#                          description naming the package PKG, preferences
#                          owned by whoever runs the sandbox
#   primary_server URL     the update preferences' primary server: an HTTP server
#   start_refresh [LOG]    starts the daemon (output to LOG, else to the
#                          caller's own), waits for its ordinary socket;
#                          sets REFRESH_PID

INSTALLED=${INSTALLED:-$(place "/Library/Quarix Anti-Virus")}
REFRESH_PRODUCT="{1A1B1C1D-2222-4333-8444-555555555555}"

start_policyd() {
  # Listening for the daemon's did-start before it is started, so it is not missed.
  coproc POLICYD_START { exec "$BUILD/foundation/settingsclient/quarix-settings" wait-start 60; }
  exec {start_fd}<&"${POLICYD_START[0]}"
  read -r _ <&"$start_fd"
  mkdir -p "$INSTALLED"
  install -m 0755 "$BUILD/configd/policyd/QuarixPolicyd" "$INSTALLED/QuarixPolicyd"
  install -m 0644 "$BUILD/configd/policyd/QuarixPolicyd.qsig" "$INSTALLED/QuarixPolicyd.qsig"
  "$INSTALLED/QuarixPolicyd" </dev/null &
  POLICYD_PID=$!
  local started
  read -r -t 60 started <&"$start_fd" || started=""
  exec {start_fd}<&-
  [ "$started" = "started" ] || { echo "QuarixPolicyd did not start" >&2; exit 1; }
}

install_refresh() {
  rm -rf "$INSTALLED/QuarixRefresh.app"
  mkdir -p "$INSTALLED/Settings"
  cp -R "$BUILD/updated/refresh/QuarixRefresh.app" "$INSTALLED/QuarixRefresh.app"
  # The preference files must belong to the daemon's preference owner: in a
  # sandbox run by an ordinary user, that user (the configuration daemon writes them).
  python3 - "$INSTALLED" "$REFRESH_PRODUCT" "$1" "$(id -u)" <<'PY'
import plistlib, sys
installed, product, package, owner = sys.argv[1:5]
with open(installed + "/qau.plist", "wb") as f:
    plistlib.dump({"GUIDs": [product], "Updater": "QuarixRefresh", "Package": package,
                   "URL": "https://update.quarix.invalid/", "URL2": "https://update2.quarix.invalid/",
                   "CID": "CID", "Catalog": "qau.cid", "Server": "server.plist"}, f)
with open(installed + "/Settings/updated.plist", "wb") as f:
    plistlib.dump({"PreferencesOwner": owner, "SettingsChecks": "5"}, f)
PY
}

primary_server() {
  python3 - "$(place /Library/Preferences/com.quarix.qau.plist)" "$1" <<'PY'
import os, plistlib, sys
path, url = sys.argv[1:3]
os.makedirs(os.path.dirname(path), exist_ok=True)
prefs = {}
if os.path.exists(path):
    with open(path, "rb") as f:
        prefs = plistlib.load(f)
prefs.update({"PrimaryServerType": 1, "PrimaryServerURL": url, "UpdateInterval": 600})
with open(path, "wb") as f:
    plistlib.dump(prefs, f)
PY
}

start_refresh() {
  local socket
  socket=$(place /var/run/com.quarix.qau.ipc)
  rm -f "$socket"  # a stale one from an earlier run would pass for the daemon's
  local program="$INSTALLED/QuarixRefresh.app/Contents/MacOS/QuarixRefresh"
  # Without a log the daemon shares the caller's output: reopening it by name
  # (/dev/stdout) would truncate a caller's log file under it.
  if [ -n "${1:-}" ]; then
    "$program" </dev/null >"$1" 2>&1 &
  else
    "$program" </dev/null &
  fi
  REFRESH_PID=$!
  for _ in $(seq 600); do
    [ -S "$socket" ] && return 0
    kill -0 "$REFRESH_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "QuarixRefresh did not start${1:+ (see $1)}" >&2
  exit 1
}
