#!/usr/bin/env bash
# Installs what is missing, makes a release build and runs the product on a
# sandbox root below the work tree (nothing outside ./sandbox is touched).
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARIX_BUILD_TESTS=OFF -DQUARIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "${QUARIX_JOBS:-$(nproc)}"

export QUARIX_ROOT="$PWD/sandbox"
mkdir -p "$QUARIX_ROOT"
echo "System root: $QUARIX_ROOT (the product's files below it where a Linux system keeps them:"
echo "  opt/quarix, var/opt/quarix, etc/opt/quarix, var/log/quarix, var/cache/quarix, run/quarix)"

# Which deliverables this build has made, and what each missing one will be.
DELIVERABLES=(
  "QuarixPolicyd|the configuration daemon, the settings authority"
  "QuarixInspectd|the scan daemon: the engine, the scanner service and on-access protection"
  "QuarixSweeper|the scan agent, one scan per process started by the scan's identifier"
  "QuarixRefresh|the update daemon, fetching and installing threat data and product updates"
  "QuarixTray|the status menu: the product's state, update status and alert windows"
  "QuarixHandoff|the update daemon's helper that checks and runs a downloaded package's deployer"
  "QuarixPoke|the command that asks the update daemon for an update now"
  "QuarixSetup|the installer application, running the package deployer with administrator rights"
  "QuarixTeardown|the uninstaller application, running the package deployer with administrator rights"
  "QuarixServiceManager|the service manager: XPC endpoint broker, scan launcher and scheduler, key server"
  "QuarixCleanD|the clean daemon: cleans, moves and deletes threats"
  "QuarixQuarantine|the quarantine and report service: the threat journal and on-access alerts"
  "QuarixExecInfo|the executable-information service: the running processes"
)
echo "Deliverables:"
for entry in "${DELIVERABLES[@]}"; do
  name=${entry%%|*}
  what=${entry#*|}
  # Not the installer bundle's copies (made only on request, maybe older).
  found=$(find "$BUILD" \( -path "$BUILD/installer/payload" -o -path "$BUILD/QuarixSetup.app" \) -prune -o \
    -type f -name "$name" -perm -u+x -print 2>/dev/null | head -n 1)
  if [ -n "$found" ]; then
    echo "  built    $name  ($found)"
  else
    echo "  missing  $name: will be $what"
  fi
done

# ---- The configuration daemon QuarixPolicyd ----------------------------------
# Started on the sandbox as a fresh installation holds it, asked for settings
# by a client and stopped with SIGTERM.
bash scripts/run-policyd.sh "$BUILD"
# ---- end of the configuration daemon -----------------------------------------

# ---- The scan daemon QuarixInspectd -----------------------------------------
# With the configuration daemon and the outside services (service manager,
# clean daemon, quarantine and executable-information services): a
# folder of test markers scanned through its scanner service, and on-access
# protection (as root over fanotify, marking only the sandbox; otherwise the
# kernel extension's simulator). Everything it starts ends with it.
bash scripts/run-scan-daemon.sh "$BUILD"
# ---- end of the scan daemon -------------------------------------------------

# ---- The update daemon QuarixRefresh updating the threat data ---------------
# A mirror over HTTP with a signed package of newer threat data (one more
# test marker), beside the configuration and scan daemons: the data version
# and the new marker opened before and after an update asked for on the
# update daemon's ordinary socket.
bash scripts/run-update-daemon.sh "$BUILD"
# ---- end of the threat-data update -------------------------------------------

# ---- The scan agent QuarixSweeper -------------------------------------------
# One stored User scan of a sample folder in the sandbox, run by the
# installed, signed agent against the scan daemon and the outside services
# (started as above): its progress, findings, completion record and log, the
# threats moved by the clean daemon and recorded by the quarantine service.
bash scripts/run-sweeper.sh "$BUILD"
# ---- end of the scan agent --------------------------------------------------

# ---- The update daemon QuarixRefresh -----------------------------------------
# Beside the configuration daemon: its status shown over its sockets, a
# command on each, the command-line tool QuarixPoke asking it for an update,
# stopped with SIGTERM.
bash scripts/run-refresh.sh "$BUILD"
# ---- end of the update daemon -------------------------------------------------

# ---- The tray QuarixTray -----------------------------------------------------
# On the desktop, or under Xvfb (QUARIX_UI=xvfb, or without a desktop): the
# icon docked beside the configuration and update daemons, the update status
# it hears from QuarixRefresh, an update's error and a sample on-access
# alert, a screenshot, then stopped with SIGTERM.
bash scripts/run-tray.sh "$BUILD"
# ---- end of the tray ---------------------------------------------------------

# ---- The install launcher QuarixHandoff and the deployer StageRunner --------
# The product's installer bundle installed into a fresh sandbox as the update
# daemon hands a download over, its status file and tree, then removed again
# through its receipt.
bash scripts/run-handoff.sh "$BUILD"
bash scripts/run-setup.sh "$BUILD"  # the wizard's first pane, when there is a display
# ---- end of the install launcher --------------------------------------------

# ---- The installer wizard QuarixSetup and the removal wizard QuarixTeardown -
# With a display both are clicked through by hand on a fresh sandbox; without
# one the deployer installs, and removals with a wrong and then the right
# tamper-protection password show the deployer's gate. Ends listing what is
# left: the settings and keychains a removal keeps.
bash scripts/run-teardown.sh "$BUILD"
# ---- end of the installer and removal wizards --------------------------------
