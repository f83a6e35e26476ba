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

# shellcheck source=scripts/refresh-daemon.sh
source "$(dirname "${BASH_SOURCE[0]}")/refresh-daemon.sh"

echo
echo "== QuarixRefresh, the update daemon"

POLICYD_PID="" REFRESH_PID=""
cleanup() {
  trap - EXIT
  [ -n "$REFRESH_PID" ] && kill -TERM "$REFRESH_PID" 2>/dev/null || true
  [ -n "$POLICYD_PID" ] && kill -TERM "$POLICYD_PID" 2>/dev/null || true
  [ -n "${POLICYD_START_PID:-}" ] && kill -TERM "$POLICYD_START_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

install_refresh "Quarix Anti-Virus.pkg"
# The configuration daemon first: the update daemon asks it for credentials.
start_policyd
echo "QuarixPolicyd (pid $POLICYD_PID) is up"
start_refresh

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

echo "QuarixRefresh (pid $REFRESH_PID); its status on the ordinary socket:"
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

kill -TERM "$REFRESH_PID"
status=0
wait "$REFRESH_PID" || status=$?
REFRESH_PID=""
echo "QuarixRefresh stopped by SIGTERM, exit status $status"
kill -TERM "$POLICYD_PID"
wait "$POLICYD_PID" || true
POLICYD_PID=""
[ "$status" -eq 0 ]
