/*
 * Keeps threat records as JSON lines in a file that is appended to, cut back to whole lines and
 * rotated by size. open() has to succeed before append(): it cuts off an unfinished last line and
 * leaves the descriptor in fd_, without which append() returns false. append() writes and syncs
 * one line under mutex_, and first calls rotateLocked() when the line would take the live file
 * past its limit. read() and readAll() are static, take no lock and work from the files alone, so
 * another process can list the journal while the service runs.
 */
#include "services/quarantine/ThreatJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/core/SystemPath.h"
#include "platform/json/Json.h"
#include "platform/settings/InstallSettings.h"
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
  // Steps back one byte at a time to the last newline. In 100 bytes with that newline at offset
  // 79, end stops at 80; with no newline it reaches 0, and the whole file counts as unfinished.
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

ThreatJournal::Rotation ThreatJournal::configuredRotation() {
  Rotation rotation;
  if (auto text = platform::installSetting("quarantine", "JournalMaxBytes")) {
    const long long bytes = std::strtoll(text->c_str(), nullptr, 10);
    // Text that is not a number parses as 0 and leaves the default, as does a negative one.
    if (bytes > 0) rotation.maxBytes = static_cast<std::uint64_t>(bytes);
  }
  if (auto text = platform::installSetting("quarantine", "JournalKeptFiles")) {
    const long long count = std::strtoll(text->c_str(), nullptr, 10);
    if (count > 0 && count <= 1000) rotation.keptFiles = static_cast<unsigned>(count);
  }
  return rotation;
}

ThreatJournal::ThreatJournal(std::string path, Rotation rotation) : path_(std::move(path)), rotation_(rotation) {}

platform::UniqueFd ThreatJournal::openLive() {
  // O_RDWR because wholeLength() reads through the same descriptor; O_APPEND puts each write at
  // the current end, also after a truncation; O_NOFOLLOW refuses a symbolic link at the journal's
  // name.
  platform::UniqueFd fd(::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kJournalMode));
  if (!fd) {
    quarix_diagnostics("qm", "cannot open the threat journal %s: errno %d", path_.c_str(), errno);
    return fd;
  }
  // Root's journal belongs to the admin group; a sandbox's stays its user's.
  if (::geteuid() == 0) (void)::fchown(fd.get(), 0, platform::adminGroupId());
  ::fchmod(fd.get(), kJournalMode);
  return fd;
}

bool ThreatJournal::open() {
  platform::MutexLock lock(mutex_);
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  platform::UniqueFd fd = openLive();
  if (!fd) return false;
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
  struct stat status {};
  // A journal that cannot rotate grows on rather than lose the record.
  if (::fstat(fd_.get(), &status) == 0 && status.st_size > 0 &&
      static_cast<std::uint64_t>(status.st_size) + line.size() > rotation_.maxBytes)
    (void)rotateLocked();
  if (!fd_) return false;
  // One write: a record is in the file whole or, after a kill, cut off at the next open.
  const ssize_t put = ::write(fd_.get(), line.data(), line.size());
  if (put != static_cast<ssize_t>(line.size())) {
    if (put > 0) {
      // A short write, as on a full disk, leaves part of a line. It is cut away at once, or the
      // next record would join it on one line and read() would skip both.
      const off_t whole = wholeLength(fd_.get());
      if (whole >= 0) (void)::ftruncate(fd_.get(), whole);
    }
    return false;
  }
  return ::fdatasync(fd_.get()) == 0;
}

// The live file moves to ".1" whole (its records were each synced), the
// older ones one place on. A rename that fails stops the rotation where it
// is, no file replacing another: false, and the live file stays.
bool ThreatJournal::rotateLocked() {
  const auto rotated = [this](unsigned n) { return path_ + "." + std::to_string(n); };
  const auto failed = [this](const char* what) {
    quarix_diagnostics("qm", "cannot rotate the threat journal %s (%s): errno %d", path_.c_str(), what, errno);
    return false;
  };
  std::error_code error;
  std::filesystem::remove(rotated(rotation_.keptFiles), error);
  if (error) return failed("the oldest file stays");
  // From the highest number down, so each target is already free. With keptFiles 2, .2 has been
  // removed, .1 becomes .2, and the live file then becomes .1. ENOENT just means that fewer files
  // exist so far.
  for (unsigned n = rotation_.keptFiles; n > 1; --n)
    if (::rename(rotated(n - 1).c_str(), rotated(n).c_str()) != 0 && errno != ENOENT)
      return failed("a rotated file does not move");
  if (::rename(path_.c_str(), rotated(1).c_str()) != 0) return failed("the live file does not move");
  platform::UniqueFd fd = openLive();
  if (!fd) {
    // fd_ still points at the file that is now .1, so it is closed, and append() returns false
    // until open() succeeds again.
    fd_.reset();
    return false;
  }
  fd_ = std::move(fd);
  // Syncing the folder makes the renames and the new file's entry last through a crash.
  platform::UniqueFd folder(
      ::open(std::filesystem::path(path_).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) (void)::fsync(folder.get());
  quarix_diagnostics("qm", "threat journal rotated at %llu bytes", static_cast<unsigned long long>(rotation_.maxBytes));
  return true;
}

std::vector<platform::Dictionary> ThreatJournal::readAll(const std::string& path) {
  // Every "<name>.<number>" beside the live file, highest (oldest) first.
  const std::filesystem::path live(path);
  const std::string prefix = live.filename().string() + ".";
  std::vector<std::pair<unsigned long, std::string>> rotated;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(live.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    // Up to nine digits pass, so stoul cannot overflow. Sorting by number, not by name, puts .10
    // before .9.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 || name.size() > prefix.size() + 9 ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
      continue;
    rotated.emplace_back(std::stoul(name.substr(prefix.size())), entry.path().string());
  }
  std::sort(rotated.begin(), rotated.end(), std::greater<>());
  std::vector<platform::Dictionary> records;
  for (const auto& [number, file] : rotated)
    for (auto& record : read(file)) records.push_back(std::move(record));
  for (auto& record : read(path)) records.push_back(std::move(record));
  return records;
}

std::vector<platform::Dictionary> ThreatJournal::read(const std::string& path) {
  std::vector<platform::Dictionary> records;
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  // Text after the last newline is not looked at, and a line that is not a JSON dictionary is
  // passed over. A missing file reads as empty and gives no records.
  for (std::size_t end = content.find('\n'); end != std::string::npos; end = content.find('\n', start)) {
    const auto value = platform::json::fromJsonText(std::string_view(content).substr(start, end - start));
    if (value && value->isDictionary()) records.push_back(value->dictionaryValue());
    start = end + 1;
  }
  return records;
}

}  // namespace quarantine
