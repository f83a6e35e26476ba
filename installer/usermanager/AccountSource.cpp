#include "installer/usermanager/AccountSource.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>

#include "platform/core/Mutex.h"

namespace installer {

namespace {

// Guards the database cursors of getpwent and getgrent for the whole process.
platform::Mutex& accountDatabaseMutex() {
  static platform::Mutex mutex;
  return mutex;
}

// Walks one database from its start, under the process-wide lock.
template <typename Entry, typename Fields>
std::optional<AccountTable> readDatabase(void (*rewind)(), Entry* (*next)(), void (*finish)(), Fields fields) {
  platform::MutexLock lock(accountDatabaseMutex());
  AccountTable table;
  rewind();
  for (;;) {
    errno = 0;
    Entry* entry = next();
    if (entry == nullptr) break;
    auto [name, id] = fields(*entry);
    table.emplace_back(name ? name : "", id);
  }
  int error = errno;
  finish();
  // ENOENT only says that one source of the database is absent.
  if (error != 0 && error != ENOENT && table.empty()) return std::nullopt;
  return table;
}

}  // namespace

std::optional<AccountTable> SystemAccountSource::users() {
  return readDatabase(::setpwent, ::getpwent, ::endpwent,
                      [](const passwd& e) { return std::make_pair(e.pw_name, e.pw_uid); });
}

std::optional<AccountTable> SystemAccountSource::groups() {
  return readDatabase(::setgrent, ::getgrent, ::endgrent,
                      [](const group& e) { return std::make_pair(e.gr_name, e.gr_gid); });
}

}  // namespace installer
