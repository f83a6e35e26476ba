#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/codec/UniqueFd.h"
#include "platform/ipc/RegisteredName.h"
#include "platform/runloop/RunLoop.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/Endpoint.h"

namespace platform::xpc {

class Listener;

// Decides on every new connection of a listener. To accept it, set it up
// (exported interface and object), resume it and answer true; a refused
// connection is invalidated.
class ListenerDelegate {
 public:
  virtual ~ListenerDelegate() = default;
  virtual bool shouldAcceptNewConnection(Listener& listener,
                                         const std::shared_ptr<Connection>& connection) = 0;
};

// Accepts connections: either an anonymous listener, reached through its
// endpoint, or the listener of a named service. The delegate is asked on the
// listener's own serial queue, one connection at a time; it is held weakly.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // A new anonymous listener; nothing when its socket cannot be made.
  static std::shared_ptr<Listener> anonymousListener();
  // The listener of a named service; nothing when another live process serves the name.
  static std::shared_ptr<Listener> createWithMachServiceName(const std::string& name);

  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void setDelegate(std::weak_ptr<ListenerDelegate> delegate);
  // The address of an anonymous listener (empty for a named one).
  const Endpoint& endpoint() const { return endpoint_; }
  const std::string& serviceName() const { return name_; }

  void resume();
  // Stops accepting (any thread) and removes the socket; accepted connections
  // stay as they are.
  void invalidate();
  bool isInvalidated() const;

 private:
  Listener(UniqueFd socket, Endpoint endpoint, std::optional<ipc::NameClaim> claim, std::string name);
  void acceptPending();
  void decide(std::shared_ptr<Connection> connection);

  const std::string name_;
  const Endpoint endpoint_;
  std::shared_ptr<detail::DeliveryQueue> queue_;
  mutable std::mutex mutex_;
  UniqueFd socket_;
  std::optional<ipc::NameClaim> claim_;
  std::weak_ptr<ListenerDelegate> delegate_;
  Watch watch_;
  bool resumed_ = false;
  bool invalidated_ = false;
};

}  // namespace platform::xpc
