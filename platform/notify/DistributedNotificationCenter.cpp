#include "platform/notify/DistributedNotificationCenter.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/asl/Asl.h"
#include "platform/core/SystemPath.h"
#include "platform/ipc/Acceptor.h"
#include "platform/ipc/SocketLog.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/notify/NotificationCodec.h"
#include "platform/notify/PosterCredentials.h"
#include "platform/runloop/BackgroundPool.h"
#include "platform/runloop/SerialQueue.h"

namespace platform {

namespace {

constexpr const char* kStreamSuffix = ".s";
constexpr std::size_t kMaxIncomingStreams = 256;
// A post over a stream connection must arrive whole this soon after the
// connection is made (its sender gives up after 10 s too).
constexpr auto kIncomingTimeout = std::chrono::seconds(15);
// What all incoming stream connections may have buffered together; a
// connection that would pass it is dropped.
constexpr std::size_t kMaxIncomingBytes = 64 * 1024 * 1024;

bool isStreamSocket(const std::filesystem::path& path) { return path.string().ends_with(kStreamSuffix); }

// The folder is writable by every user: a link planted there must not make
// this process send to a socket elsewhere, so only sockets themselves count.
bool isSocketItself(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_socket(std::filesystem::symlink_status(path, error));
}

void sendOverStream(const std::filesystem::path& datagramPath, const Data& frame) {
  // Off the posting thread: the observer may be slow to accept.
  globalQueue(QueuePriority::Default).execute([path = datagramPath.string() + kStreamSuffix, frame] {
    if (!isSocketItself(path)) return;
    auto fd = ipc::connectStream(path);
    if (!fd) return;
    ipc::sendAll(fd.get(), frame, {}, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  });
}

}  // namespace

// This process's sockets and the posts arriving on them. Made, used and
// destroyed on the centre's receiver queue only.
struct DistributedNotificationCenter::Receiver {
  std::filesystem::path directory;
  std::filesystem::path datagramPath;
  UniqueFd datagram;
  UniqueFd listener;
  Watch datagramWatch;
  std::unique_ptr<ipc::Acceptor> acceptor;
  std::vector<std::uint8_t> datagramBuffer;
  struct Incoming {
    UniqueFd fd;
    Data bytes;
    Watch watch;
    Timer deadline;
    std::optional<std::uint32_t> posterUid;
  };
  std::map<int, std::unique_ptr<Incoming>> incoming;
  std::size_t incomingBytes = 0;  // buffered by all of them

  void drop(int key) {
    auto it = incoming.find(key);
    if (it == incoming.end()) return;
    incomingBytes -= it->second->bytes.size();
    incoming.erase(it);  // may destroy the calling callback's own handle: nothing may follow
  }

