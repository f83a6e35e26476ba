#include "testing/oasfixture/SimulatedKext.h"

#include <unistd.h>

#include <cstring>
#include <span>

#include "platform/codec/Hex.h"
#include "platform/kext/DevicePort.h"

namespace oasfixture {

SimulatedKext::SimulatedKext() : port_(platform::kext::makeDevicePort()) {}

bool SimulatedKext::registerProcess() {
  if (!sim_.waitReady()) return false;
  auto opening = port_->openControl();
  if (opening.failedAt != platform::kext::ControlStage::Open) return false;
  control_ = std::move(opening.socket);
  const std::uint8_t key[] = {1, 2, 3};
  return control_->registerKey(key) == 0 && sim_.waitForLine("registered " + std::to_string(::getpid()));
}

std::unique_ptr<platform::kext::Channel> SimulatedKext::openChannel(int number) {
  return port_->openChannel(number);
}

std::uint64_t SimulatedKext::request(const std::string& path, const std::string& fields, int channel) {
  return sim_
      .submit("request ch=" + std::to_string(channel) + " path=" + path +
              (fields.empty() ? "" : " " + fields))
      .value_or(0);
}

// The bytes travel as hex, so NULs and line feeds in them cannot break the one-line command.
std::uint64_t SimulatedKext::raw(const std::string& bytes, int channel) {
  const auto hex =
      platform::hexEncode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return sim_.submit("raw ch=" + std::to_string(channel) + " " + hex).value_or(0);
}

std::string SimulatedKext::answerTo(std::uint64_t id) {
  const std::string number = std::to_string(id);
  while (auto line = sim_.waitForPrefix("")) {
    for (const std::string verb : {"allowed", "denied"}) {
      const std::string prefix = verb + " " + number;
      // The id must end the line or be followed by a blank: for id 1, "allowed 12" does not match.
      if (line->rfind(prefix, 0) == 0 && (line->size() == prefix.size() || (*line)[prefix.size()] == ' '))
        return verb;
    }
  }
  return "no answer";
}

std::vector<std::string> SimulatedKext::finish() {
  control_.reset();
  sim_.finish();
  std::vector<std::string> violations;
  for (const auto& line : sim_.seen())
    if (line.find("violation") != std::string::npos) violations.push_back(line);
  return violations;
}

}  // namespace oasfixture
