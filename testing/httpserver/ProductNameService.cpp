#include "testing/httpserver/ProductNameService.h"

#include <stdexcept>

#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"

namespace httpserver {

ProductNameService::ProductNameService(const testkit::SandboxRoot& root, const std::string& reply,
                                       std::vector<std::string> arguments) {
  // Placed ahead of the caller's arguments, which keep their own order after it.
  if (!reply.empty()) arguments.insert(arguments.begin(), {"--route", "/sp/product", "200", reply});
  server_ = std::make_unique<HttpServerProcess>(arguments);
  if (server_->port() == 0) throw std::runtime_error("the product-name service stand-in did not start");
  root.makeDir("/Library/Quarix Anti-Virus/Settings");
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  if (!platform::plist::write(platform::installSettingsPath("telemetry"),
                              platform::Value(platform::Dictionary{{"ProductNameServiceHost", host}}),
                              platform::plist::Format::Xml))
    throw std::runtime_error("cannot write the telemetry settings");
}

// The model is inserted as it stands, without XML escaping, so pass text that is valid inside an
// element.
std::string ProductNameService::replyNaming(const std::string& model) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><root><name>CPU Name</name><configCode>" + model +
         "</configCode><locale>en_US</locale></root>";
}

}  // namespace httpserver
