#pragma once

#include <openssl/x509.h>

#include <vector>

#include "platform/codec/OpenSsl.h"

namespace platform::trust {

// The certificates a server presented in its handshake, leaf first: what the
// platform's server-trust object carries into an authentication challenge.
class ServerTrust {
 public:
  explicit ServerTrust(std::vector<platform::X509Ptr> certificates)
      : certificates_(std::move(certificates)) {}

  const std::vector<platform::X509Ptr>& certificates() const { return certificates_; }
  X509* leaf() const { return certificates_.empty() ? nullptr : certificates_.front().get(); }

 private:
  std::vector<platform::X509Ptr> certificates_;
};

}  // namespace platform::trust
