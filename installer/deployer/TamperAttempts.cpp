/*
 * Keeps the times of wrong passwords as milliseconds since the epoch, one per line, in a file that
 * is read afresh for each question, so no count is held in memory. recent() drops times outside
 * the window, lockedOut() compares what is left with the limit, and recordFailure() writes the
 * remaining times back with the new one. reset() deletes the file, which then reads as no tries.
 */
#include "installer/deployer/TamperAttempts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <sstream>

#include "platform/codec/UniqueFd.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"

namespace installer {

namespace {

constexpr size_t kMaximumFileSize = 4096;

// The file's text when it is ours and no one else may read or change it.
std::string readPrivateFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO at this path; the regular-file check below
  // then turns it away.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return {};
  std::string text(kMaximumFileSize, '\0');
  size_t used = 0;
  while (used < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  text.resize(used);
  return text;
}

}  // namespace

TamperAttempts::TamperAttempts(std::string path, std::chrono::seconds window)
    : path_(std::move(path)), window_(window) {}

TamperAttempts TamperAttempts::standard() {
  long seconds = std::strtol(
      platform::installSetting("installer", "TamperLockoutSeconds", std::to_string(kDefaultTamperLockoutSeconds)).c_str(),
      nullptr, 10);
  // Text that is not a number makes strtol return 0, so it gets the default just as a zero or
  // negative setting does.
  if (seconds <= 0) seconds = kDefaultTamperLockoutSeconds;
  return TamperAttempts(platform::systemPath(kTamperAttemptsPlace), std::chrono::seconds(seconds));
}

std::vector<TamperAttempts::Clock::time_point> TamperAttempts::recent(Clock::time_point now) const {
  std::vector<Clock::time_point> kept;
  std::istringstream lines(readPrivateFile(path_));
  long long milliseconds = 0;
  while (lines >> milliseconds) {
    Clock::time_point at{std::chrono::milliseconds(milliseconds)};
    // A clock set back must not lock removal for longer than one window.
    if (at > now) at = now;
    // With a window of 900 seconds, a try 899 seconds old still counts and one exactly 900 seconds
    // old does not.
    if (now - at < window_) kept.push_back(at);
  }
  return kept;
}

bool TamperAttempts::lockedOut(Clock::time_point now) const {
  return recent(now).size() >= static_cast<size_t>(kTamperAttemptsAllowed);
}

bool TamperAttempts::recordFailure(Clock::time_point now) {
  auto tries = recent(now);
  tries.push_back(now);
  // A fourth try pushes out the oldest, so three times stay on file.
  if (tries.size() > static_cast<size_t>(kTamperAttemptsAllowed)) tries.erase(tries.begin());
  std::string text;
  for (const auto& at : tries)
    text += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count()) + "\n";
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  return platform::plist::writeAtomically(path_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                   0600);
}

void TamperAttempts::reset() { ::unlink(path_.c_str()); }

}  // namespace installer
