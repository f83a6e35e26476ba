/*
 * Supplies the alert log that passes each tag and line to QuarixDiagnostics.
 */
#include "uiserver/alerts/AlertLog.h"

#include "foundation/diaglog/Diagnostics.h"

namespace uiserver {

AlertLog diagnosticsAlertLog() {
  return [](std::string_view tag, const std::string& line) { QuarixDiagnostics(tag, line); };
}

}  // namespace uiserver
