#pragma once

#include <stdexcept>
#include <string>

namespace platform::ipc {

// A call that did not go through: the transport failed, the peer was refused,
// or the server raised (the exception reply carries its name and reason).
class Exception : public std::runtime_error {
 public:
  Exception(std::string name, std::string reason, bool nothingSent = false)
      : std::runtime_error(name + ": " + reason),
        name_(std::move(name)),
        reason_(std::move(reason)),
        nothingSent_(nothingSent) {}
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  // The connection was found dead before any byte of the call reached the
  // server: the call was not made, and making it again on a new connection
  // is what checking the connection first would have done.
  bool nothingSent() const { return nothingSent_; }

 private:
  std::string name_;
  std::string reason_;
  bool nothingSent_ = false;
};

// Names of the transport's own exceptions (the platform's names, which
// callers and log lines show).
inline constexpr const char* kPortTimeoutException = "NSPortTimeoutException";
inline constexpr const char* kInvalidSendPortException = "NSInvalidSendPortException";
inline constexpr const char* kInvalidReceivePortException = "NSInvalidReceivePortException";
inline constexpr const char* kFailedAuthenticationException = "NSFailedAuthenticationException";
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kGenericException = "NSGenericException";

// Posted on the local notification centre, with the dying connection as
// sender, when a connection is found dead (peer gone, stream broken).
inline constexpr const char* kConnectionDidDieNotification = "NSConnectionDidDieNotification";

}  // namespace platform::ipc
