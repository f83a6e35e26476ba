#pragma once

// Tests of on-access pieces read back the diagnostics lines they wrote: the
// test process keeps the log itself, in the sandbox root.

#include <string>
#include <vector>

#include "testing/testkit/SandboxRoot.h"

namespace oasfixture {

struct LogLine {
  std::string tag;
  std::string message;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// Makes the log's folders in `root` and waits until this process serves the
// log; ends the log (`quarix_diagnostics_final`) when it goes. Make it after
// the root and before any thread logs.
class DiagnosticsCapture {
 public:
  explicit DiagnosticsCapture(const testkit::SandboxRoot& root);
  ~DiagnosticsCapture();
  DiagnosticsCapture(const DiagnosticsCapture&) = delete;
  DiagnosticsCapture& operator=(const DiagnosticsCapture&) = delete;

  // Every line written so far (after draining every thread's buffer).
  std::vector<LogLine> lines();
  // The messages of lines with exactly this tag, in order, written since the
  // last `forget`.
  std::vector<std::string> messages(const std::string& tag);
  // Every message of every tag since the last `forget`, one text.
  std::string text();
  // Later calls only see lines written after this one.
  void forget();

 private:
  const testkit::SandboxRoot& root_;
  std::size_t skipped_ = 0;
};

}  // namespace oasfixture
