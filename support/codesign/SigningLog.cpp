/*
 * Formats printf-style messages into one string and passes it to the log's single output method,
 * with a process-wide log that writes under the "signing" tag.
 */
#include "support/codesign/SigningLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "foundation/diaglog/Diagnostics.h"

namespace support {

namespace {
class DiagnosticsSigningLog : public SigningLog {
 public:
  void diagnostics(std::string_view text) override { QuarixDiagnostics("signing", text); }
};
}  // namespace

void SigningLog::diagnosticsFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring uses up a va_list, so it runs on a copy and args stays fresh for the second pass.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // One extra byte for the terminator, cut off again below; a negative length, meaning a
  // formatting error, gives an empty text.
  std::string text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  diagnostics(text);
}

std::shared_ptr<SigningLog> SigningLog::standard() {
  static const std::shared_ptr<SigningLog> log = std::make_shared<DiagnosticsSigningLog>();
  return log;
}

}  // namespace support
