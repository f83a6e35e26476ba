#pragma once

#include <functional>
#include <string>

#include "platform/codec/UniqueFd.h"
#include "platform/runloop/RunLoop.h"

namespace platform::ipc {

// Accepts the connections of a listening socket on a run loop. When the
// process (or the system) runs out of descriptors, accepting pauses for a
// moment, with one log line for the whole shortage, and resumes by itself;
// connections already made are served meanwhile and those waiting stay in
// the socket's backlog. Nothing it calls lets an exception out to the loop.
//
// Threads: construct, `start` and `stop` from any thread; `onAccept` runs on
// the loop. The listening socket must stay open while the acceptor lives.
class Acceptor {
 public:
  // `onAccept` takes each connection; it answers false when the connection
  // could not be set up for want of descriptors, which pauses accepting too.
  // `what` names the socket in the log line.
  Acceptor(RunLoop& loop, int listener, std::string what, std::function<bool(UniqueFd)> onAccept);
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // False (errno set) when the loop cannot watch the socket.
  bool start();
  void stop();

  // How long accepting pauses.
  static constexpr auto kPause = std::chrono::milliseconds(250);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform::ipc
