/*
 * Answers questions about processes and the machine by reading and parsing text and links under
 * /proc. The per-process calls refuse pids below 1, build the path from the pid and return nothing
 * when the read fails or an expected field is missing. No state is kept between calls, so two
 * calls for one pid may describe different processes if the pid was reused in between.
 */
#include "platform/system/ProcessInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// A whole /proc file, read with plain system calls: these are read for every
// held file operation, where a stream's set-up costs more than the read.
std::optional<std::string> readProcText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  // A failed read ends the loop like the end of the file does; the sign of n tells them apart, and
  // text gathered before a failure is dropped rather than parsed as complete.
  if (n < 0) return std::nullopt;
  return text;
}

// "real effective saved filesystem" of a Uid:/Gid: line.
template <typename Id>
bool readRealAndEffective(const std::string& text, Id& real, Id& effective) {
  // For "\t1000\t0\t0\t0" strtoul skips the tabs, giving real 1000 and effective 0. An end pointer
  // that has not moved means no digits were found, and the outputs stay untouched until both
  // numbers are read.
  const char* at = text.c_str();
  char* end = nullptr;
  const unsigned long r = std::strtoul(at, &end, 10);
  if (end == at) return false;
  at = end;
  const unsigned long e = std::strtoul(at, &end, 10);
  if (end == at) return false;
  real = static_cast<Id>(r);
  effective = static_cast<Id>(e);
  return true;
}

}  // namespace

std::optional<std::string> processExecutablePath(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink neither terminates its result nor reports truncation, so a result that fills the
  // buffer counts as cut off and is refused.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

std::optional<ProcessRecord> processRecord(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto text = readProcText("/proc/" + std::to_string(pid) + "/status");
  if (!text) return std::nullopt;
  ProcessRecord record;
  record.pid = pid;
  bool haveName = false, haveParent = false, haveUid = false, haveGid = false;
  for (std::size_t start = 0; start < text->size();) {
    auto end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(start, end - start);
    // For a last line without a newline this steps past the end of the text, which ends the loop.
    start = end + 1;
    auto value = [&](size_t keyLength) { return line.substr(keyLength); };
    if (line.rfind("Name:\t", 0) == 0) {
      // The name is escaped by the kernel only for "\n" and "\\"; undo that.
      std::string raw = value(6), name;
      for (size_t i = 0; i < raw.size(); ++i) {
        // A backslash followed by n becomes a newline and a doubled one a single backslash; a lone
        // backslash at the end is kept.
        if (raw[i] == '\\' && i + 1 < raw.size()) {
          ++i;
          name.push_back(raw[i] == 'n' ? '\n' : raw[i]);
        } else {
          name.push_back(raw[i]);
        }
      }
      record.name = name;
      haveName = true;
    } else if (line.rfind("PPid:", 0) == 0) {
      record.parentPid = static_cast<pid_t>(std::strtol(value(5).c_str(), nullptr, 10));
      haveParent = true;
    } else if (line.rfind("Uid:", 0) == 0) {
      haveUid = readRealAndEffective(value(4), record.realUid, record.effectiveUid);
    } else if (line.rfind("Gid:", 0) == 0) {
      haveGid = readRealAndEffective(value(4), record.realGid, record.effectiveGid);
    }
  }
  // A partial record is never returned: its missing ids would read as 0, which is root.
  if (!haveName || !haveParent || !haveUid || !haveGid) return std::nullopt;
  return record;
}

std::optional<std::uint64_t> processStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto text = readProcText("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The command name may hold blanks and parentheses: fields follow its last ')'.
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const char* at = text->c_str() + close + 1;
  // "state" is field 3; "starttime" field 22.
  for (int index = 3; *at; ++index) {
    while (*at == ' ') ++at;
    if (!*at) break;
    if (index == 22) return std::strtoull(at, nullptr, 10);
    while (*at && *at != ' ') ++at;
  }
  // Reached when the line ends before field 22.
  return std::nullopt;
}

std::optional<int64_t> bootTime() {
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("btime ", 0) == 0) {
      char* end = nullptr;
      long long value = std::strtoll(line.c_str() + 6, &end, 10);
      // No digits after the key, or a time that is not positive, counts as unknown.
      if (end == line.c_str() + 6 || value <= 0) return std::nullopt;
      return static_cast<int64_t>(value);
    }
  }
  return std::nullopt;
}

}  // namespace platform
