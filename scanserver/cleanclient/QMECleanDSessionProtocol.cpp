#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"

platform::xpc::Interface cleanDSessionInterface() {
  return platform::xpc::Interface::withProtocol(
      "QMECleanDSessionProtocol", {kCleanDCleanSelector, kCleanDMoveSelector, kCleanDDeleteFileSelector});
}
