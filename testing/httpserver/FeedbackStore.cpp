#include "testing/httpserver/FeedbackStore.h"

#include <stdexcept>

#include "platform/certstore/CertificateStore.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "testing/certfixtures/CertFixtures.h"

namespace httpserver {

FeedbackStore::FeedbackStore(const testkit::SandboxRoot& root) : FeedbackStore(root, Options{}) {}

FeedbackStore::FeedbackStore(const testkit::SandboxRoot& root, Options options) {
  const certfixtures::ServerPki& pki = certfixtures::sharedServerPki();
  if (options.chainPem.empty())
    options.chainPem = certfixtures::concatenatePem({&pki.server, &pki.intermediate});
  if (options.keyPem.empty()) options.keyPem = pki.server.privateKeyPem();
  // The key and chain files live in files_, which is declared before server_ and so is removed
  // only after the process object is gone.
  std::vector<std::string> arguments =
      HttpServerProcess::tlsOptions(files_.path(), options.chainPem, options.keyPem);
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  server_ = std::make_unique<HttpServerProcess>(arguments);
  if (server_->port() == 0) throw std::runtime_error("the feedback store stand-in did not start");
  // The port is known only once the server runs, so the settings can't be written earlier.
  baseUrl_ = std::string("https://") + certfixtures::kServerHost + ":" + std::to_string(server_->port()) +
             "/feedback/";

  root.makeDir("/Library/Quarix Anti-Virus/Settings");
  if (!platform::plist::write(platform::installSettingsPath("feedback"),
                              platform::Value(platform::Dictionary{{"BaseURL", baseUrl_}}),
                              platform::plist::Format::Xml))
    throw std::runtime_error("cannot write the feedback settings");
  if (options.installAnchor) {
    auto store = platform::certstore::FolderCertificateStore::forLabel("Server_Cert_Label");
    std::string error;
    // Only the root is added; the server presents the certificates below it.
    if (!store->add(pki.root.certificate(), &error)) throw std::runtime_error("anchor store: " + error);
  }
}

}  // namespace httpserver
