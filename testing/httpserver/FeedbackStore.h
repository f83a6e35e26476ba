#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/httpserver/HttpServerProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace httpserver {

// The feedback store the product uploads to, set up in a test's system root:
// the HTTP stand-in over TLS for certfixtures::kServerHost presenting
// sharedServerPki()'s server and intermediate (or the chain given), the
// install setting "feedback"/"BaseURL" naming "https://<host>:<port>/feedback/",
// and the PKI's root in the "Server_Cert_Label" anchor store.
class FeedbackStore {
 public:
  struct Options {
    std::string chainPem;  // empty: the shared server and its intermediate
    std::string keyPem;    // empty: the shared server's key
    bool installAnchor = true;
    std::vector<std::string> arguments;  // more options for the stand-in (routes, stalls)
  };

  explicit FeedbackStore(const testkit::SandboxRoot& root);
  FeedbackStore(const testkit::SandboxRoot& root, Options options);

  HttpServerProcess& server() { return *server_; }
  const std::string& baseUrl() const { return baseUrl_; }

 private:
  testkit::TempDir files_{"quarix-feedback-store"};
  std::unique_ptr<HttpServerProcess> server_;
  std::string baseUrl_;
};

}  // namespace httpserver
