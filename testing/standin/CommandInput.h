#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/runloop/RunLoop.h"

namespace testkit {

// A stand-in's commands: the lines of its standard input, read on a thread
// of its own (whatever standard input is: a pipe, /dev/null, a file) and
// handed to a run loop. The end of input, or a failed read, calls `onEnd`
// there once, so a stand-in whose input ends ends as it does on "quit".
//
// Threads: create and destroy on the loop's thread; the callbacks run there,
// never after destruction.
class CommandInput {
 public:
  CommandInput(platform::RunLoop& loop, std::function<void(const std::string&)> onLine,
               std::function<void()> onEnd);
  ~CommandInput();
  CommandInput(const CommandInput&) = delete;
  CommandInput& operator=(const CommandInput&) = delete;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace testkit
