#include "testing/cleand/CleanDaemonProcess.h"

namespace cleand {

CleanDaemonProcess::CleanDaemonProcess() : StandInProcess(QUARIX_CLEAND_PATH, {}) {}

bool CleanDaemonProcess::tell(const std::string& command) {
  send(command);
  return waitForPrefix("ok") == "ok";
}

std::optional<std::string> CleanDaemonProcess::waitForPrefix(const std::string& prefix) {
  while (auto line = nextLine()) {
    seen_.push_back(*line);
    if (line->rfind(prefix, 0) == 0) return line;
    // A refused command is answered with an error line and no "ok", so tell has to stop here and
    // return false.
    if (line->rfind("error ", 0) == 0 && prefix == "ok") return line;
  }
  return std::nullopt;
}

std::optional<std::string> CleanDaemonProcess::waitForRequest(std::uint64_t number) {
  // The trailing space keeps request 1 from matching "request 12 ...".
  const std::string prefix = "request " + std::to_string(number) + " ";
  for (const std::string& line : seen_)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  auto line = waitForPrefix(prefix);
  if (!line) return std::nullopt;
  return line->substr(prefix.size());
}

bool CleanDaemonProcess::drain(std::chrono::milliseconds timeout) {
  auto line = nextLine(timeout);
  if (!line) return false;
  seen_.push_back(*line);
  return true;
}

std::vector<std::string> CleanDaemonProcess::requests() const {
  std::vector<std::string> found;
  for (const std::string& line : seen_)
    if (line.rfind("request ", 0) == 0) found.push_back(line.substr(8));
  return found;
}

}  // namespace cleand
