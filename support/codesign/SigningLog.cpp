#include "support/codesign/SigningLog.h"

#include "foundation/diaglog/Diagnostics.h"

namespace support {

namespace {
class DiagnosticsSigningLog : public SigningLog {
 public:
  void diagnostics(std::string_view text) override { QuarixDiagnostics("signing", text); }
};
}  // namespace

std::shared_ptr<SigningLog> SigningLog::standard() {
  static const std::shared_ptr<SigningLog> log = std::make_shared<DiagnosticsSigningLog>();
  return log;
}

}  // namespace support
