# Sourced by the run scripts after BUILD is set: the sandbox root and the
# places below it.
#   QUARIX_ROOT  the sandbox root; default: the work tree's ./sandbox, as ./run.sh uses
#   place PATH   where the system path PATH lies below the root (the build's
#                quarix-system-path applies the product's layout table)
QUARIX_ROOT=${QUARIX_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/sandbox}
mkdir -p "$QUARIX_ROOT"
QUARIX_ROOT=$(cd "$QUARIX_ROOT" && pwd)
export QUARIX_ROOT

SYSTEM_PATH_TOOL="$BUILD/platform/core/quarix-system-path"
[ -x "$SYSTEM_PATH_TOOL" ] || { echo "missing $SYSTEM_PATH_TOOL (build $BUILD)" >&2; exit 1; }
place() { "$SYSTEM_PATH_TOOL" "$1"; }

# The build's development root where an installation holds the maker's root
# certificate, so the daemons trust what the build signed.
"$BUILD/platform/codesign/quarix-codesign" lay-down-root --chain-dir "$BUILD/signing/dev-chain"
