/*
 * Counts the open connections of each user under one mutex and issues a Ticket for each admitted
 * one, whose destructor calls release to give the place back. Release drops an account once it has
 * neither connections nor a live byte budget.
 */
#include "platform/ipc/UserAccounts.h"

#include <sys/resource.h>

namespace platform::ipc {

UserAccounts& UserAccounts::forProcess() {
  static UserAccounts accounts;
  return accounts;
}

std::size_t UserAccounts::connectionsPerUser() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024 / 4;
  // A limit of 1024 gives 256; one below 4 would divide to 0, so the floor lets one connection in.
  return std::max<std::size_t>(1, static_cast<std::size_t>(limit.rlim_cur) / 4);
}

std::unique_ptr<UserAccounts::Ticket> UserAccounts::admit(uid_t uid, bool* refused, bool* first) {
  *refused = false;
  *first = false;
  if (uid == 0) return nullptr;
  const std::size_t share = connectionsPerUser();
  MutexLock lock(mutex_);
  Account& account = accounts_[uid];
  if (account.connections >= share) {
    *refused = true;
    *first = !account.refusing;
    // Stays set until a release, so further refusals leave `first` false.
    account.refusing = true;
    return nullptr;
  }
  ++account.connections;
  return std::make_unique<Ticket>(*this, uid);
}

void UserAccounts::release(uid_t uid) {
  MutexLock lock(mutex_);
  auto it = accounts_.find(uid);
  if (it == accounts_.end()) return;
  Account& account = it->second;
  if (account.connections > 0) --account.connections;
  account.refusing = false;
  if (account.connections == 0 && account.partial.expired()) accounts_.erase(it);
}

std::shared_ptr<ByteBudget> UserAccounts::partialFrames(uid_t uid) {
  if (uid == 0) return nullptr;
  MutexLock lock(mutex_);
  Account& account = accounts_[uid];
  // Held weakly: callers share one budget while any of them keeps it alive.
  auto budget = account.partial.lock();
  if (!budget) {
    budget = std::make_shared<ByteBudget>(kPartialBytesPerUser, true);
    account.partial = budget;
  }
  return budget;
}

}  // namespace platform::ipc
