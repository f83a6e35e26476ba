/*
 * Turns a mount announcement into up to two exclusions. An announcement that passes the check on
 * its poster leads to a fresh read of the preferences, whose alias must resolve to an existing
 * path before anything changes. The resolved folder and the announced mount point then each
 * replace their earlier entry in the set. The set is held weakly, so announcements have no effect
 * once its owner has dropped it.
 */
#include "scanserver/timemachine/TimeMachineObserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/codec/UniqueFd.h"
#include "platform/core/SystemPath.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/plist/Plist.h"

namespace {

constexpr const char* kTag = "oas timemachine";
constexpr const char* kPreferences = "/Library/Preferences/com.apple.TimeMachine.plist";
// Far more than any preferences file holds.
constexpr std::size_t kMaxPreferencesSize = 4 * 1024 * 1024;
// The alias manager's codes for a record that names no usable folder.
constexpr int kParamErr = -50;
constexpr int kFileNotFoundErr = -43;

// Gives both sources one spelling: "/Volumes/B" and "/Volumes/B/" both become "/Volumes/B/", so
// `replaceEntry` does not take them for different folders.
std::string asFolder(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The preferences' bytes when the file is a regular file owned by root,
// reached without following a link.
std::optional<std::string> readRootOwnedFile(const std::string& path) {
  // `O_NONBLOCK` keeps the open from hanging on a FIFO, whose type is known only afterwards. Type
  // and owner are then read from the open descriptor, so they describe the same file that is read
  // below, even if the path is replaced meanwhile.
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat facts {};
  if (!file || ::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_uid != 0)
    return std::nullopt;
  std::string bytes;
  char buffer[16384];
  // The size is tested before each read, so the result can pass the limit by at most one buffer:
  // 4194304 + 16384 = 4210688 bytes.
  while (bytes.size() <= kMaxPreferencesSize) {
    const auto n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// "Resolves" the alias record: our stored form is the folder's POSIX path.
// 0 and the path, or the alias manager's error code.
int resolveAlias(const platform::Data& record, std::string& path) {
  const std::string_view text(reinterpret_cast<const char*>(record.data()), record.size());
  // A zero byte inside the text is refused because `stat` would stop at it: "/Volumes/B", a zero
  // and "x" would be checked as "/Volumes/B" but stored in full.
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) return kParamErr;
  struct stat facts {};
  // A destination that is not mounted at this moment usually ends here, and `path` is left
  // untouched.
  if (::stat(std::string(text).c_str(), &facts) != 0) return kFileNotFoundErr;
  path = text;
  return 0;
}

}  // namespace

TimeMachineObserver::TimeMachineObserver(std::weak_ptr<QMEExclusions> exclusions,
                                         platform::Executor* executor)
    : exclusions_(std::move(exclusions)) {
  quarix_diagnostics(kTag, "Registering notification for time machine backups");
  token_ = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter(kNotificationName, std::string(kNotificationObject)),
      [this](const platform::Notification& notification) { notificationReceived(notification); }, executor);
}

TimeMachineObserver::~TimeMachineObserver() {
  quarix_diagnostics(kTag, "Unregistering time machine backup notifications");
  // The callback holds a bare `this`, so the registration is removed before the members it uses
  // are destroyed.
  token_.remove();
}

void TimeMachineObserver::notificationReceived(const platform::Notification& notification) {
  // `posterUid` is optional, and an empty optional compares unequal to 0, so an unknown poster is
  // turned away along with every user other than root.
  if (notification.posterUid != 0u) {
    if (notification.posterUid)
      quarix_diagnostics(kTag, "ignoring time machine announcement posted by user %u",
                         *notification.posterUid);
    else
      quarix_diagnostics(kTag, "ignoring time machine announcement from an unknown poster");
    return;
  }
  std::optional<std::string> mountPoint;
  if (const auto* given = notification.userInfo.find("DestinationMountPoint"); given && given->isString())
    mountPoint = asFolder(*given->asString());
  addTimeMachineExclusion(mountPoint);
}

std::optional<std::string> TimeMachineObserver::preferencesDestination() {
  const auto bytes = readRootOwnedFile(platform::systemPath(kPreferences));
  if (!bytes) {
    quarix_diagnostics(kTag, "timemachine plist is not owned by root");
    return std::nullopt;
  }
  const auto preferences = platform::plist::decode(std::string_view(*bytes));
  if (!preferences || !preferences->isDictionary()) {
    quarix_diagnostics(kTag, "Unable to read timemachine plist");
    return std::nullopt;
  }
  const auto* alias = preferences->find("BackupAlias");
  if (!alias) {
    quarix_diagnostics(kTag, "Unable to read BackupAlias from time machine plist");
    return std::nullopt;
  }
  std::string folder;
  // An alias that is not data is reported with the same code, -50, as data that holds no absolute
  // path.
  const int status = alias->isData() ? resolveAlias(*alias->asData(), folder) : kParamErr;
  if (status != 0) {
    quarix_diagnostics(kTag, "Unable to resolve alias: %d", status);
    return std::nullopt;
  }
  return asFolder(folder);
}

void TimeMachineObserver::addTimeMachineExclusion(const std::optional<std::string>& mountPoint) {
  quarix_diagnostics(kTag, "adding timemachine exclusion for %s",
                     mountPoint ? mountPoint->c_str() : "(null)");
  // Read before the mutex is taken, so that readers of the fields do not wait for file access.
  // Without a destination both entries stay as they are, and the announced mount point is not
  // added either.
  const auto destination = preferencesDestination();
  if (!destination) return;
  auto set = exclusions_.lock();
  if (!set) return;
  platform::MutexLock lock(mutex_);
  replaceEntry(*set, volumePath_, *destination);
  // An announcement without a mount point keeps the earlier one in the set.
  if (mountPoint) replaceEntry(*set, localVolume_, *mountPoint);
}

void TimeMachineObserver::replaceEntry(QMEExclusions& set, std::optional<std::string>& current,
                                       const std::string& wanted) {
  // With "/Volumes/A/" current and "/Volumes/B/" wanted, A is removed and B added. With B already
  // current neither step runs, so a repeated announcement does not add the folder twice.
  if (current && *current != wanted) {
    set.removeExclusion(*current);
    current.reset();
  }
  if (!current) {
    set.addExclusion(wanted);
    current = wanted;
  }
}

std::optional<std::string> TimeMachineObserver::volumePath() const {
  // The caller gets a copy made under the lock, which a later announcement does not change.
  platform::MutexLock lock(mutex_);
  return volumePath_;
}

std::optional<std::string> TimeMachineObserver::localVolume() const {
  platform::MutexLock lock(mutex_);
  return localVolume_;
}
