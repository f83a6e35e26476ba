#!/usr/bin/env bash
# Installs the product's installer bundle into a fresh sandbox root with the
# install launcher QuarixHandoff, as the update daemon does after a
# download, then removes it again with the deployer of its receipt.
# Shows the launcher's status file, the installed tree with owners and
# modes, and what a removal leaves (the settings and keychains the daemons
# wrote, the logs).
#
#   scripts/run-handoff.sh BUILD_DIR
#
# The root is ./sandbox-install of the work tree, made afresh (QUARIX_ROOT
# is not used: an installation needs an empty root).
set -euo pipefail

BUILD=${1:?usage: run-handoff.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/sandbox-install"
rm -rf "$ROOT"
QUARIX_ROOT="$ROOT"
# shellcheck source=scripts/sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh"

echo
echo "== QuarixHandoff and the package deployer StageRunner"
cmake --build "$BUILD" --target installer-bundle >/dev/null
HANDOFF="$BUILD/updated/refresh/QuarixRefresh.app/Contents/Resources/QuarixHandoff"

# The package where the update daemon downloads it.
PACKAGES=$(place "/Library/Caches/com.quarix.qau/packages")
mkdir -p "$PACKAGES"
cp -a "$BUILD/QuarixSetup.app" "$PACKAGES/"
echo "Package: $PACKAGES/QuarixSetup.app"

status=0
env -i QUARIX_ROOT="$QUARIX_ROOT" "$HANDOFF" "$PACKAGES/QuarixSetup.app" </dev/null || status=$?
echo "QuarixHandoff exited with status $status"
python3 - "$(place /var/run/.com.quarix.qau.quarixhandoff.pid)" <<'PY'
import os, stat, struct, sys
path = sys.argv[1]
pid, word = struct.unpack("=ii", open(path, "rb").read(8))
mode = stat.S_IMODE(os.stat(path).st_mode)
print(f"Status file {path} (mode {mode:04o}): launcher pid {pid}, status word {word}"
      + (" (success)" if word == 0 else ""))
PY

INSTALLED=$(place "/Library/Quarix Anti-Virus")
echo "Installed in $INSTALLED:"
find "$INSTALLED" -maxdepth 3 -mindepth 1 -printf '    %M %u:%g %P\n' | sort -k3
RECEIPTS=$(place "/Library/Application Support/Quarix")
echo "The receipt in $RECEIPTS:"
find "$RECEIPTS" -maxdepth 2 -printf '    %M %u:%g %P\n' | sort -k3
tail -n 4 "$(place /var/log/install.log)" | sed 's/^/  install.log: /'

# The daemons write their settings and keychains while the product runs;
# a removal keeps them.
SETTINGS=$(place /Library/Preferences/com.quarix.qav.plist)
mkdir -p "$(dirname "$SETTINGS")"
printf '<plist version="1.0"><dict/></plist>\n' >"$SETTINGS"
printf 'keychain\n' >"$(place "/Library/Quarix Anti-Virus/QuarixSecure.keychain")"

code=$(ls "$RECEIPTS")
status=0
"$RECEIPTS/$code/Installer.app/Contents/MacOS/tools/StageRunner" --remove </dev/null || status=$?
echo "StageRunner --remove (the receipt's deployer) exited with status $status"
grep 'Kept the settings' "$(place /var/log/install.log)" | tail -n 1 | sed 's/^.*: Kept/  Kept/'
echo "Left below the sandbox root (files and links):"
find "$QUARIX_ROOT" \( -type f -o -type l \) -printf '    %M %u:%g %P\n' | sort -k3
