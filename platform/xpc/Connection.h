#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Mutex.h"
#include "platform/ipc/FrameChannel.h"
#include "platform/runloop/Executor.h"
#include "platform/xpc/Endpoint.h"
#include "platform/xpc/Error.h"
#include "platform/xpc/Interface.h"
#include "platform/xpc/Message.h"

namespace platform::xpc {

class Connection;

namespace detail {
class DeliveryQueue;
struct ReplyState;
}  // namespace detail

// The answer to one incoming call, handed to the exported object. Send it
// once, from any thread; later sends are ignored. When the last copy goes
// without an answer the caller receives an error instead of waiting forever.
class Reply {
 public:
  Reply() = default;
  void send(Message message = {}) const;
  // Fails the call: the caller's error handler gets the reason.
  void fail(const std::string& reason) const;
  // False for one-way calls (nothing is sent back).
  bool expectsReply() const;

 private:
  friend class Connection;
  explicit Reply(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ReplyState> state_;
};

// One incoming call.
struct Invocation {
  std::string selector;
  Message message;
  // The connection it came over (its peer's pid, euid and egid).
  std::shared_ptr<Connection> connection;
};

// The object a connection serves to its peer: an abstract interface the
// protocol's implementations adopt.
class ExportedObject {
 public:
  virtual ~ExportedObject() = default;
  // Runs on the connection's queue, one call at a time.
  virtual void invoke(Invocation invocation, Reply reply) = 0;
};

using ErrorHandler = std::function<void(const Error&)>;
using ReplyHandler = std::function<void(Message)>;

// Sends messages of the remote interface over a connection. A proxy with an
// error handler calls it (once per failed message) when the message cannot
// be delivered or answered; a plain proxy drops such failures. Copies may
// send from any thread.
class RemoteObjectProxy {
 public:
  RemoteObjectProxy() = default;
  // The reply handler, or else the error handler, runs exactly once, on the
  // connection's queue.
  void send(const std::string& selector, Message message, ReplyHandler reply) const;
  void sendOneWay(const std::string& selector, Message message = {}) const;
  const std::shared_ptr<Connection>& connection() const { return connection_; }
  bool isValid() const { return connection_ != nullptr; }

 private:
  friend class Connection;
  RemoteObjectProxy(std::shared_ptr<Connection> connection, ErrorHandler errorHandler)
      : connection_(std::move(connection)), errorHandler_(std::move(errorHandler)) {}
  std::shared_ptr<Connection> connection_;
  ErrorHandler errorHandler_;
};

// One XPC connection: to a named service, to an anonymous listener's
// endpoint, or accepted by a listener. Set it up, then `resume`; messages
// sent before are held until then. Frames go through the process's XPC
// thread; replies, handlers and incoming calls run on the connection's own
// serial queue.
//
// When the peer goes away, every pending message fails through its error
// handler first; then a connection to a named service runs its interruption
// handler (the next message connects again), any other its invalidation
// handler. After invalidation the handlers and exported object are released.
// Outgoing messages and replies wait in a bounded queue written when the
// socket is writable, so sending never blocks; a peer that reads nothing for
// 30 s, lets its queue pass 64 MiB or leaves a frame half sent for 30 s is
// treated as gone.
//
// Threads: every member may be called from any thread; handlers are never
// called with the connection's lock held.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The option that reaches the system-wide namespace of privileged services.
  static constexpr std::uint64_t kPrivileged = 4096;

  static std::shared_ptr<Connection> createWithMachServiceName(const std::string& name,
                                                               std::uint64_t options = 0);
  static std::shared_ptr<Connection> createWithEndpoint(const Endpoint& endpoint);
  // A connection a listener accepted (internal to the XPC layer).
  static std::shared_ptr<Connection> createAccepted(UniqueFd fd, std::string name);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& serviceName() const { return name_; }

  void setExportedInterface(Interface interface);
  void setExportedObject(std::shared_ptr<ExportedObject> object);
  void setRemoteObjectInterface(Interface interface);
  std::optional<Interface> remoteObjectInterface() const;

  RemoteObjectProxy remoteObjectProxy();
  RemoteObjectProxy remoteObjectProxyWithErrorHandler(ErrorHandler handler);

  void setInterruptionHandler(std::function<void()> handler);
  void setInvalidationHandler(std::function<void()> handler);

  void resume();
  // Closes the connection (any thread): pending messages fail, the
  // invalidation handler runs once, later messages fail at once.
  void invalidate();
  bool isInvalidated() const;

  // The peer as the kernel saw it when the connection was made; 0 before.
  pid_t processIdentifier() const;
  uid_t effectiveUserIdentifier() const;
  gid_t effectiveGroupIdentifier() const;

  // The connection's serial queue.
  Executor& queue();

 private:
  enum class Kind { MachService, Endpoint, Accepted };
  enum class State { Suspended, Active, Interrupted, Invalidated };
  struct Pending {
    std::string selector;
    ReplyHandler reply;
    ErrorHandler error;
  };
  struct Outgoing {
    ipc::Frame frame;
    std::optional<Pending> pending;
  };

  Connection(Kind kind, std::string name, std::filesystem::path socketPath);

  void send(const std::string& selector, Message message, ReplyHandler reply, ErrorHandler error,
            bool oneWay);
  void failLater(ErrorHandler error, Error failure);
  // With the lock held: connects (when needed) and starts the channel.
  bool ensureChannelLocked() QX_REQUIRES(mutex_);
  void startChannelLocked() QX_REQUIRES(mutex_);
  void transmit(std::shared_ptr<ipc::FrameChannel> channel, Outgoing outgoing);
  void handleFrame(ipc::Frame frame);
  void handleInvocation(ipc::Frame frame);
  void handleLoss(const ipc::FrameChannel* channel);
  void finishInvalidation(std::vector<Pending> pending);
  Error lossError(int code) const;
  void sendReply(std::uint64_t sequence, ipc::Frame::Kind kind, std::vector<std::uint8_t> payload,
                 std::vector<UniqueFd> fds);

  friend struct detail::ReplyState;
  friend class Reply;
  friend class RemoteObjectProxy;

  const Kind kind_;
  const std::string name_;
  const std::filesystem::path socketPath_;
  std::shared_ptr<detail::DeliveryQueue> queue_;

  mutable Mutex mutex_;
  State state_ QX_GUARDED_BY(mutex_) = State::Suspended;
  UniqueFd acceptedFd_ QX_GUARDED_BY(mutex_);
  std::shared_ptr<ipc::FrameChannel> channel_ QX_GUARDED_BY(mutex_);
  std::optional<ipc::PeerCredentials> peer_ QX_GUARDED_BY(mutex_);
  std::uint64_t nextSequence_ QX_GUARDED_BY(mutex_) = 1;
  std::map<std::uint64_t, Pending> pending_ QX_GUARDED_BY(mutex_);
  std::vector<Outgoing> held_ QX_GUARDED_BY(mutex_);
  std::optional<Interface> exportedInterface_ QX_GUARDED_BY(mutex_);
  std::shared_ptr<ExportedObject> exportedObject_ QX_GUARDED_BY(mutex_);
  std::optional<Interface> remoteInterface_ QX_GUARDED_BY(mutex_);
  std::function<void()> interruptionHandler_ QX_GUARDED_BY(mutex_);
  std::function<void()> invalidationHandler_ QX_GUARDED_BY(mutex_);
  bool invalidationReported_ QX_GUARDED_BY(mutex_) = false;
};

}  // namespace platform::xpc
