#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/extensions/Error.h"
#include "installer/usermanager/AccountSource.h"
#include "platform/core/Mutex.h"

// The local user and group tables (name -> id) of the installer code, and
// the login names of a user id. The group table answers the permission rules'
// names: "wheel" is gid 0 and "admin" is platform::adminGroupId(), whatever
// the database holds. Any thread may call any member.
class QMEInstallerUserManager {
 public:
  using Table = std::map<std::string, uint32_t>;

  // The process's shared manager over the system's database.
  static QMEInstallerUserManager& defaultManager();

  explicit QMEInstallerUserManager(std::shared_ptr<installer::AccountSource> source);

  // Read on first use; a failed read leaves the table unset, so the next
  // access reads again (an empty table then).
  Table users() QX_EXCLUDES(mutex_);
  Table groups() QX_EXCLUDES(mutex_);
  void setUsers(Table users) QX_EXCLUDES(mutex_);
  void setGroups(Table groups) QX_EXCLUDES(mutex_);
  void updateUsersAndGroups() QX_EXCLUDES(mutex_);

  std::optional<Table> fetchUsers();
  std::optional<Table> fetchGroups();

  // Every user name whose uid this is, in database order; nothing (and a
  // debug line) when there is none, nothing and the error when the
  // database cannot be read.
  std::optional<std::vector<std::string>> findUserNamesForUID(uint32_t uid, foundation::Error* error);

  // The longest a command may run before it is ended and reported as a
  // failure with status 1.
  static constexpr std::chrono::seconds kCommandTimeout{60};

  // Runs the program with exactly these arguments (no shell, no splitting)
  // and waits for it, at most `timeout`. YES when it ended with status 0;
  // the last 32000 characters of its standard output go to the out-pointer.
  static bool execCmd(const std::string& path, const std::vector<std::string>& arguments,
                      std::string* standardOutput,
                      std::chrono::milliseconds timeout = kCommandTimeout);

 private:
  Table cached(std::optional<Table> QMEInstallerUserManager::*slot,
               std::optional<Table> (QMEInstallerUserManager::*fetch)()) QX_EXCLUDES(mutex_);

  std::shared_ptr<installer::AccountSource> source_;
  platform::Mutex mutex_;
  std::optional<Table> users_ QX_GUARDED_BY(mutex_);
  std::optional<Table> groups_ QX_GUARDED_BY(mutex_);
};
