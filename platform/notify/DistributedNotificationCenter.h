#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/notify/NotificationCenter.h"

namespace platform {

class SerialQueue;

// Notifications between processes. Every observing process binds a datagram
// socket (and, for posts too large for one datagram, a stream socket beside
// it) in `directory()`. A post goes to every socket there without blocking;
// a socket with nobody behind it is removed; a busy one whose queue is full
// gets the post over its stream socket. The poster receives its own posts.
// Sockets are open to every user.
//
// Observers are called through the executor they name (their run loop or a
// queue); without one, on the centre's own receiver thread.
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
  void ensureReceiving();

  NotificationCenter observers_;
  std::mutex mutex_;
  std::unique_ptr<SerialQueue> queue_;
  std::shared_ptr<Receiver> receiver_;
};

}  // namespace platform
