/*
 * Reads back what a test logged, from the files the loggers write. The system-log side points an
 * environment variable at a file in its own temporary folder, and its readers build on one
 * another, parsing that file afresh on each call. The diagnostics side flushes the log, unpacks
 * the whole gzip file, keeps one program's lines and then narrows them by tag. Forgetting removes
 * nothing from the file: it stores a count of lines that later reads skip.
 */
#include "testing/logcapture/LogCapture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/diaglog/GzipTestReader.h"
#include "foundation/diaglog/LineFormat.h"
#include "foundation/logger/Logger.h"
#include "platform/core/SystemPath.h"

namespace logcapture {

SystemLog::SystemLog()
    : dir_("quarix-syslog"), env_("QUARIX_SYSLOG_FILE", (dir_.path() / "system.log").c_str()) {}

// The thread's logger client chose its file when it opened: closed, the next
// case's first line opens one that writes to that case's file.
SystemLog::~SystemLog() { quarixlogger_close(); }

std::vector<platform::asl::SyslogLine> SystemLog::lines() const {
  std::vector<platform::asl::SyslogLine> out;
  std::ifstream in(dir_.path() / "system.log");
  for (std::string line; std::getline(in, line);)
    if (auto parsed = platform::asl::parseSyslogLine(line)) out.push_back(std::move(*parsed));
  return out;
}

std::vector<std::string> SystemLog::messages() const {
  std::vector<std::string> out;
  for (const auto& line : lines()) out.push_back(line.message);
  return out;
}

std::vector<std::string> SystemLog::texts() const {
  std::vector<std::string> out;
  for (std::string message : messages()) {
    // Only a bracket at the very start counts: "[a.cpp:12] hi" has "] " at index 9, so 11
    // characters go and "hi" stays.
    if (message.rfind("[", 0) == 0)
      if (const size_t end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
    out.push_back(std::move(message));
  }
  return out;
}

size_t SystemLog::count(std::string_view text) const {
  size_t n = 0;
  for (const std::string& message : messages())
    if (holds(message, text)) ++n;
  return n;
}

DiagnosticsLog::DiagnosticsLog(const testkit::SandboxRoot& root) {
  root.makeDir("/Library/Logs");
  root.makeDir("/var/run");
  root.makeDir("/tmp");
  file_ = platform::systemPath("/Library/Logs/QuarixDiagnostics.gz");
  // The first line makes this process the log server, before any other
  // process of the test can become it.
  quarix_diagnostics("test", "log opened");
  quarix_diagnostics_sync();
}

DiagnosticsLog::~DiagnosticsLog() { quarix_diagnostics_final(); }

std::vector<std::string> DiagnosticsLog::all() const {
  auto lines = everything();
  // Clamped, since erasing past the end is undefined if fewer lines come back than were forgotten.
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(forgotten_, lines.size())));
  return lines;
}

void DiagnosticsLog::forget() { forgotten_ = everything().size(); }

std::vector<std::string> DiagnosticsLog::everything(std::string_view program) const {
  quarix_diagnostics_sync();
  const std::string text = diaglogtest::readGzip(file_).text;
  // The bracket is left open because either a space and a tag or the closing bracket may follow
  // the name.
  const std::string opening = " [" + std::string(program.empty() ? diaglog::programName() : program);
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // "YYYY-MM-DD hh:mm:ss.mmm [program tag] message"
    if (line.size() <= 23 + opening.size() || line.compare(23, opening.size(), opening) != 0) continue;
    // The whole name: "[Quarix" is not "[QuarixInspectd".
    if (line[23 + opening.size()] != ' ' && line[23 + opening.size()] != ']') continue;
    const size_t close = line.find("] ", 23);
    if (close == std::string::npos) continue;
    // Index just after the name. With "[Quarix net] up" after the time it is 31 and the bracket
    // closes at 35, giving "net: up"; with "[Quarix] up" both are 31, so the tag is empty and a
    // length that would wrap below zero is not computed.
    const size_t tagStart = 23 + opening.size();
    const std::string tag =
        close > tagStart ? line.substr(tagStart + 1, close - tagStart - 1) : std::string();
    out.push_back(tag + ": " + line.substr(close + 2));
  }
  return out;
}

namespace {

std::vector<std::string> ofTag(const std::vector<std::string>& lines, std::string_view tag) {
  std::vector<std::string> out;
  const std::string prefix = std::string(tag) + ": ";
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

}  // namespace

std::vector<std::string> DiagnosticsLog::messages(std::string_view tag) const { return ofTag(all(), tag); }

// Bypasses all(), because forgotten_ counts this program's lines and would cut the wrong ones
// here.
std::vector<std::string> DiagnosticsLog::messagesOf(std::string_view program, std::string_view tag) const {
  return ofTag(everything(program), tag);
}

}  // namespace logcapture
