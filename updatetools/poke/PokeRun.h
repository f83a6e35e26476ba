#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codec/UniqueFd.h"

// QuarixPoke as a child process of a test: its standard output and error
// collected apart, signals sent to it, its exit status.
namespace poketest {

// The install settings of the tool ("poke"): short pauses and time-outs.
void writePokeSettings(int pauseMs, int attempts, int timeoutMs);

class PokeRun {
 public:
  // Runs the tool as this process's user, or as `uid` (and its group).
  explicit PokeRun(std::optional<uid_t> uid = std::nullopt);
  ~PokeRun();
  PokeRun(const PokeRun&) = delete;
  PokeRun& operator=(const PokeRun&) = delete;

  // Until standard error holds `text` (false at the time-out or the end of the tool).
  bool waitForError(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Until standard output holds `text`.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void signal(int sig);

  struct Result {
    std::string out, err;
    std::optional<int> exitStatus;  // nothing when it did not exit by itself
  };
  // Until the tool ends (killed after the time-out).
  Result finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  std::string err() const { return err_; }
  std::string out() const { return out_; }

 private:
  // Reads what came until the deadline or until `done` holds; false at the deadline.
  template <typename Done>
  bool pump(std::chrono::steady_clock::time_point deadline, Done done);

  pid_t pid_ = -1;
  platform::UniqueFd outPipe_, errPipe_;
  std::string out_, err_;
};

// The standard output the tool starts with.
std::string expectedBanner();

}  // namespace poketest