  ~Receiver() {
    datagramWatch.cancel();
    if (acceptor) acceptor->stop();
    incoming.clear();
    if (!datagramPath.empty()) {
      ::unlink(datagramPath.c_str());
      ::unlink((datagramPath.string() + kStreamSuffix).c_str());
    }
  }
};

DistributedNotificationCenter& DistributedNotificationCenter::shared() {
  static DistributedNotificationCenter center;
  return center;
}

DistributedNotificationCenter& NotificationCenter::distributed() {
  return DistributedNotificationCenter::shared();
}

std::filesystem::path DistributedNotificationCenter::directory() {
  return platform::systemPath("/var/run/quarix/notify");
}

DistributedNotificationCenter::DistributedNotificationCenter() = default;

DistributedNotificationCenter::~DistributedNotificationCenter() {
  MutexLock lock(mutex_);
  auto old = std::move(receiver_);
  if (queue_) queue_->sync([&] { old.reset(); });
}

ObserverToken DistributedNotificationCenter::addObserver(NotificationFilter filter,
                                                         std::function<void(const Notification&)> callback,
                                                         Executor* executor) {
  ensureReceiving();
  return observers_.addObserver(std::move(filter), std::move(callback), executor);
}

void DistributedNotificationCenter::deliver(const Notification& notification) {
  try {
    observers_.post(notification);
  } catch (const std::exception& error) {
    // An observer's failure must not end the receiver (or the process).
    ipc::logSocketEvent(ASL_LEVEL_ERR, "An observer of %s failed: %s", notification.name.c_str(),
                        error.what());
  } catch (...) {
    ipc::logSocketEvent(ASL_LEVEL_ERR, "An observer of %s failed", notification.name.c_str());
  }
}

// Receiver queue: one post over a stream connection, read to its end. Anyone
// may connect: a few large posts at a time are plenty, a flood of idle or
// half-sent ones must not exhaust descriptors or memory, and a connection
// that does not finish in time is dropped.
bool DistributedNotificationCenter::acceptPost(Receiver& receiver, RunLoop& loop, UniqueFd fd) {
  if (receiver.incoming.size() >= kMaxIncomingStreams) return true;  // closed at once
  auto in = std::make_unique<Receiver::Incoming>();
  in->fd = std::move(fd);
  in->posterUid = notify::streamPosterUid(in->fd.get());
  auto* entry = in.get();
  const int key = entry->fd.get();
  Receiver* raw = &receiver;
  try {
    entry->watch = loop.watchReadable(key, [this, raw, entry, key] {
      std::vector<UniqueFd> fds;
      bool finished = false;
      while (true) {
        const std::size_t before = entry->bytes.size();
        const long n = ipc::receiveSome(entry->fd.get(), entry->bytes, 64 * 1024, fds);
        fds.clear();
        raw->incomingBytes += entry->bytes.size() - before;
        if (entry->bytes.size() > kMaxNotification || raw->incomingBytes > kMaxIncomingBytes)
          return raw->drop(key);
        if (n > 0) continue;
        finished = n == 0 || !(errno == EAGAIN || errno == EWOULDBLOCK);
        break;
      }
      if (!finished) return;
      if (auto notification = decodeNotification(entry->bytes.data(), entry->bytes.size())) {
        notification->posterUid = entry->posterUid;
        deliver(*notification);
      }
      raw->drop(key);
    });
  } catch (const std::system_error&) {
    return false;  // no descriptor left to watch it: accepting pauses
  }
  entry->deadline = loop.addTimer(std::chrono::duration_cast<Clock::duration>(kIncomingTimeout), false,
                                  [raw, key] { raw->drop(key); });
  receiver.incoming[key] = std::move(in);
  return true;
}

// Binds this process's sockets in the current directory (again when the
// system root moved, as it does between tests).
void DistributedNotificationCenter::ensureReceiving() {
  MutexLock lock(mutex_);
  const auto dir = directory();
  if (receiver_ && receiver_->directory == dir) return;
  if (!queue_) queue_ = std::make_unique<SerialQueue>("com.quarix.notify.receiver");
  // The receiver lives on the queue: the old one goes and the new one is made there.
  auto old = std::move(receiver_);
  std::shared_ptr<Receiver> made;
  RunLoop& loop = queue_->loop();
  queue_->sync([&] {
    old.reset();
    made = makeReceiver(dir, loop);
  });
  // Remembered even when it failed, so a failing folder is not retried on every call.
  receiver_ = std::move(made);
}

// Receiver queue.
std::shared_ptr<DistributedNotificationCenter::Receiver> DistributedNotificationCenter::makeReceiver(
    const std::filesystem::path& dir, RunLoop& loop) {
  auto receiver = std::make_shared<Receiver>();
  receiver->directory = dir;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  // Every user's processes post and observe here; the sticky bit keeps
  // them from removing each other's sockets by hand.
  ::chmod(dir.c_str(), 01777);
  static std::atomic<unsigned> serial{0};
  receiver->datagramPath = dir / (std::to_string(::getpid()) + "." + std::to_string(serial++));
  const std::string streamPath = receiver->datagramPath.string() + kStreamSuffix;
  ::unlink(receiver->datagramPath.c_str());
  ::unlink(streamPath.c_str());
  receiver->datagram = ipc::bindDatagram(receiver->datagramPath);
  receiver->listener = ipc::listenStream(streamPath, static_cast<int>(kMaxIncomingStreams));
  // Observers may ask who posted.
  if (receiver->datagram) notify::enablePosterCredentials(receiver->datagram.get());
  if (!receiver->datagram || !receiver->listener) return receiver;
  ::chmod(receiver->datagramPath.c_str(), 0666);
  ::chmod(streamPath.c_str(), 0666);
  Receiver* raw = receiver.get();
  raw->datagramBuffer.resize(kMaxDatagram + 1024);
  try {
    raw->datagramWatch = loop.watchReadable(raw->datagram.get(), [this, raw] {
      while (true) {
        std::optional<std::uint32_t> poster;
        const auto n = notify::receivePost(raw->datagram.get(), raw->datagramBuffer, poster);
        if (n < 0) break;
        if (auto notification = decodeNotification(raw->datagramBuffer.data(), static_cast<std::size_t>(n))) {
          notification->posterUid = poster;
          deliver(*notification);
        }
      }
    });
  } catch (const std::system_error& error) {
    ipc::logSocketEvent(ASL_LEVEL_ERR, "Cannot receive distributed notifications: %s", error.what());
    return receiver;
  }
  raw->acceptor = std::make_unique<ipc::Acceptor>(
      loop, raw->listener.get(), streamPath,
      [this, raw, &loop](UniqueFd fd) { return acceptPost(*raw, loop, std::move(fd)); });
  raw->acceptor->start();
  return receiver;
}

bool DistributedNotificationCenter::post(const Notification& notification) {
  auto frame = encodeNotification(notification);
  if (!frame || frame->size() > kMaxNotification) return false;
  const auto dir = directory();
  std::error_code error;
  auto sender = ipc::unboundDatagram();
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const auto& path = entry.path();
    if (isStreamSocket(path) || !isSocketItself(path)) continue;
    if (frame->size() > kMaxDatagram) {
      sendOverStream(path, *frame);
      continue;
    }
    if (ipc::sendDatagram(sender.get(), path, *frame)) continue;
    if (errno == ECONNREFUSED) {
      // Nobody is bound behind it any more: an observer that ended without cleaning up.
      ::unlink(path.c_str());
      ::unlink((path.string() + kStreamSuffix).c_str());
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A busy observer's queue is full (it holds only a few datagrams): it is
      // kept, and this post reaches it over its stream socket instead.
      sendOverStream(path, *frame);
    }
  }
  return true;
}

bool DistributedNotificationCenter::post(const std::string& name, const std::string& object,
                                         const Value& userInfo) {
  Notification notification;
  notification.name = name;
  notification.object = object;
  notification.userInfo = userInfo;
  return post(notification);
}

}  // namespace platform
