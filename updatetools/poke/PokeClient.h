#pragma once

#include <string_view>

#include "platform/codec/UniqueFd.h"
#include "platform/runloop/RunLoop.h"
#include "updated/protocol/FRSocketMessage.h"
#include "updatetools/poke/PokeSettings.h"
#include "updatetools/poke/StatusPrinter.h"

namespace poke {

// The tool after its banner: asks the daemon for an update and follows it on
// the run loop until it ends. One status connection at a time; the pauses
// between attempts and the wait after an error are timers, so Ctrl-C (a
// signal watch of the loop) is handled at once.
//
// Threads: everything on the loop's thread.
class PokeClient {
 public:
  // Watches SIGINT from here on (a broken connection never raises SIGPIPE).
  PokeClient(platform::RunLoop& loop, PokeSettings settings);
  PokeClient(const PokeClient&) = delete;
  PokeClient& operator=(const PokeClient&) = delete;

  // Runs to the end; the exit status.
  int run();

 private:
  void connect();
  void attempt();
  void closeStatus();
  void onReadable();
  void onFirstAnswer();
  void onAnswer();
  void requestUpdate();
  void onInterrupt();
  void print(const Printed& printed);
  void finish(int status, std::string_view error = {});
  bool sendStored();

  platform::RunLoop& loop_;
  const PokeSettings settings_;
  frprotocol::FRSocketMessage message_{};  // kFRGetStatus with the stored record
  frprotocol::FRSocketMessage reply_{};
  PrinterMemory memory_;
  platform::UniqueFd status_;
  platform::Watch statusWatch_;
  platform::Watch interrupt_;
  platform::Timer pause_;
  platform::Timer answerDue_;      // a connection's first answer
  platform::Timer secondaryWait_;  // after an error the daemon may follow with a secondary server
  int attempts_ = 0;
  bool followed_ = false;    // the first answer of the first connection was handled
  bool done_ = false;
  int exitStatus_ = kExitSuccess;
};

// Writes all of the text to a descriptor (standard output or error).
void writeText(int fd, std::string_view text);

}  // namespace poke
