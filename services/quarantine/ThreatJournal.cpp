#include "services/quarantine/ThreatJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/core/SystemPath.h"
#include "platform/json/Json.h"
#include "platform/system/Users.h"

namespace quarantine {

namespace {

constexpr mode_t kJournalMode = 0640;

// The length up to the end of the last whole line.
off_t wholeLength(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return -1;
  off_t end = status.st_size;
  char byte = 0;
  while (end > 0) {
    if (::pread(fd, &byte, 1, end - 1) != 1) return -1;
    if (byte == '\n') break;
    --end;
  }
  return end;
}

}  // namespace

std::string ThreatJournal::defaultPath() {
  return platform::systemPath("/Library/Application Support/Quarix Anti-Virus/Quarantine/threats.journal");
}

ThreatJournal::ThreatJournal(std::string path) : path_(std::move(path)) {}

bool ThreatJournal::open() {
  platform::MutexLock lock(mutex_);
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  platform::UniqueFd fd(::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kJournalMode));
  if (!fd) {
    quarix_diagnostics("qm", "cannot open the threat journal %s: errno %d", path_.c_str(), errno);
    return false;
  }
  // Root's journal belongs to the admin group; a sandbox's stays its user's.
  if (::geteuid() == 0) (void)::fchown(fd.get(), 0, platform::adminGroupId());
  ::fchmod(fd.get(), kJournalMode);
  const off_t whole = wholeLength(fd.get());
  struct stat status {};
  if (whole < 0 || ::fstat(fd.get(), &status) != 0) return false;
  if (whole < status.st_size) {
    quarix_diagnostics("qm", "threat journal: a record cut short at its end is dropped");
    if (::ftruncate(fd.get(), whole) != 0 || ::fsync(fd.get()) != 0) return false;
  }
  fd_ = std::move(fd);
  return true;
}

bool ThreatJournal::append(platform::Dictionary record) {
  record.set(kJournalTimeKey, platform::Value(platform::json::isoDateText(platform::Date::now())));
  std::string line = platform::json::toJsonText(platform::Value(std::move(record)));
  line += '\n';
  platform::MutexLock lock(mutex_);
  if (!fd_) return false;
  // One write: a record is in the file whole or, after a kill, cut off at the next open.
  const ssize_t put = ::write(fd_.get(), line.data(), line.size());
  if (put != static_cast<ssize_t>(line.size())) {
    if (put > 0) {
      const off_t whole = wholeLength(fd_.get());
      if (whole >= 0) (void)::ftruncate(fd_.get(), whole);
    }
    return false;
  }
  return ::fdatasync(fd_.get()) == 0;
}

std::vector<platform::Dictionary> ThreatJournal::read(const std::string& path) {
  std::vector<platform::Dictionary> records;
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  for (std::size_t end = content.find('\n'); end != std::string::npos; end = content.find('\n', start)) {
    const auto value = platform::json::fromJsonText(std::string_view(content).substr(start, end - start));
    if (value && value->isDictionary()) records.push_back(value->dictionaryValue());
    start = end + 1;
  }
  return records;
}

}  // namespace quarantine
