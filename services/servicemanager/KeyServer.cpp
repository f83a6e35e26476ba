/*
 * Answers requests for a stored key through a named server that is created, kept and torn down on
 * the queue. The key sits under the mutex instead, because serve() replaces it on the caller's
 * thread while a request may be reading it.
 */
#include "services/servicemanager/KeyServer.h"

#include "foundation/distobj/QAVConnectionAuthenticator.h"
#include "platform/codec/Hex.h"
#include "scanserver/kextcontrol/ServiceManagerAuthProtocol.h"

namespace servicemanager {

KeyServer::KeyServer(Say say) : say_(std::move(say)) {}

KeyServer::~KeyServer() { withdraw(); }

bool KeyServer::serve(std::optional<platform::Data> key) {
  {
    platform::MutexLock lock(mutex_);
    key_ = std::move(key);
  }
  bool serving = false;
  queue_.sync([&] {
    // A repeated serve() needs no new server: the handler reads key_ at each request.
    if (server_) {
      serving = true;
      return;
    }
    platform::ipc::SelectorTable table;
    table.add(kRetrieveKeySelector, [this](const auto&, const auto&) {
      platform::MutexLock lock(mutex_);
      say_("retrieveKey " + (key_ ? platform::hexEncode(*key_) : std::string("none")));
      return key_ ? platform::Value(*key_) : platform::Value();
    });
    platform::ipc::ServerOptions options;
    options.authentication = QAVConnectionAuthenticator().authentication();
    auto server =
        std::make_unique<platform::ipc::Server>(queue_.loop(), std::move(table), std::move(options));
    // server_ is set only once the name is held, so a later serve() can try again.
    if (!server->registerName(kServiceManagerAuthName)) return;
    server_ = std::move(server);
    serving = true;
  });
  return serving;
}

void KeyServer::withdraw() {
  queue_.sync([&] {
    if (server_) server_->invalidate();
    server_.reset();
  });
}

}  // namespace servicemanager
