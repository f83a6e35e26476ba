#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>

#include "platform/core/Mutex.h"
#include "platform/ipc/FrameChannel.h"

namespace platform::ipc {

// What the connections of one user may hold in this process, over all of
// its servers: descriptors (a quarter of the process's limit) and bytes of
// frames begun (kPartialBytesPerUser beyond the one frame a user may send at
// a time). Root, whose clients are the system's own daemons, is not counted.
// Descriptors are a resource of the process, so the accounts are too.
//
// Threads: any.
class UserAccounts {
 public:
  static constexpr std::size_t kPartialBytesPerUser = 64u << 20;

  // A connection counted against its user while it lives.
  class Ticket {
   public:
    Ticket(UserAccounts& accounts, uid_t uid) : accounts_(accounts), uid_(uid) {}
    ~Ticket() { accounts_.release(uid_); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    UserAccounts& accounts_;
    const uid_t uid_;
  };

  static UserAccounts& forProcess();

  // A new connection of `uid` (null for root, who is not counted, and when the user already holds its
  // share of descriptors: `refused` says so, and `first` whether this is the
  // first refusal since it last held fewer, for one log line per squeeze).
  // The accounts must outlive the ticket.
  std::unique_ptr<Ticket> admit(uid_t uid, bool* refused, bool* first) QX_EXCLUDES(mutex_);
  // The budget of frames begun by `uid`'s connections (null for root).
  std::shared_ptr<ByteBudget> partialFrames(uid_t uid) QX_EXCLUDES(mutex_);
  // The connections a user may hold.
  static std::size_t connectionsPerUser();

 private:
  void release(uid_t uid) QX_EXCLUDES(mutex_);

  struct Account {
    std::size_t connections = 0;
    bool refusing = false;
    std::weak_ptr<ByteBudget> partial;
  };
  Mutex mutex_;
  std::map<uid_t, Account> accounts_ QX_GUARDED_BY(mutex_);
};

}  // namespace platform::ipc
