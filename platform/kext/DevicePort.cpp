/*
 * Speaks to the kernel extension over UNIX sequenced-packet sockets: a control connection, on
 * which a key is registered, and one connection for each channel, on which requests arrive and
 * verdicts go back. A channel's read stores the request's id and descriptor under the mutex;
 * heldFile duplicates that descriptor, and allow or deny uses up both. The mutex is not held while
 * read waits, so other threads can answer or tickle meanwhile.
 */
#include "platform/kext/DevicePort.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/Mutex.h"
#include "platform/kext/DeviceProtocol.h"

namespace platform::kext {

namespace {

using namespace std::chrono_literals;
using device::Packet;
using device::PacketType;

// How long the kernel extension may take to answer a registration or an open.
constexpr auto kAnswerTimeout = 10s;

bool connectTo(int socket, const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto text = path.string();
  // The terminating zero must fit too, so a path exactly as long as sun_path is already too long.
  if (text.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  int result;
  do {
    result = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

class DeviceControl : public ControlSocket {
 public:
  explicit DeviceControl(UniqueFd socket) : socket_(std::move(socket)) {}
  int descriptor() const override { return socket_.get(); }

  int registerKey(std::span<const std::uint8_t> key) override {
    Packet request;
    request.type = PacketType::Register;
    request.body.assign(key.begin(), key.end());
    if (!device::sendPacket(socket_.get(), request)) return -1;
    auto answer = device::receivePacket(socket_.get(), kAnswerTimeout);
    if (!answer) {
      // receivePacket leaves errno 0 when the peer has closed the connection; callers of
      // registerKey need a real error beside the -1.
      if (errno == 0) errno = ECONNRESET;
      return -1;
    }
    if (answer->type != PacketType::RegisterResult) {
      errno = EPROTO;
      return -1;
    }
    if (answer->value != 0) {
      errno = answer->value;
      return -1;
    }
    return 0;
  }

 private:
  UniqueFd socket_;
};

class DeviceChannel : public Channel {
 public:
  DeviceChannel(UniqueFd socket, UniqueFd tickle)
      : socket_(std::move(socket)), tickle_(std::move(tickle)) {}

  int descriptor() const override { return socket_.get(); }

  ssize_t read(std::span<std::uint8_t> buffer) override {
    while (true) {
      {
        // Locked for this check only: keeping the mutex through the endless poll below would block
        // heldFile and the answers.
        MutexLock lock(mutex_);
        if (dead_) {
          errno = EBADF;
          return -1;
        }
      }
      pollfd waiting[2] = {{socket_.get(), POLLIN, 0}, {tickle_.get(), POLLIN, 0}};
      if (::poll(waiting, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      // The tickle is looked at before the socket, so it wins when both are ready; the request
      // stays queued for the next read.
      if (waiting[1].revents & POLLIN) {
        std::uint64_t count;
        // Reading an eventfd sets its counter back to zero, so several tickles sent before this
        // point end one read, not several. EAGAIN means the counter was already emptied since the
        // poll, which still counts as a tickle.
        if (::read(tickle_.get(), &count, sizeof count) < 0 && errno != EAGAIN) return -1;
        errno = EBUSY;
        return -1;
      }
      // A hang-up or error without POLLIN also goes on to receivePacket, which finds the end of
      // the connection.
      if (!waiting[0].revents) continue;
      auto packet = device::receivePacket(socket_.get(), 0ms);
      if (!packet) {
        // These leave the connection usable: nothing was there to take, or one malformed packet is
        // passed over.
        if (errno == ETIMEDOUT || errno == EAGAIN || errno == EPROTO) continue;
        MutexLock lock(mutex_);
        dead_ = true;
        errno = EBADF;
        return -1;
      }
      if (packet->type != PacketType::Request) continue;
      // A request longer than the buffer is cut to fit.
      const auto length = std::min(packet->body.size(), buffer.size());
      std::memcpy(buffer.data(), packet->body.data(), length);
      MutexLock lock(mutex_);
      outstanding_ = packet->id;
      held_ = std::move(packet->fd);
      return static_cast<ssize_t>(length);
    }
  }

  UniqueFd heldFile() override {
    MutexLock lock(mutex_);
    if (!held_) return {};
    // A duplicate, so the caller's descriptor stays open after the answer drops the held one. Both
    // share one file offset.
    return UniqueFd(::fcntl(held_.get(), F_DUPFD_CLOEXEC, 0));
  }

  int allow() override { return answer(PacketType::Allow); }
  int deny() override { return answer(PacketType::Deny); }

  // The counter stays readable until a read takes it, so a tickle sent while nobody waits is kept
  // for the next read.
  int tickle() override {
    const std::uint64_t one = 1;
    return ::write(tickle_.get(), &one, sizeof one) == sizeof one ? 0 : -1;
  }

  int whitelist(pid_t pid) override { return tellAboutProcess(PacketType::Whitelist, pid); }
  int unwhitelist(pid_t pid) override { return tellAboutProcess(PacketType::Unwhitelist, pid); }

 private:
  // An answer with nothing outstanding still reaches the kernel extension
  // (as id 0), so the simulator can show it; it changes nothing there.
  int answer(PacketType type) {
    MutexLock lock(mutex_);
    Packet packet;
    packet.type = type;
    // Taken and cleared under one lock, so of two racing answers only the first carries the id.
    packet.id = std::exchange(outstanding_, 0);
    held_.reset();
    return sendLocked(packet);
  }

  int tellAboutProcess(PacketType type, pid_t pid) {
    // Signal 0 only tests whether the process exists; a failure such as EPERM still means that it
    // does. Zero and negative pids are refused first, because kill would take them for groups of
    // processes.
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) {
      errno = ESRCH;
      return -1;
    }
    Packet packet;
    packet.type = type;
    packet.value = pid;
    MutexLock lock(mutex_);
    return sendLocked(packet);
  }

  int sendLocked(const Packet& packet) QX_REQUIRES(mutex_) {
    if (dead_) {
      errno = EBADF;
      return -1;
    }
    if (device::sendPacket(socket_.get(), packet)) return 0;
    // A lost connection is final: later reads and sends fail with EBADF at the dead_ check. Other
    // errors leave the channel open.
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
      dead_ = true;
      errno = EBADF;
    }
    return -1;
  }

  const UniqueFd socket_;
  const UniqueFd tickle_;
  Mutex mutex_;
  std::uint64_t outstanding_ QX_GUARDED_BY(mutex_) = 0;
  UniqueFd held_ QX_GUARDED_BY(mutex_);
  bool dead_ QX_GUARDED_BY(mutex_) = false;
};

class DevicePort : public KextPort {
 public:
  ControlOpening openControl() override {
    ControlOpening opening;
    auto socket = device::packetSocket();
    if (!socket) {
      opening.error = errno;
      return opening;
    }
    struct stat facts {};
    const auto path = device::controlSocketPath();
    // Looking the name up first tells a missing one (Query, ENOENT) from a socket nobody listens
    // on (Connect, ECONNREFUSED).
    const bool found = ::stat(path.c_str(), &facts) == 0;
    if (!found || !S_ISSOCK(facts.st_mode)) {
      opening.failedAt = ControlStage::Query;
      opening.error = found ? ENOTSOCK : errno;
      return opening;
    }
    if (!connectTo(socket.get(), path)) {
      opening.failedAt = ControlStage::Connect;
      opening.error = errno;
      return opening;
    }
    opening.failedAt = ControlStage::Open;
    opening.socket = std::make_unique<DeviceControl>(std::move(socket));
    return opening;
  }

  std::unique_ptr<Channel> openValidChannel(int number) override {
    auto socket = device::packetSocket();
    if (!socket || !connectTo(socket.get(), device::channelSocketPath(number))) return nullptr;
    // Being connected does not yet grant the channel: the kernel extension speaks first, and a
    // Hello with a value other than 0 brings the errno of its refusal.
    auto hello = device::receivePacket(socket.get(), kAnswerTimeout);
    if (!hello) {
      if (errno == 0) errno = ECONNRESET;
      return nullptr;
    }
    if (hello->type != PacketType::Hello || hello->value != 0) {
      errno = hello->type == PacketType::Hello ? hello->value : EPROTO;
      return nullptr;
    }
    // Nonblocking, so read cannot hang on a counter that was emptied between its poll and its
    // read.
    UniqueFd tickle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!tickle) return nullptr;
    return std::make_unique<DeviceChannel>(std::move(socket), std::move(tickle));
  }
};

}  // namespace

std::shared_ptr<KextPort> makeDevicePort() { return std::make_shared<DevicePort>(); }

}  // namespace platform::kext
