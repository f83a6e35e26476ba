#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ipc/Acceptor.h"
#include "platform/ipc/Authentication.h"
#include "platform/ipc/Exception.h"
#include "platform/ipc/FrameChannel.h"
#include "platform/ipc/RegisteredName.h"
#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"

namespace platform::ipc {

// What a handler knows about the call it serves.
struct CallContext {
  std::string selector;
  bool oneWay = false;
  PeerCredentials peer;          // from SO_PEERCRED
  std::uint64_t connection = 0;  // the server's number for the client connection
};

// The server's root object: the protocol's selectors and their handlers.
// Anything else is refused with an exception reply. A handler answers its
// result (null for none) or throws ipc::Exception, which the caller receives
// with its name and reason (a one-way call's caller too, passed over by its
// next call); other exceptions arrive as NSGenericException.
// Filled before it is served; the server's thread then only reads it and
// calls the handlers.
//
// A handler may instead answer its result already encoded (the payload of a
// reply, see Payload.h): a server that answers the same large result often
// encodes it once and shares the bytes between replies.
class SelectorTable {
 public:
  using Handler = std::function<Value(const std::vector<Value>& arguments, const CallContext& context)>;
  using EncodedResult = std::shared_ptr<const std::vector<std::uint8_t>>;
  using EncodedHandler =
      std::function<EncodedResult(const std::vector<Value>& arguments, const CallContext& context)>;
  // Either replaces what the selector had.
  SelectorTable& add(const std::string& selector, Handler handler);
  SelectorTable& addEncoded(const std::string& selector, EncodedHandler handler);
  // The selector's handler of that form, or nullptr.
  const Handler* find(const std::string& selector) const;
  const EncodedHandler* findEncoded(const std::string& selector) const;
  bool contains(const std::string& selector) const { return handlers_.contains(selector); }
  std::vector<std::string> selectors() const;

 private:
  struct Entry {
    Handler plain;
    EncodedHandler encoded;
  };
  std::map<std::string, Entry> handlers_;
};

struct ServerOptions {
  // Writing one reply, once it is first in its client's queue, may take this
  // long; a client that does not read its replies is dropped then.
  std::chrono::duration<double> replyTimeout{10.0};
  // A client must authenticate (send its handshake) this soon after connecting.
  std::chrono::duration<double> handshakeTimeout{10.0};
  // A frame a client has begun must be complete within this; a client of an
  // ordinary user (not root) that has nothing begun nor waiting is closed
  // after it too. Such clients are also held to their user's accounts
  // (UserAccounts.h): a share of the descriptors and of bytes of frames begun.
  std::chrono::duration<double> frameTimeout{10.0};
  // Replies waiting for one client that does not read them: past this it is dropped.
  std::size_t maxQueuedBytes = kMaxFrameSize;
  // What the clients that have not authenticated yet may have buffered,
  // together; the client that would pass it is dropped.
  std::size_t unauthenticatedBytes = 4 * 1024 * 1024;
  Authentication authentication;
};

// The largest frame a client may send before it has authenticated.
constexpr std::size_t kMaxHandshakeFrameSize = 64 * 1024;

// Vends a root object under a registered name. Connections are accepted and
// every call is served on the server's run loop, in the order it arrived;
// replies wait in a bounded queue per client, written when its socket is
// writable, so a slow or hostile client costs only itself. Running out of
// descriptors pauses accepting (see Acceptor); no exception of a handler or
// of the transport leaves the loop's callbacks.
//
// Threads: create, use and destroy the server on the thread that runs its
// loop (it has no lock of its own).
class Server {
 public:
  Server(RunLoop& loop, SelectorTable root, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Claims the name and starts accepting; false (with the reason) when the
  // name is invalid or a live server holds it.
  bool registerName(const std::string& name, NameClaim::Failure* failure = nullptr,
                    NameScope scope = NameScope::System);
  // Gives the name up and drops every client.
  void invalidate();
  std::size_t connectionCount() const { return clients_.size(); }
  const std::optional<NameClaim>& claim() const { return claim_; }

 private:
  struct Client;
  bool acceptClient(UniqueFd fd);
  void handleFrame(const std::shared_ptr<Client>& client, Frame frame);
  void serve(Client& client, Frame frame);
  void authenticate(Client& client, const Frame& frame);
  void dropClient(std::uint64_t id);
  void sendException(Client& client, std::uint64_t sequence, const std::string& name,
                     const std::string& reason);
  void sendFrame(Client& client, Frame frame);

  RunLoop& loop_;
  SelectorTable root_;
  ServerOptions options_;
  std::optional<NameClaim> claim_;
  std::unique_ptr<Acceptor> acceptor_;
  std::shared_ptr<ByteBudget> unauthenticated_;
  std::map<std::uint64_t, std::shared_ptr<Client>> clients_;
  std::uint64_t nextClient_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::ipc
