#include "platform/notify/DistributedNotificationCenter.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/core/SystemPath.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/notify/PosterCredentials.h"
#include "platform/plist/Plist.h"
#include "platform/runloop/BackgroundPool.h"
#include "platform/runloop/SerialQueue.h"

namespace platform {

namespace {

constexpr char kMagic[4] = {'Q', 'X', 'N', '1'};
constexpr const char* kStreamSuffix = ".s";
constexpr std::size_t kMaxIncomingStreams = 256;

std::optional<Data> encodeNotification(const Notification& notification) {
  Dictionary body{{"name", Value(notification.name)}, {"object", Value(notification.object)}};
  if (notification.userInfo.isDictionary()) body.set("userInfo", notification.userInfo);
  auto bytes = plist::encode(Value(std::move(body)), plist::Format::Binary);
  if (!bytes) return std::nullopt;
  Data framed(kMagic, kMagic + 4);
  framed.insert(framed.end(), bytes->begin(), bytes->end());
  return framed;
}

std::optional<Notification> decodeNotification(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || std::memcmp(data, kMagic, 4) != 0) return std::nullopt;
  auto body = plist::decode(std::span<const std::uint8_t>(data + 4, size - 4));
  if (!body || !body->isDictionary()) return std::nullopt;
  const auto* name = body->find("name");
  if (!name || !name->isString()) return std::nullopt;
  Notification notification;
  notification.name = *name->asString();
  if (const auto* object = body->find("object")) notification.object = object->stringValue();
  if (const auto* info = body->find("userInfo"); info && info->isDictionary()) notification.userInfo = *info;
  return notification;
}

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

struct DistributedNotificationCenter::Receiver {
  std::filesystem::path directory;
  std::filesystem::path datagramPath;
  UniqueFd datagram;
  UniqueFd listener;
  Watch datagramWatch;
  Watch listenerWatch;
  struct Incoming {
    UniqueFd fd;
    Data bytes;
    Watch watch;
    std::optional<std::uint32_t> posterUid;
  };
  std::map<int, std::unique_ptr<Incoming>> incoming;

  ~Receiver() {
    datagramWatch.cancel();
    listenerWatch.cancel();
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
  if (queue_) queue_->sync([&] { receiver_.reset(); });
}

ObserverToken DistributedNotificationCenter::addObserver(NotificationFilter filter,
                                                         std::function<void(const Notification&)> callback,
                                                         Executor* executor) {
  ensureReceiving();
  return observers_.addObserver(std::move(filter), std::move(callback), executor);
}

// Binds this process's sockets in the current directory (again when the
// system root moved, as it does between tests).
void DistributedNotificationCenter::ensureReceiving() {
  std::lock_guard lock(mutex_);
  const auto dir = directory();
  if (receiver_ && receiver_->directory == dir) return;
  if (!queue_) queue_ = std::make_unique<SerialQueue>("com.quarix.notify.receiver");
  queue_->sync([&] {
    receiver_.reset();
    auto receiver = std::make_shared<Receiver>();
    receiver->directory = dir;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    // Every user's processes post and observe here; the sticky bit keeps
    // them from removing each other's sockets by hand.
    ::chmod(dir.c_str(), 01777);
    static std::atomic<unsigned> serial{0};
    receiver->datagramPath = dir / (std::to_string(::getpid()) + "." + std::to_string(serial++));
    ::unlink(receiver->datagramPath.c_str());
    ::unlink((receiver->datagramPath.string() + kStreamSuffix).c_str());
    receiver->datagram = ipc::bindDatagram(receiver->datagramPath);
    receiver->listener = ipc::listenStream(receiver->datagramPath.string() + kStreamSuffix,
                                           static_cast<int>(kMaxIncomingStreams));
    // Observers may ask who posted.
    if (receiver->datagram) notify::enablePosterCredentials(receiver->datagram.get());
    if (!receiver->datagram || !receiver->listener) {
      receiver_ = receiver;  // remembered, so a failing folder is not retried on every call
      return;
    }
    ::chmod(receiver->datagramPath.c_str(), 0666);
    ::chmod((receiver->datagramPath.string() + kStreamSuffix).c_str(), 0666);
    Receiver* raw = receiver.get();
    auto& loop = queue_->loop();
    receiver->datagramWatch = loop.watchReadable(raw->datagram.get(), [this, raw] {
      std::vector<std::uint8_t> buffer(kMaxDatagram + 1024);
      while (true) {
        std::optional<std::uint32_t> poster;
        const auto n = notify::receivePost(raw->datagram.get(), buffer, poster);
        if (n < 0) break;
        if (auto notification = decodeNotification(buffer.data(), static_cast<std::size_t>(n))) {
          notification->posterUid = poster;
          observers_.post(*notification);
        }
      }
    });
    receiver->listenerWatch = loop.watchReadable(raw->listener.get(), [this, raw, &loop] {
      while (auto fd = ipc::acceptStream(raw->listener.get())) {
        // Anyone may connect; a few large posts at a time are plenty, and a
        // flood of idle connections must not exhaust our descriptors.
        if (raw->incoming.size() >= kMaxIncomingStreams) continue;
        auto in = std::make_unique<Receiver::Incoming>();
        in->fd = std::move(fd);
        in->posterUid = notify::streamPosterUid(in->fd.get());
        auto* entry = in.get();
        const int key = entry->fd.get();
        entry->watch = loop.watchReadable(key, [this, raw, entry, key] {
          std::vector<UniqueFd> fds;
          bool finished = false;
          while (true) {
            const long n = ipc::receiveSome(entry->fd.get(), entry->bytes, 64 * 1024, fds);
            fds.clear();
            if (n > 0 && entry->bytes.size() <= kMaxNotification) continue;
            finished = n == 0 || !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            if (entry->bytes.size() > kMaxNotification) finished = true;
            break;
          }
          if (!finished) return;
          if (entry->bytes.size() <= kMaxNotification)
            if (auto notification = decodeNotification(entry->bytes.data(), entry->bytes.size())) {
              notification->posterUid = entry->posterUid;
              observers_.post(*notification);
            }
          entry->watch.cancel();
          raw->incoming.erase(key);  // destroys this callback's entry: nothing may follow
        });
        raw->incoming[key] = std::move(in);
      }
    });
    receiver_ = receiver;
  });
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
