#pragma once

#include <string>

namespace platform::xpc {

// Why a message got no reply. Codes as the platform numbers them.
struct Error {
  static constexpr int kConnectionInterrupted = 4097;
  static constexpr int kConnectionInvalid = 4099;
  static constexpr int kReplyInvalid = 4101;

  int code = 0;
  std::string description;
};

}  // namespace platform::xpc
