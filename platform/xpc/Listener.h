#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/ipc/Acceptor.h"
#include "platform/ipc/RegisteredName.h"
#include "platform/runloop/RunLoop.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/Endpoint.h"

namespace platform::xpc {

class Listener;

// Decides on every new connection of a listener. To accept it, set it up
// (exported interface and object), resume it and answer true; a refused
// connection is invalidated. Asked on the listener's queue only.
class ListenerDelegate {
 public:
  virtual ~ListenerDelegate() = default;
  virtual bool shouldAcceptNewConnection(Listener& listener,
                                         const std::shared_ptr<Connection>& connection) = 0;
};

// Accepts connections: either an anonymous listener, reached through its
// endpoint, or the listener of a named service. The delegate is asked on the
// listener's own serial queue, one connection at a time; it is held weakly.
// Running out of descriptors pauses accepting for a moment (ipc::Acceptor).
//
// Threads: every member may be called from any thread.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // A new anonymous listener; nothing when its socket cannot be made.
  static std::shared_ptr<Listener> anonymousListener();
  // The listener of a named service; nothing when another live process serves the name.
  static std::shared_ptr<Listener> createWithMachServiceName(const std::string& name);

  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void setDelegate(std::weak_ptr<ListenerDelegate> delegate) QX_EXCLUDES(mutex_);
  // The address of an anonymous listener (empty for a named one).
  const Endpoint& endpoint() const { return endpoint_; }
  const std::string& serviceName() const { return name_; }

  void resume() QX_EXCLUDES(mutex_);
  // Stops accepting (any thread) and removes the socket; accepted connections
  // stay as they are.
  void invalidate() QX_EXCLUDES(mutex_);
  bool isInvalidated() const QX_EXCLUDES(mutex_);

 private:
  Listener(UniqueFd socket, Endpoint endpoint, std::optional<ipc::NameClaim> claim, std::string name);
  bool accepted(UniqueFd fd) QX_EXCLUDES(mutex_);
  void decide(std::shared_ptr<Connection> connection) QX_EXCLUDES(mutex_);

  const std::string name_;
  const Endpoint endpoint_;
  std::shared_ptr<detail::DeliveryQueue> queue_;
  mutable Mutex mutex_;
  UniqueFd socket_ QX_GUARDED_BY(mutex_);
  std::optional<ipc::NameClaim> claim_ QX_GUARDED_BY(mutex_);
  std::weak_ptr<ListenerDelegate> delegate_ QX_GUARDED_BY(mutex_);
  std::unique_ptr<ipc::Acceptor> acceptor_ QX_GUARDED_BY(mutex_);
  bool resumed_ QX_GUARDED_BY(mutex_) = false;
  bool invalidated_ QX_GUARDED_BY(mutex_) = false;
};

}  // namespace platform::xpc
