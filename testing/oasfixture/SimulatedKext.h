#pragma once

// The kernel extension's stand-in with this process registered, for tests of
// the interception channels: channels to hand to them, held requests to
// make, and the answers the stand-in saw. Make it in a sandbox root with a
// "/dev" folder.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kext/KextPort.h"
#include "testing/kextsim/KextSimProcess.h"

namespace oasfixture {

class SimulatedKext {
 public:
  SimulatedKext();
  // Starts the stand-in and registers this process; false when either fails.
  bool registerProcess();
  std::unique_ptr<platform::kext::Channel> openChannel(int number);

  // A held open of `path` on channel `channel` ("field=value ..." as the
  // stand-in takes them), or a request of exactly these bytes; its id (0 on
  // failure).
  std::uint64_t request(const std::string& path, const std::string& fields = "", int channel = 0);
  std::uint64_t raw(const std::string& bytes, int channel = 0);
  // "allowed" or "denied", as the stand-in reports the answer to `id`
  // ("no answer" when none came).
  std::string answerTo(std::uint64_t id);
  // Ends the stand-in; the violations it reported over its whole life (a
  // second or stray answer, a request left unanswered).
  std::vector<std::string> finish();

  kextsim::KextSimProcess& process() { return sim_; }
  std::string pid() { return std::to_string(sim_.pid()); }
  // The command name the stand-in's requests carry.
  static constexpr const char* kComm = "quarix_kextsim";

 private:
  kextsim::KextSimProcess sim_;
  std::shared_ptr<platform::kext::KextPort> port_;
  std::unique_ptr<platform::kext::ControlSocket> control_;
};

}  // namespace oasfixture
