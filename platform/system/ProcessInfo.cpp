#include "platform/system/ProcessInfo.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// "real effective saved filesystem" of a Uid:/Gid: line.
template <typename Id>
bool readRealAndEffective(const std::string& text, Id& real, Id& effective) {
  std::istringstream in(text);
  unsigned long r = 0, e = 0;
  if (!(in >> r >> e)) return false;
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
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

std::optional<ProcessRecord> processRecord(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  ProcessRecord record;
  record.pid = pid;
  bool haveName = false, haveParent = false, haveUid = false, haveGid = false;
  std::string line;
  while (std::getline(status, line)) {
    auto value = [&](size_t keyLength) { return line.substr(keyLength); };
    if (line.rfind("Name:\t", 0) == 0) {
      // The name is escaped by the kernel only for "\n" and "\\"; undo that.
      std::string raw = value(6), name;
      for (size_t i = 0; i < raw.size(); ++i) {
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
  if (!haveName || !haveParent || !haveUid || !haveGid) return std::nullopt;
  return record;
}

std::optional<std::uint64_t> processStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // The command name may hold blanks and parentheses: fields follow its last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // "state" is field 3; "starttime" field 22.
  for (int index = 3; fields >> field; ++index)
    if (index == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return std::nullopt;
}

std::optional<int64_t> bootTime() {
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("btime ", 0) == 0) {
      char* end = nullptr;
      long long value = std::strtoll(line.c_str() + 6, &end, 10);
      if (end == line.c_str() + 6 || value <= 0) return std::nullopt;
      return static_cast<int64_t>(value);
    }
  }
  return std::nullopt;
}

}  // namespace platform
