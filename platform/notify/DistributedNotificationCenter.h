#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/codec/UniqueFd.h"
#include "platform/notify/NotificationCenter.h"

namespace platform {

class RunLoop;
class SerialQueue;

// Notifications between processes. Every observing process binds a datagram
// socket (and, for posts too large for one datagram, a stream socket beside
// it) in `directory()`. A post goes to every socket there without blocking;
// a socket with nobody behind it is removed; a busy one whose queue is full
// gets the post over its stream socket. The poster receives its own posts.
// Sockets are open to every user.
//
// Observers are called through the executor they name (their run loop or a
// queue); without one, on the centre's own receiver thread. Whatever arrives
// is outside input: posts are decoded with their size and nesting bounded,
// a post over a stream connection must arrive within a deadline, and what
// such connections buffer is bounded together.
//
// Threads: every member may be called from any thread.
class DistributedNotificationCenter {
 public:
  static DistributedNotificationCenter& shared();
  static std::filesystem::path directory();

  DistributedNotificationCenter();
  ~DistributedNotificationCenter();
  DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
  DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

  [[nodiscard]] ObserverToken addObserver(NotificationFilter filter,
                                          std::function<void(const Notification&)> callback,
                                          Executor* executor = nullptr);
  // Sends at once and returns; delivery is asynchronous. The sender pointer
  // is not sent. False when the notification cannot be encoded.
  bool post(const Notification& notification);
  bool post(const std::string& name, const std::string& object = {}, const Value& userInfo = {});

  // Posts larger than this go over a stream connection instead of a datagram.
  static constexpr std::size_t kMaxDatagram = 60 * 1024;
  // Nothing larger is accepted at all.
  static constexpr std::size_t kMaxNotification = 16 * 1024 * 1024;

 private:
  struct Receiver;
  void ensureReceiving() QX_EXCLUDES(mutex_);
  std::shared_ptr<Receiver> makeReceiver(const std::filesystem::path& dir, RunLoop& loop);
  bool acceptPost(Receiver& receiver, RunLoop& loop, UniqueFd fd);
  void deliver(const Notification& notification);

  NotificationCenter observers_;
  Mutex mutex_;
  std::unique_ptr<SerialQueue> queue_ QX_GUARDED_BY(mutex_);
  // Made and replaced on `queue_`, under the lock.
  std::shared_ptr<Receiver> receiver_ QX_GUARDED_BY(mutex_);
};

}  // namespace platform
