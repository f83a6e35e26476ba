#!/usr/bin/env bash
# The removal wizard QuarixTeardown and tamper protection, on a fresh sandbox
# root (./sandbox-teardown of the work tree).
#
# With a display: QuarixSetup installs the product's installer bundle, then
# the installed QuarixTeardown removes it; both are clicked through by hand
# (tamper protection is on; the password is printed). Without one: the
# bundle's deployer installs it, as the install launcher runs it; with tamper
# protection on, a removal by the receipt's deployer with a wrong password
# (on its standard input, as the wizard gives it) changes nothing and the
# right one removes the product.
# Both end listing what is left: only the settings and keychains a removal keeps.
#
#   scripts/run-teardown.sh BUILD_DIR
set -euo pipefail

BUILD=${1:?usage: run-teardown.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/sandbox-teardown"
rm -rf "$ROOT"
QUARIX_ROOT="$ROOT"
# shellcheck source=scripts/sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh"

echo
echo "== QuarixSetup, QuarixTeardown and tamper protection"
cmake --build "$BUILD" --target installer-bundle >/dev/null
BUNDLE="$BUILD/QuarixSetup.app"

# The daemons write their settings and keychains while the product runs (the
# configuration daemon the tamper-protection settings among them); a removal
# keeps them. The stored digest: SHA-1 of the password's UTF-16LE bytes.
PASSWORD="quarix-demo"
SETTINGS=$(place /Library/Preferences/com.quarix.qav.plist)
mkdir -p "$(dirname "$SETTINGS")"
python3 - "$SETTINGS" "$PASSWORD" <<'PY'
import hashlib, plistlib, sys
digest = hashlib.sha1(sys.argv[2].encode("utf-16-le")).hexdigest().upper()
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"TamperProtectionEnabled": True, "TamperProtectionHash": digest}, f)
PY
KEYCHAIN=$(place "/Library/Quarix Anti-Virus/QuarixSecure.keychain")
mkdir -p "$(dirname "$KEYCHAIN")"
printf 'keychain\n' >"$KEYCHAIN"
echo "Tamper protection is on in $SETTINGS (password: $PASSWORD)"

RECEIPTS=$(place "/Library/Application Support/Quarix")
TEARDOWN=$(place /Applications/QuarixTeardown.app)
if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x "$BUNDLE/Contents/MacOS/QuarixSetup" ]; then
  echo "Click QuarixSetup through to install, then close it."
  "$BUNDLE/Contents/MacOS/QuarixSetup" || echo "QuarixSetup exited with status $?"
  if [ -x "$TEARDOWN/Contents/MacOS/QuarixTeardown" ]; then
    echo "Now click QuarixTeardown through (the password above) to remove the product, then close it."
    "$TEARDOWN/Contents/MacOS/QuarixTeardown" || echo "QuarixTeardown exited with status $?"
  else
    echo "QuarixTeardown was not installed (the installation did not complete)"
  fi
else
  echo "No display: the deployer's road."
  status=0
  env -i QUARIX_ROOT="$QUARIX_ROOT" "$BUNDLE/Contents/MacOS/tools/StageRunner" --install </dev/null || status=$?
  echo "StageRunner --install exited with status $status"
  echo "The removal wizard in the installation:"
  find "$TEARDOWN" -maxdepth 3 -printf '    %M %P\n' | sort -k2
  find "$(dirname "$(place /usr/share/applications/com.quarix.QuarixTeardown.desktop)")" -name '*Quarix*' \
    -printf '    desktop entry %p\n'
  code=$(ls "$RECEIPTS")
  DEPLOYER="$RECEIPTS/$code/Installer.app/Contents/MacOS/tools/StageRunner"
  status=0
  printf 'not the password\n' | env -i QUARIX_ROOT="$QUARIX_ROOT" "$DEPLOYER" --remove --tamper_password - || status=$?
  echo "StageRunner --remove with a wrong password exited with status $status;" \
    "the product is $( [ -e "$(place "/Library/Quarix Anti-Virus/QuarixPolicyd")" ] && echo still there || echo gone)"
  grep 'Removal refused' "$(place /var/log/install.log)" | tail -n 1 | sed 's/^.*: Removal/  Removal/'
  status=0
  printf '%s\n' "$PASSWORD" | env -i QUARIX_ROOT="$QUARIX_ROOT" "$DEPLOYER" --remove --tamper_password - || status=$?
  echo "StageRunner --remove with the right password exited with status $status"
  grep 'Kept the settings' "$(place /var/log/install.log)" | tail -n 1 | sed 's/^.*: Kept/  Kept/'
fi
echo "Left of the product below the sandbox root (files and links, logs aside):"
find "$QUARIX_ROOT" \( -type f -o -type l \) -not -path "$(place /var/log)/*" -not -path "$(place /var/run)/*" \
  -printf '    %M %u:%g %P\n' | sort -k3
