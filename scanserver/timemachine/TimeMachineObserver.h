#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runloop/Executor.h"
#include "scanserver/exclusions/QMEExclusions.h"

// Keeps the backup destinations of Time Machine in an exclusion set of
// on-access protection, so that a backup's copies are not held and scanned:
// the folder that Time Machine's preferences name as its destination
// ("BackupAlias", stored here as data holding the folder's POSIX path) and
// the mount point Time Machine announces when it mounts a destination. At
// most one of each belongs to the observer at a time; each is replaced when
// another is reported.
//
// Acts on the announcement "com.apple.backupd.DestinationMountNotification"
// (object "com.apple.backupd") only when root posted it: distributed
// notifications are open to every local user, and an announcement excludes
// a folder from scanning.
//
// Announcements arrive through `executor` (the main run loop), where every
// change of the set happens; any thread may read the fields.
class TimeMachineObserver {
 public:
  TimeMachineObserver(std::weak_ptr<QMEExclusions> exclusions, platform::Executor* executor);
  ~TimeMachineObserver();
  TimeMachineObserver(const TimeMachineObserver&) = delete;
  TimeMachineObserver& operator=(const TimeMachineObserver&) = delete;

  void notificationReceived(const platform::Notification& notification);
  // Brings the preferences' destination folder and, when given, the mount
  // point (ending in "/") into the set.
  void addTimeMachineExclusion(const std::optional<std::string>& mountPoint) QX_EXCLUDES(mutex_);

  std::weak_ptr<QMEExclusions> exclusions() const { return exclusions_; }
  std::optional<std::string> volumePath() const QX_EXCLUDES(mutex_);
  std::optional<std::string> localVolume() const QX_EXCLUDES(mutex_);

  static constexpr const char* kNotificationName = "com.apple.backupd.DestinationMountNotification";
  static constexpr const char* kNotificationObject = "com.apple.backupd";

 private:
  // The destination folder the preferences name, ending in "/", or nothing
  // after a log line.
  static std::optional<std::string> preferencesDestination();
  // Replaces the entry `current` with `wanted` in the set.
  void replaceEntry(QMEExclusions& set, std::optional<std::string>& current, const std::string& wanted)
      QX_REQUIRES(mutex_);

  const std::weak_ptr<QMEExclusions> exclusions_;
  mutable platform::Mutex mutex_;
  std::optional<std::string> volumePath_ QX_GUARDED_BY(mutex_);
  std::optional<std::string> localVolume_ QX_GUARDED_BY(mutex_);
  platform::ObserverToken token_;
};
