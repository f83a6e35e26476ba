#pragma once

#include <memory>
#include <string_view>

namespace support {

// Where the validator's diagnostics lines go (tag "signing"). The real one
// writes to the shared diagnostics log; tests record the lines.
class SigningLog {
 public:
  virtual ~SigningLog() = default;
  virtual void diagnostics(std::string_view text) = 0;
  // The same with the text formatted printf-style first.
  void diagnosticsFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The diagnostics log, shared by every validator of the process.
  static std::shared_ptr<SigningLog> standard();
};

}  // namespace support
