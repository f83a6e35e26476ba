#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/standin/StandInProcess.h"

namespace kextsim {

// The kernel extension's stand-in as a child process of a test, in the
// test's system root.
class KextSimProcess : public testkit::StandInProcess {
 public:
  explicit KextSimProcess(std::vector<std::string> arguments = {});

  // Reads lines until one begins with `prefix` and answers it (nothing when
  // output ends first). Every line read is kept in `seen()`.
  std::optional<std::string> waitForPrefix(const std::string& prefix);
  // Reads until `line` comes.
  bool waitForLine(const std::string& line) { return waitForPrefix(line) == line; }
  // Sends a request command ("request <fields>" or "raw <hex>") and answers
  // the id the stand-in gave it.
  std::optional<std::uint64_t> submit(const std::string& command);
  // Ends the stand-in and answers what it printed from now to its end.
  std::vector<std::string> finish();
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  std::vector<std::string> seen_;
};

}  // namespace kextsim
