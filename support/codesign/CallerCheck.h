#pragma once

#include <sys/types.h>

#include <memory>

#include "support/codesign/QMESigningValidator.h"

namespace support {

// Decides whether a connecting process may use a service: the hook a server
// (the service-manager broker and its stand-in) calls with the peer's pid
// before it serves a connection.
class CallerCheck {
 public:
  virtual ~CallerCheck() = default;
  virtual bool isTrustedCaller(pid_t pid) const = 0;
};

// Trusts processes that pass a validator (by default the shared publisher one).
class SigningCallerCheck : public CallerCheck {
 public:
  SigningCallerCheck() = default;
  explicit SigningCallerCheck(std::shared_ptr<const QMESigningValidator> validator)
      : validator_(std::move(validator)) {}
  bool isTrustedCaller(pid_t pid) const override {
    return validator_ ? validator_->validatePid(pid) : QMESigningValidator::isSignedProcessValid(pid);
  }

 private:
  std::shared_ptr<const QMESigningValidator> validator_;
};

}  // namespace support
