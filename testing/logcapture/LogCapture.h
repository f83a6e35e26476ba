#pragma once

// What a test process wrote to the system log and to the diagnostics log.
// Test support only.

#include <string>
#include <string_view>
#include <vector>

#include "platform/asl/Asl.h"
#include "testing/testkit/SandboxRoot.h"

namespace logcapture {

// The process's system-log lines go to a file for the scope. Make it before
// the thread that logs opens its log client (in the fixture).
class SystemLog {
 public:
  // Where this thread's lines go while it lives; made and ended on one
  // thread (a case's own), which then logs as before it.
  SystemLog();
  ~SystemLog();
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;
  std::vector<platform::asl::SyslogLine> lines() const;
  // The messages ("[file.cpp:12] text"), in order.
  std::vector<std::string> messages() const;
  // Messages without their source position prefix.
  std::vector<std::string> texts() const;
  size_t count(std::string_view text) const;  // messages holding the text

 private:
  testkit::TempDir dir_;
  testkit::ScopedEnv env_;
};

// The diagnostics log of a sandbox, of which this process is the log server.
// Make it right after the sandbox, before anything writes a line or another
// process of the test starts.
class DiagnosticsLog {
 public:
  explicit DiagnosticsLog(const testkit::SandboxRoot& root);
  ~DiagnosticsLog();
  DiagnosticsLog(const DiagnosticsLog&) = delete;
  DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

  // The messages of one tag, in order, once everything written is in the file.
  std::vector<std::string> messages(std::string_view tag) const;
  // Messages of every tag, as "tag: message".
  std::vector<std::string> all() const;
  // Later calls see only the lines written after this one.
  void forget();
  // The messages of one tag that another program (by its short name, as
  // "QuarixInspectd") wrote, in order; `forget` does not apply to them.
  std::vector<std::string> messagesOf(std::string_view program, std::string_view tag) const;

 private:
  // "tag: message" of the program's lines (this program's by default).
  std::vector<std::string> everything(std::string_view program = {}) const;

  std::string file_;
  std::size_t forgotten_ = 0;
};

// Whether a text holds the part.
inline bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace logcapture
