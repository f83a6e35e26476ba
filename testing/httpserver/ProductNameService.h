#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/httpserver/HttpServerProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace httpserver {

// The product-name service the hardware inventory asks for a model's name,
// set up in a test's system root: the plain HTTP stand-in, answering
// "/sp/product" with `reply` (status 200; none given: the stand-in's empty
// 200), and the install setting "telemetry"/"ProductNameServiceHost" naming
// "127.0.0.1:<port>".
class ProductNameService {
 public:
  ProductNameService(const testkit::SandboxRoot& root, const std::string& reply,
                     std::vector<std::string> arguments = {});

  HttpServerProcess& server() { return *server_; }
  // A reply naming a model, in the service's form.
  static std::string replyNaming(const std::string& model);

 private:
  std::unique_ptr<HttpServerProcess> server_;
};

}  // namespace httpserver
