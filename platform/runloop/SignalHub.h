#pragma once

#include <functional>
#include <memory>

namespace platform::runloopdetail {

// Signals are process-wide, so their catching is too: one handler per
// watched signal writes the signal's number into a pipe (the only thing it
// does), and every run loop that watches a signal also watches the pipe's
// read end. Whichever loop reads a number hands it to every watch of that
// signal through the watch's own `deliver`, which posts to its loop.
// The handler replaces the signal's action while the signal has watches and
// puts the earlier action back after the last one. Any thread.
class SignalHub {
 public:
  using Deliver = std::function<void(int signo)>;
  struct Registration;

  static SignalHub& shared();

  // The pipe every signal goes through, made on first use and kept for the
  // life of the process (a handler may run at any moment, even at exit).
  int pipeReadEnd();

  // Starts catching `signo`; `deliver` is called (on a loop thread that read
  // the pipe) each time it arrives, until the registration is removed.
  // Throws std::system_error when the pipe or the handler cannot be set up.
  std::shared_ptr<Registration> add(int signo, Deliver deliver);
  void remove(const std::shared_ptr<Registration>& registration);

  // Reads what the pipe holds and delivers every signal in it. Returns at
  // once when another loop emptied the pipe first.
  void dispatchPending();

 private:
  SignalHub() = default;
  struct Impl;
  Impl& impl();
};

}  // namespace platform::runloopdetail
