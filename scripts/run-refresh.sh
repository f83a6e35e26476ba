#!/usr/bin/env bash
# Runs the update daemon QuarixRefresh on the sandbox root ($QUARIX_ROOT)
# beside the configuration daemon: installs its bundle, starts both, shows
# the daemon's status over its ordinary socket, sends it a command on the
# secure one (as root), lets QuarixPoke ask for an update and follow it, and
# stops both with SIGTERM, printing the exit status.
#
#   scripts/run-refresh.sh BUILD_DIR
#
# QUARIX_ROOT names the sandbox root (default: ./sandbox of the work tree).
#
# Whatever it started ends with it, also after a failure or a signal.
set -euo pipefail

BUILD=${1:?usage: run-refresh.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
# shellcheck source=scripts/sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh"

POLICYD="$BUILD/configd/policyd/QuarixPolicyd"
SETTINGS="$BUILD/foundation/settingsclient/quarix-settings"
REFRESH_BUNDLE="$BUILD/updated/refresh/QuarixRefresh.app"
INSTALLED=$(place "/Library/Quarix Anti-Virus")

echo
echo "== QuarixRefresh, the update daemon"

policyd="" refresh=""
cleanup() {
  trap - EXIT
  [ -n "$refresh" ] && kill -TERM "$refresh" 2>/dev/null || true
  [ -n "$policyd" ] && kill -TERM "$policyd" 2>/dev/null || true
  [ -n "${POLICYD_START_PID:-}" ] && kill -TERM "$POLICYD_START_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The bundle as the build sealed it: Info.plist, the language tables, the program.
rm -rf "$INSTALLED/QuarixRefresh.app"
mkdir -p "$INSTALLED"
cp -R "$REFRESH_BUNDLE" "$INSTALLED/QuarixRefresh.app"
# The preference files must belong to the daemon's preference owner: in a
# sandbox run by an ordinary user, that user (the configuration daemon writes them).
mkdir -p "$INSTALLED/Settings"
python3 - "$INSTALLED/Settings/updated.plist" "$(id -u)" <<'PY'
import plistlib, sys
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"PreferencesOwner": sys.argv[2], "SettingsChecks": "5"}, f)
PY

# The product description the installer writes; the daemon reads it at start.
python3 - "$INSTALLED/qau.plist" <<'PY'
import plistlib, sys
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"GUIDs": ["{1A1B1C1D-2222-4333-8444-555555555555}"], "Updater": "QuarixRefresh",
                   "Package": "Quarix Anti-Virus.pkg", "URL": "https://update.quarix.invalid/",
                   "URL2": "https://update2.quarix.invalid/", "CID": "CID", "Catalog": "qau.cid",
                   "Server": "server.plist"}, f)
PY

# The configuration daemon first: the update daemon asks it for credentials.
coproc POLICYD_START { exec "$SETTINGS" wait-start 60; }
exec {start_fd}<&"${POLICYD_START[0]}"
read -r _ <&"$start_fd"
install -m 0755 "$POLICYD" "$INSTALLED/QuarixPolicyd"
install -m 0644 "$POLICYD.qsig" "$INSTALLED/QuarixPolicyd.qsig"
"$INSTALLED/QuarixPolicyd" </dev/null &
policyd=$!
read -r -t 60 started <&"$start_fd" || started=""
exec {start_fd}<&-
[ "$started" = "started" ] || { echo "QuarixPolicyd did not start" >&2; exit 1; }
echo "QuarixPolicyd (pid $policyd) is up"

"$INSTALLED/QuarixRefresh.app/Contents/MacOS/QuarixRefresh" </dev/null &
refresh=$!

# A raw client of the daemon's sockets: one 2084-byte request, one answer.
#   ask SOCKET-NAME COMMAND [STATE]
ask() {
  python3 - "$QUARIX_ROOT" "$@" <<'PY'
import os, socket, struct, sys, time
root, name, command = sys.argv[1], sys.argv[2], int(sys.argv[3])
state = int(sys.argv[4]) if len(sys.argv) > 4 else 0
path = None
for _ in range(600):
    for folder, _, files in os.walk(root):
        if name in files and os.path.exists(os.path.join(folder, name)):
            path = os.path.join(folder, name)
    if path:
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            break
        except OSError:
            path = None
    time.sleep(0.1)
if not path:
    sys.exit("no socket " + name)
s.settimeout(10)
s.sendall(struct.pack("=ii", command, state) + bytes(2076))
data = b""
while len(data) < 2084:
    chunk = s.recv(2084 - len(data))
    if not chunk:
        break
    data += chunk
if len(data) < 2084:
    print("  no answer (connection closed)")
    sys.exit(0)
word, st = struct.unpack_from("=ii", data, 0)
url = data[8:1032].split(b"\0")[0].decode("utf-8", "replace")
kind, trigger, stamp = struct.unpack_from("=iiI", data, 1032)
if command == 4:
    print(f"  status: state {st}, server type {kind}, url '{url}', trigger {trigger}, time {time.ctime(stamp)}")
else:
    print(f"  reply: {'accepted' if word == 0 else 'refused'} ({word})")
PY
}

echo "QuarixRefresh (pid $refresh); its status on the ordinary socket:"
ask com.quarix.qau.ipc 4 14
echo "Update now on the secure socket (state 15: no usable server, so refused):"
ask com.quarix.qau.ipcs 0
echo "Preferences changed on the ordinary socket (only the secure one takes it):"
ask com.quarix.qau.ipc 2

# The command-line tool asks for an update now and follows it; with no usable
# server the daemon refuses, so it ends with 1. Its pauses shortened for the show.
POKE=$(find "$BUILD" \( -path "$BUILD/installer/payload" -o -path "$BUILD/QuarixSetup.app" \) -prune -o \
  -type f -name QuarixPoke -perm -u+x -print -quit)
if [ -n "$POKE" ]; then
  python3 - "$INSTALLED/Settings/poke.plist" <<'PY'
import plistlib, sys
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"ConnectPauseMs": "500", "ConnectAttempts": "3", "SocketTimeoutMs": "5000"}, f)
PY
  echo "QuarixPoke, update now from the command line:"
  poke_out=$(mktemp)
  poke_status=0
  "$POKE" </dev/null >"$poke_out" 2>&1 || poke_status=$?
  sed 's/^/  /' "$poke_out"
  rm -f "$poke_out"
  echo "  (exit status $poke_status)"
fi

kill -TERM "$refresh"
status=0
wait "$refresh" || status=$?
refresh=""
echo "QuarixRefresh stopped by SIGTERM, exit status $status"
kill -TERM "$policyd"
wait "$policyd" || true
policyd=""
[ "$status" -eq 0 ]
