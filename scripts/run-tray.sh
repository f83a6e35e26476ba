#!/usr/bin/env bash
# Runs the user-interface server QuarixTray on the sandbox root ($QUARIX_ROOT)
# on this desktop (DISPLAY or WAYLAND_DISPLAY), or under Xvfb with trayer as
# the system tray when QUARIX_UI=xvfb: starts the configuration daemon, a
# status server that speaks the update daemon's protocol on its ordinary
# socket (reporting a download in progress) and `QuarixTray --trace`, shows
# the download's status line, posts a sample on-access detection, saves a
# screenshot, stops the tray with SIGTERM and prints its exit status.
#
#   scripts/run-tray.sh BUILD_DIR
#
# The tray's per-user files (runtime folder, preferences) stay below the
# sandbox. Whatever it started ends with it, also after a failure or a signal.
set -euo pipefail

BUILD=${1:?usage: run-tray.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
# shellcheck source=scripts/sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh"

echo
echo "== QuarixTray, the user-interface server"

TRAY=$(find "$BUILD" \( -path "$BUILD/installer/payload" -o -path "$BUILD/QuarixSetup.app" \) -prune -o \
  -type f -name QuarixTray -perm -u+x -print -quit)
if [ -z "$TRAY" ]; then
  echo "QuarixTray was not built (no Qt): tray skipped"
  exit 0
fi
if [ "${QUARIX_UI:-}" != xvfb ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: tray skipped (QUARIX_UI=xvfb runs it under Xvfb)"
  exit 0
fi

POLICYD="$BUILD/configd/policyd/QuarixPolicyd"
SETTINGS="$BUILD/foundation/settingsclient/quarix-settings"
TOOL="$BUILD/uiserver/tray/quarix-tray-tool"
INSTALLED=$(place "/Library/Quarix Anti-Virus")
STATUS_SOCKET=$(place /var/run/com.quarix.qau.ipc)
WORK=$(mktemp -d)
SCREENSHOT="$QUARIX_ROOT/QuarixTray.png"

xvfb="" trayer="" policyd="" status_server="" tray=""
cleanup() {
  trap - EXIT
  for pid in "$tray" "$status_server" "$policyd" "$trayer" "$xvfb" "${POLICYD_START_PID:-}"; do
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits (up to 60 s) for a line of FILE that starts with PREFIX; prints it.
wait_line() {
  local file=$1 prefix=$2
  for _ in $(seq 600); do
    if line=$(grep -m1 -F -- "$prefix" "$file" 2>/dev/null); then
      echo "$line"
      return 0
    fi
    sleep 0.1
  done
  echo "no line '$prefix' from $file" >&2
  return 1
}

if [ "${QUARIX_UI:-}" = xvfb ]; then
  command -v Xvfb >/dev/null && command -v trayer >/dev/null || { echo "Xvfb or trayer is missing" >&2; exit 1; }
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$WORK/display")"
  unset WAYLAND_DISPLAY
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true --transparent false \
    >/dev/null 2>&1 &
  trayer=$!
  echo "Xvfb on $DISPLAY with trayer as the system tray"
fi

# The tray's per-user places, below the sandbox.
export XDG_RUNTIME_DIR="$QUARIX_ROOT/run/user/$(id -u)"
export XDG_CONFIG_HOME="$QUARIX_ROOT/home/config"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 0700 "$XDG_RUNTIME_DIR"
export QUARIX_UISERVER_RESOURCES="$BUILD/uiserver/Resources"

# The configuration daemon, which the tray reads its settings from.
coproc POLICYD_START { exec "$SETTINGS" wait-start 60; }
exec {start_fd}<&"${POLICYD_START[0]}"
read -r _ <&"$start_fd"
mkdir -p "$INSTALLED"
install -m 0755 "$POLICYD" "$INSTALLED/QuarixPolicyd"
install -m 0644 "$POLICYD.qsig" "$INSTALLED/QuarixPolicyd.qsig"
"$INSTALLED/QuarixPolicyd" </dev/null &
policyd=$!
read -r -t 60 started <&"$start_fd" || started=""
exec {start_fd}<&-
[ "$started" = "started" ] || { echo "QuarixPolicyd did not start" >&2; exit 1; }
echo "QuarixPolicyd (pid $policyd) is up"

# The update daemon's ordinary socket: every status watch hears of a download
# in progress (state 3: 400,000 of 1,000,000 bytes, file 5 of 12).
mkdir -p "$(dirname "$STATUS_SOCKET")"
python3 - "$STATUS_SOCKET" >"$WORK/status.log" 2>&1 <<'PY' &
import os, socket, struct, sys, threading, time
path = sys.argv[1]
if os.path.exists(path):
    os.unlink(path)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(8)
print("ready", flush=True)

def record():
    url = b"https://update.quarix.example/".ljust(1024, b"\0")
    info = b"catalogue/threatdata.zip".ljust(1024, b"\0") + struct.pack("=IIII", 1000000, 400000, 12, 5)
    return struct.pack("=ii", 0, 3) + url + struct.pack("=iiI", 0, 2, int(time.time())) + info

def serve(conn):
    with conn:
        data = b""
        while len(data) < 2084:
            chunk = conn.recv(2084 - len(data))
            if not chunk:
                return
            data += chunk
        conn.sendall(record())
        print("status watch answered: downloading", flush=True)
        # The daemon answers a watch again only at the next change: none comes.
        while conn.recv(2084):
            pass

while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
status_server=$!
wait_line "$WORK/status.log" ready >/dev/null
echo "A status server on $STATUS_SOCKET reports a download in progress"

"$TRAY" --trace --screenshot "$SCREENSHOT" </dev/null >"$WORK/tray.log" 2>"$WORK/tray.err" &
tray=$!
wait_line "$WORK/tray.log" "QuarixTray started" >/dev/null
[ "${QUARIX_UI:-}" = xvfb ] && wait_line "$WORK/tray.log" "docked " >/dev/null
wait_line "$WORK/tray.log" "status: Downloading" >/dev/null
"$TOOL" alert "$QUARIX_ROOT/home/Downloads/invoice.pdf" >/dev/null
wait_line "$WORK/tray.log" "on-access alert: Threat" >/dev/null
# A moment for the desktop to draw the alert before the picture is taken.
sleep 1
kill -USR1 "$tray"
wait_line "$WORK/tray.log" "screenshot" >/dev/null
kill -TERM "$tray"
status=0
wait "$tray" || status=$?
tray=""
echo "What the tray showed (--trace):"
sed 's/^/  /' "$WORK/tray.log"
echo "exit $status"
echo "screenshot: $SCREENSHOT"
[ "$status" -eq 0 ]
