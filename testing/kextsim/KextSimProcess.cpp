#include "testing/kextsim/KextSimProcess.h"

namespace kextsim {

KextSimProcess::KextSimProcess(std::vector<std::string> arguments)
    : StandInProcess(QUARIX_KEXTSIM_PATH, std::move(arguments)) {}

std::optional<std::string> KextSimProcess::waitForPrefix(const std::string& prefix) {
  while (auto line = nextLine()) {
    seen_.push_back(*line);
    if (line->rfind(prefix, 0) == 0) return line;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> KextSimProcess::submit(const std::string& command) {
  send(command);
  auto line = waitForPrefix("queued ");
  if (!line) return std::nullopt;
  // "queued " is 7 characters, so "queued 12" gives 12.
  return std::stoull(line->substr(7));
}

std::vector<std::string> KextSimProcess::finish() {
  send("quit");
  std::vector<std::string> rest;
  while (auto line = nextLine()) {
    seen_.push_back(*line);
    rest.push_back(*line);
    // Without a "bye" the loop ends when the output does.
    if (*line == "bye") break;
  }
  return rest;
}

}  // namespace kextsim
