#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Mutex.h"
#include "platform/ipc/Authentication.h"
#include "platform/ipc/Exception.h"
#include "platform/ipc/FrameChannel.h"
#include "platform/ipc/RegisteredName.h"
#include "platform/value/Value.h"

namespace platform::ipc {

struct ConnectionOptions {
  // Sending a request (and the handshake) may take this long.
  std::chrono::duration<double> requestTimeout{10.0};
  // Waiting for a reply may take this long.
  std::chrono::duration<double> replyTimeout{10.0};
  Authentication authentication;
  // Where the name is registered.
  NameScope scope = NameScope::System;
};

// The client side of a connection to a registered name. Calls are
// synchronous and need no run loop; one call runs at a time (other callers
// wait). A failure raises `ipc::Exception`; a connection found dead posts
// kConnectionDidDieNotification once and stays invalid.
//
// Threads: every member may be called from any thread; `invalidate` never
// waits for a call in progress.
class Connection {
 public:
  // A connection to the server registered under `name`, or null when no
  // server listens there. Authentication happens with the first call.
  static std::shared_ptr<Connection> connect(const std::string& name, ConnectionOptions options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& name() const { return name_; }
  void setRequestTimeout(std::chrono::duration<double> timeout);
  void setReplyTimeout(std::chrono::duration<double> timeout);
  void setAuthentication(Authentication authentication);

  // Sends the call and waits for its reply: the result (null for none).
  Value call(const std::string& selector, const std::vector<Value>& arguments);
  // Sends the call without waiting for anything.
  void callOneWay(const std::string& selector, const std::vector<Value>& arguments);

  // False once invalidated or once the peer is found gone (checked now, with
  // a system call).
  bool isValid();
  // True once invalidated or found dead, without looking at the socket. A
  // call on a connection whose peer went fails with an exception whose
  // nothingSent() is true.
  bool isInvalidated() const;
  // Any thread, without waiting: a call in progress on another thread ends
  // with an exception at once.
  void invalidate();
  // Ends the connection once the server has read everything sent: after a
  // one-way call no reply has followed, the connection stops sending and
  // waits (a bounded while) for the server to close its side, which it does
  // only after serving what came first, then closes. Otherwise as
  // `invalidate`. The destructor does the same. Waits for a call in progress.
  void release();
  std::optional<PeerCredentials> peer() const { return channel_->peer(); }

 private:
  Connection(std::string name, std::shared_ptr<FrameChannel> channel, ConnectionOptions options);
  void sendLocked(Frame frame) QX_REQUIRES(mutex_);
  // Sends a call (after the handshake, first time); answers its sequence number.
  std::uint64_t sendRequestLocked(Frame::Kind kind, const std::string& selector,
                                  const std::vector<Value>& arguments) QX_REQUIRES(mutex_);
  void handshakeLocked() QX_REQUIRES(mutex_);
  void readHandshakeLocked(const Frame& frame) QX_REQUIRES(mutex_);
  [[noreturn]] void dieLocked(const std::string& reason, bool nothingSent = false) QX_REQUIRES(mutex_);
  void announceDeath() QX_EXCLUDES(mutex_);

  const std::string name_;
  const std::shared_ptr<FrameChannel> channel_;
  Mutex mutex_;  // one call at a time
  ConnectionOptions options_ QX_GUARDED_BY(mutex_);
  std::uint64_t nextSequence_ QX_GUARDED_BY(mutex_) = 1;
  bool handshakeSent_ QX_GUARDED_BY(mutex_) = false;
  bool peerAuthenticated_ QX_GUARDED_BY(mutex_) = false;
  std::atomic<bool> valid_{true};
  bool deathAnnounced_ QX_GUARDED_BY(mutex_) = false;
  // A one-way call was sent since the last reply: the server may not have read it.
  bool oneWayUnanswered_ QX_GUARDED_BY(mutex_) = false;
};

}  // namespace platform::ipc
