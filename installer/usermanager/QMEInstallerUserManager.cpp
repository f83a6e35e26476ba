/*
 * Keeps the name-to-id tables of users and groups, looks up login names by uid and runs commands.
 * users() and groups() share cached(), which calls the matching fetch function only while its slot
 * is empty; the setters and updateUsersAndGroups() overwrite the slots. The mutex guards just
 * those two slots and is not held during a read of the source. The uid lookup goes to the source
 * directly, and execCmd() uses no instance state.
 */
#include "installer/usermanager/QMEInstallerUserManager.h"

#include <unistd.h>

#include "installer/common/InstallerConstants.h"
#include "installer/common/InstallerLog.h"
#include "platform/system/Spawn.h"
#include "platform/system/Users.h"

namespace {

QMEInstallerUserManager::Table toTable(const installer::AccountTable& entries) {
  QMEInstallerUserManager::Table table;
  // A later entry with the same name replaces the earlier one.
  for (const auto& [name, id] : entries) table[name] = id;
  return table;
}

// Keeps the end of the text, counted in bytes: ten bytes with keep 4 start at offset 6. The size
// test prevents the unsigned subtraction from wrapping on shorter text.
std::string tail(const std::string& text, size_t keep) {
  return text.size() > keep ? text.substr(text.size() - keep) : text;
}

// For the log line only: nothing is quoted, so {"a, b"} and {"a", "b"} both read [a, b].
std::string describe(const std::vector<std::string>& arguments) {
  std::string out = "[";
  for (size_t i = 0; i < arguments.size(); ++i) out += (i ? ", " : "") + arguments[i];
  return out + "]";
}

}  // namespace

QMEInstallerUserManager& QMEInstallerUserManager::defaultManager() {
  // Built on the first call; the language runs this initialization once even when several threads
  // arrive together.
  static QMEInstallerUserManager manager(std::make_shared<installer::SystemAccountSource>());
  return manager;
}

QMEInstallerUserManager::QMEInstallerUserManager(std::shared_ptr<installer::AccountSource> source)
    : source_(std::move(source)) {}

// The two member pointers pick the table and the function that fills it, and must belong together.
// Callers get a copy, so a later update does not change what they hold.
QMEInstallerUserManager::Table QMEInstallerUserManager::cached(std::optional<Table> QMEInstallerUserManager::*slot,
                                                               std::optional<Table> (QMEInstallerUserManager::*fetch)()) {
  {
    platform::MutexLock lock(mutex_);
    if (this->*slot) return *(this->*slot);
  }
  // Read outside the lock: a command or a database walk may take long.
  auto fetched = (this->*fetch)();
  if (!fetched) return {};
  platform::MutexLock lock(mutex_);
  // Another thread may have filled the slot while the lock was released, by a read or a setter.
  // Its table wins and this read is dropped.
  if (!(this->*slot)) this->*slot = std::move(fetched);
  return *(this->*slot);
}

QMEInstallerUserManager::Table QMEInstallerUserManager::users() {
  return cached(&QMEInstallerUserManager::users_, &QMEInstallerUserManager::fetchUsers);
}

QMEInstallerUserManager::Table QMEInstallerUserManager::groups() {
  return cached(&QMEInstallerUserManager::groups_, &QMEInstallerUserManager::fetchGroups);
}

void QMEInstallerUserManager::setUsers(Table users) {
  platform::MutexLock lock(mutex_);
  users_ = std::move(users);
}

void QMEInstallerUserManager::setGroups(Table groups) {
  platform::MutexLock lock(mutex_);
  groups_ = std::move(groups);
}

void QMEInstallerUserManager::updateUsersAndGroups() {
  auto users = fetchUsers();
  auto groups = fetchGroups();
  // Both reads are done by now, so the two tables change under one hold of the lock. A failed read
  // stores an empty slot over the old table, which makes the next access read again.
  platform::MutexLock lock(mutex_);
  users_ = std::move(users);
  groups_ = std::move(groups);
}

std::optional<QMEInstallerUserManager::Table> QMEInstallerUserManager::fetchUsers() {
  auto entries = source_->users();
  if (!entries) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unable to read the local users");
    return std::nullopt;
  }
  return toTable(*entries);
}

std::optional<QMEInstallerUserManager::Table> QMEInstallerUserManager::fetchGroups() {
  auto entries = source_->groups();
  if (!entries) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unable to read the local groups");
    return std::nullopt;
  }
  Table table = toTable(*entries);
  // Written after the database entries so that they win: a "wheel" stored with gid 99 ends as 0.
  // Tables given to setGroups() do not pass through here.
  table[kQMEGroupWheel] = 0;
  table[kQMEGroupAdmin] = platform::adminGroupId();
  return table;
}

std::optional<std::vector<std::string>> QMEInstallerUserManager::findUserNamesForUID(uint32_t uid,
                                                                                     foundation::Error* error) {
  // The cached table would not do: it is sorted by name, keeps one id per name and may come from
  // setUsers().
  auto entries = source_->users();
  if (!entries) {
    QUARIX_INSTALLER_LOG("install error", "Error during quering Open Directory for user id %d. %s",
                         static_cast<int>(uid), "the user database cannot be read");
    if (error) *error = {kQMEInstallerErrorDomain, kQMEInstallerErrorCode, "Unable to read the local users", 0};
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const auto& [name, id] : *entries)
    if (id == uid) names.push_back(name);
  // No match leaves `error` untouched, which is how a caller tells it from an unreadable database.
  if (names.empty()) {
    QUARIX_INSTALLER_LOG("install debug", "Query for user id %d returned no results.", static_cast<int>(uid));
    return std::nullopt;
  }
  return names;
}

bool QMEInstallerUserManager::execCmd(const std::string& path, const std::vector<std::string>& arguments,
                                      std::string* standardOutput, std::chrono::milliseconds timeout) {
  QUARIX_LOG(platform::ASL_LEVEL_INFO, "Launching task %s with args: %s uid: %d, euid: %d", path.c_str(),
             describe(arguments).c_str(), static_cast<int>(::getuid()), static_cast<int>(::geteuid()));
  platform::CommandResult result = platform::runCommand(path, arguments, timeout);
  std::string output = tail(result.standardOutput, 32000);
  std::string errors = tail(result.standardError, 1000);
  if (result.started && !result.timedOut && result.status.success()) {
    if (standardOutput) *standardOutput = std::move(output);
    return true;
  }
  // A command that ran too long counts as a plain failure.
  int status = !result.started                 ? -1
               : result.timedOut               ? 1
               : result.status.exited          ? result.status.code
                                               : result.status.signal;
  // Added after the trimming above, so the note stays whole however much the command wrote.
  if (result.timedOut) errors += (errors.empty() ? "" : "\n") + std::string("ended after running too long");
  // The status is -1 for a program that did not start, and a signal number for one that was
  // killed, so 9 can mean either exit code 9 or SIGKILL.
  QUARIX_LOG(platform::ASL_LEVEL_ERR,
             "Error executing \"%s\" \n\tstatus code: %d \n\tstandardError: %s \n\tstandardOutput: %s",
             path.c_str(), status, errors.c_str(), standardOutput ? output.c_str() : "");
  // Handed out on failure too, so callers must go by the return value, not by whether there is
  // output.
  if (standardOutput) *standardOutput = std::move(output);
  return false;
}
