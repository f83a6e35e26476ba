#!/usr/bin/env bash
# Opens the installer wizard QuarixSetup of the built installer bundle on
# the sandbox root, saves a screenshot of its first pane (the read-me) and
# prints "screenshot: PATH", then closes it. Nothing is installed: no button
# is pressed.
#
#   scripts/run-setup.sh BUILD_DIR
#
# The wizard shows on $DISPLAY. With QUARIX_UI=xvfb, or with only a Wayland
# display (the screenshot is taken through X), it runs on a headless X
# server (Xvfb) of its own. Without a display it prints one line and does
# nothing. QUARIX_ROOT names the sandbox root (default: ./sandbox of the work
# tree). Whatever it started ends with it, also after a failure or a signal.
set -euo pipefail

BUILD=${1:?usage: run-setup.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/sandbox.sh"

echo
echo "== QuarixSetup, the installer wizard"

if [ "${QUARIX_UI:-}" != xvfb ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: setup skipped (QUARIX_UI=xvfb runs it under Xvfb)"
  exit 0
fi

cmake --build "$BUILD" --target installer-bundle >/dev/null
BUNDLE="$BUILD/QuarixSetup.app"
SETUP="$BUNDLE/Contents/MacOS/QuarixSetup"
GRAB="$BUILD/installer/setup/quarix-window-grab"
if [ ! -x "$SETUP" ] || [ ! -x "$GRAB" ]; then
  echo "QuarixSetup is not built (this build has no Qt): setup skipped"
  exit 0
fi
echo "Bundle: $BUNDLE"
echo "Its resources: $(cd "$BUNDLE/Contents/Resources" && find . -maxdepth 2 -type f | sed 's|^\./||' | sort | tr '\n' ' ')"

WORK=$(mktemp -d)
XVFB_PID=
SETUP_PID=
finish() {
  [ -n "$SETUP_PID" ] && kill "$SETUP_PID" 2>/dev/null && wait "$SETUP_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap finish EXIT
trap 'exit 130' INT TERM

if [ "${QUARIX_UI:-}" = xvfb ] || [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display number and writes it when it accepts clients.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  number=$(tr -dc '0-9' <"$WORK/display")
  [ -n "$number" ] || { echo "Xvfb did not start:"; sed 's/^/  /' "$WORK/xvfb.log"; exit 1; }
  export DISPLAY=":$number"
  echo "Display: Xvfb on $DISPLAY"
else
  echo "Display: $DISPLAY"
fi

# On X (xcb) even in a Wayland session, where a window can be grabbed.
QT_QPA_PLATFORM=xcb "$SETUP" >"$WORK/setup.log" 2>&1 &
SETUP_PID=$!
echo "QuarixSetup started (pid $SETUP_PID)"

# The wizard's window: its class is the program's name.
window=
for _ in $(seq 300); do
  window=$(xwininfo -root -tree 2>/dev/null | awk '/\("QuarixSetup" "QuarixSetup"\)/ && / 640x460\+/ {print $1; exit}')
  [ -n "$window" ] && break
  if ! kill -0 "$SETUP_PID" 2>/dev/null; then
    status=0
    wait "$SETUP_PID" || status=$?
    SETUP_PID=
    echo "QuarixSetup ended with status $status before showing its window:"
    sed 's/^/  /' "$WORK/setup.log"
    exit 1
  fi
  sleep 0.1
done
[ -n "$window" ] || { echo "QuarixSetup showed no window within 30 s"; exit 1; }
title=$(xwininfo -id "$window" | sed -n 's/^xwininfo: Window id: [^ ]* "\(.*\)"$/\1/p')
echo "Window $window: \"$title\""

# A moment to draw the pane before the picture is taken.
sleep 1
SHOTS="$BUILD/screenshots"
mkdir -p "$SHOTS"
SHOT="$SHOTS/QuarixSetup-introduction.png"
if ! QT_QPA_PLATFORM=xcb "$GRAB" "$window" "$SHOT" >"$WORK/grab.log" 2>&1; then
  echo "no screenshot:"
  sed 's/^/  /' "$WORK/grab.log"
  exit 1
fi
echo "screenshot: $SHOT"

kill "$SETUP_PID"
wait "$SETUP_PID" 2>/dev/null || true
SETUP_PID=
echo "QuarixSetup closed"
