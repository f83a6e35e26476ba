#pragma once

// Shared pieces of the diagnostics log tests: a sandbox with the log's folders.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "foundation/diaglog/GzipTestReader.h"
#include "foundation/diaglog/LogFile.h"
#include "platform/core/SystemPath.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

namespace diaglogtest {

struct LogSandbox {
  testkit::SandboxRoot root;
  LogSandbox() {
    root.makeDir("/Library/Logs");
    root.makeDir("/var/run");
    root.makeDir("/tmp");
  }
  std::string live() const { return platform::systemPath("/Library/Logs/QuarixDiagnostics.gz"); }
  std::string rotated(uint32_t i) const { return diaglog::rotated_name(live(), i); }
  std::string viewSocket() const { return platform::systemPath("/var/run/com.quarix.diagnostics.view"); }
  std::string serverSocket() const { return platform::systemPath("/var/run/com.quarix.diagnostics"); }
};

// Waits until the condition holds (generous limit; returns as soon as it does).
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  return testkit::eventually(condition, limit);
}

inline size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace diaglogtest
