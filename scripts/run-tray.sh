#!/usr/bin/env bash
# Runs the user-interface server QuarixTray on the sandbox root ($QUARIX_ROOT)
# on this desktop (DISPLAY or WAYLAND_DISPLAY), or under Xvfb with trayer as
# the system tray (when QUARIX_UI=xvfb, or when there is no desktop): starts
# the configuration daemon, the update daemon QuarixRefresh and
# `QuarixTray --trace`, shows the status the tray hears from the update
# daemon, then asks the daemon for an update from a server that cannot be
# reached and shows the tray following it to its error, posts a sample
# on-access detection, saves a screenshot, stops the tray with SIGTERM and
# prints its exit status. Skipped, with one line, where no display can be had.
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
if [ "${QUARIX_UI:-}" != xvfb ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  QUARIX_UI=desktop
elif command -v Xvfb >/dev/null && command -v trayer >/dev/null; then
  QUARIX_UI=xvfb
else
  echo "no display and no Xvfb with trayer to make one: tray skipped"
  exit 0
fi

# shellcheck source=scripts/refresh-daemon.sh
source "$(dirname "${BASH_SOURCE[0]}")/refresh-daemon.sh"
TOOL="$BUILD/uiserver/tray/quarix-tray-tool"
UPDATE_CLIENT=$(find "$BUILD" -type f -name quarix-refresh-update -perm -u+x -print -quit)
WORK=$(mktemp -d)
SCREENSHOT="$QUARIX_ROOT/QuarixTray.png"
# Nothing listens there: the update ends in the daemon's connection error.
UNREACHABLE="http://127.0.0.1:1/"

xvfb="" trayer="" tray="" POLICYD_PID="" REFRESH_PID=""
cleanup() {
  trap - EXIT
  for pid in "$tray" "$REFRESH_PID" "$POLICYD_PID" "$trayer" "$xvfb" "${POLICYD_START_PID:-}"; do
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

if [ "$QUARIX_UI" = xvfb ]; then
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

# The configuration daemon, which the tray reads its settings from, and the
# update daemon, whose ordinary socket the tray watches for the update status.
install_refresh QuarixSetup.app
primary_server "$UNREACHABLE"
start_policyd
echo "QuarixPolicyd (pid $POLICYD_PID) is up"
start_refresh "$WORK/refresh.log"
echo "QuarixRefresh (pid $REFRESH_PID) serves the update status"

"$TRAY" --trace --screenshot "$SCREENSHOT" </dev/null >"$WORK/tray.log" 2>"$WORK/tray.err" &
tray=$!
wait_line "$WORK/tray.log" "QuarixTray started" >/dev/null
[ "$QUARIX_UI" = xvfb ] && wait_line "$WORK/tray.log" "docked " >/dev/null
# The update status the tray hears, in full in its tooltip: first the daemon's
# own, not "not running" (which the tray says until it has heard one).
heard() { awk '/^tooltip: ./ && !/is not running/ {print; exit}' "$WORK/tray.log"; }
for _ in $(seq 600); do [ -n "$(heard)" ] && break; sleep 0.1; done
echo "The tray hears the update daemon: $(heard)"
echo "An update now from $UNREACHABLE, asked on the daemon's ordinary socket:"
"$UPDATE_CLIENT" 120 2>&1 | sed 's/^/  /' || true
wait_line "$WORK/tray.log" "tooltip: Could not contact" >/dev/null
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
