#!/usr/bin/env bash
# The update daemon QuarixRefresh updating the threat data of a running
# product on the sandbox root ($QUARIX_ROOT): a mirror served over HTTP holds
# a signed package whose data know one more test marker. Beside the
# configuration daemon (the mirror as primary server) and the scan daemon,
# the script prints the data version, opens the new marker, asks the update
# daemon for an update on its ordinary socket and prints each status, then
# restarts the scan daemon (in a sandbox the deployer starts nothing), prints
# the new data version and opens the marker again.
#
#   scripts/run-update-daemon.sh BUILD_DIR
#
# Whatever it started ends with it, also after a failure or a signal.
set -euo pipefail

BUILD=${1:?usage: run-update-daemon.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
# shellcheck source=scripts/scan-daemons.sh
source "$(dirname "${BASH_SOURCE[0]}")/scan-daemons.sh"
# shellcheck source=scripts/refresh-daemon.sh
source "$(dirname "${BASH_SOURCE[0]}")/refresh-daemon.sh"

echo
echo "== QuarixRefresh updating the threat data"

# Outside the sandbox: the package holds test markers, which on-access
# protection refuses to open inside it.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quarix-update-run.XXXXXX")
trap 'cleanup; rm -rf "$WORK"' EXIT
MIRROR="$WORK/mirror"
PRODUCT=$REFRESH_PRODUCT
MARKER='QUARIX-ANTIVIRUS-TEST-MARKER!$QX-UPDATE*'
mkdir -p "$WORK/payload" "$MIRROR/CID"

# The newer data: the shipped test set and one more marker, a newer version.
VDL_PLACE=$(QUARIX_ROOT= "$(program quarix-system-path)" "/Library/Quarix Anti-Virus/VDL")
cp "$(dirname "${BASH_SOURCE[0]}")/../platform/engine/data/quarix-test.sigs" "$WORK/update.sigs"
printf 'Quarix-Test-Update;1;0;*;"%s";;\n' "$MARKER" >>"$WORK/update.sigs"
"$(program quarix-vdlc)" --out "$WORK/payload/${VDL_PLACE#/}" --data-version 1.0.34 \
  --archives zip=Zip,gzip=GZip,tar=Tar --vvf "$(dirname "${BASH_SOURCE[0]}")/../platform/engine/data/vvf.xml" \
  "$WORK/update.sigs" >/dev/null
# The package the deployer installs, signed as the build signs bundles.
"$(program quarix-installer-bundle)" --payload "$WORK/payload" --bundle "$MIRROR/CID/QuarixSetup.app" \
  --stagerunner "$(program StageRunner)" --chain-dir "$BUILD/signing/dev-chain" \
  --name "Quarix Threat Data" --code threatdata --version 1.0.34 >/dev/null
# Its manifest, the root and lists the product trusts, then the catalogue.
mkdir -p "$INSTALLED"
"$(program quarix-manifestbuilder)" "$MIRROR/CID" "$INSTALLED" | sed 's/^/Mirror: /'
"$(program quarix-mirrorbuilder)" "$MIRROR/CID" "$PRODUCT" qau.cid | sed 's/^/Mirror catalogue: /'

# The update daemon's bundle with the install launcher, its product
# description and preferences.
install_refresh QuarixSetup.app

start_scan_daemons
echo "QuarixInspectd runs (pid $DAEMON), on-access protection over $BACKEND"

# An earlier run's log would pass for this server's "ready" before it starts.
rm -f "$RUN/http.log"
"$(program quarix_http_server)" --root "$MIRROR" <"$RUN/hold" >"$RUN/http.log" 2>&1 &
PIDS+=($!)
wait_for 30 grep -qs '^ready' "$RUN/http.log" || { echo "the HTTP server did not start" >&2; exit 1; }
PORT=$(sed -n 's/^listening //p' "$RUN/http.log" | head -n 1)
echo "The mirror is served at http://127.0.0.1:$PORT/"
primary_server "http://127.0.0.1:$PORT/"

data_version() {
  wait_for 30 sh -c "\"$(program quarix-settings)\" get com.quarix.CommonPreferences QAVIVersion | grep -q 1.0" || true
  "$(program quarix-settings)" get com.quarix.CommonPreferences QAVIVersion | tr -s ' \n' ' ' | sed 's/^/  /'
  echo
}

ONACCESS=$(place /Users/Shared/update-sample.txt)
mkdir -p "$(dirname "$ONACCESS")"
open_marker() { # the new marker opened on access: allowed or denied
  rm -f "$ONACCESS"
  printf 'A new sample %s\n' "$MARKER" >"$ONACCESS"
  if [ "$BACKEND" = fanotify ]; then
    if cat "$ONACCESS" >/dev/null 2>&1; then echo "  allowed"; else echo "  denied"; fi
  else
    local n=$1
    echo "request path=$ONACCESS" >&8
    wait_for 30 grep -qE "^(allowed|denied) $n( |\$)" "$RUN/kextsim.log" || true
    grep -oE "^(allowed|denied) $n( |\$)" "$RUN/kextsim.log" | sed 's/^/  /;s/ [0-9]* *$//' || echo "  no answer"
  fi
}

echo "Data version before the update:"
data_version
echo "Opening the new marker before the update:"
open_marker 1

start_refresh "$RUN/refresh.log"
PIDS+=("$REFRESH_PID")
echo "QuarixRefresh (pid $REFRESH_PID): update now on the ordinary socket:"
updated=0
"$(program quarix-refresh-update)" 600 >"$RUN/update.log" 2>&1 && updated=1
sed 's/^/  /' "$RUN/update.log"

if [ "$updated" = 1 ]; then
  # The scan daemon loads its data once; the installation restarts it.
  echo "The update reported 1: restarting QuarixInspectd"
  kill -TERM "$DAEMON" && wait "$DAEMON" 2>/dev/null || true
  start_scan_daemon
  if [ "$BACKEND" = simulator ]; then
    wait_for 60 simulator_open "$DAEMON" || true
  else
    wait_for 30 fanotify_marked "$DAEMON" || true
  fi
else
  echo "The update did not install (see $RUN)"
fi
echo "Data version after the update:"
data_version
echo "Opening the new marker after the update:"
open_marker 2
[ "$updated" = 1 ]
