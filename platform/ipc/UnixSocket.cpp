/*
 * Thin wrappers around UNIX stream and datagram sockets, together with the waiting and descriptor
 * passing that framed traffic needs. Sockets are created non-blocking and close-on-exec, so time
 * is spent in poll against an absolute deadline and not in the transfer calls; setBlocking and
 * setReceiveTimeout serve callers that prefer to block in receive. Failure shows as an empty
 * descriptor, nullopt, false or a negative count. Received descriptors are handed over as
 * UniqueFd, which owns them from then on.
 */
#include "platform/ipc/UnixSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace platform::ipc {

namespace {

// Refuses a path that is too long instead of cutting it, since a shortened path would name another
// socket. Zeroing the address first supplies the terminating null that memcpy does not copy.
bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() > maxSocketPathLength()) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  return true;
}

// Poll takes a negative timeout as "wait forever", so a deadline already past must become 0.
// Fractions are cut, so 0.9 ms left also gives 0; the upper cap keeps the count within an int.
int remainingMs(Deadline deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  if (left.count() > 1'000'000'000) return 1'000'000'000;
  return static_cast<int>(left.count());
}

// The time left is computed anew each round, so signals cannot stretch the wait. A deadline
// already past still gets one poll, and a descriptor that is ready then succeeds.
bool waitFor(int fd, short events, Deadline deadline) {
  while (true) {
    pollfd entry{fd, events, 0};
    const int rc = ::poll(&entry, 1, remainingMs(deadline));
    if (rc > 0) return true;  // ready, or an error the next call reports
    if (rc == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace

// One byte is kept for the terminating null: Linux has 108 in sun_path, which leaves 107.
std::size_t maxSocketPathLength() { return sizeof(sockaddr_un::sun_path) - 1; }

// Tries once and takes no deadline; a caller that wants to outwait a full backlog has to repeat
// it.
UniqueFd connectStream(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!fillAddress(path, address)) return {};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  // A UNIX stream connect completes at once or fails (EAGAIN: backlog full).
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

namespace {
// Binding creates the socket's file and fails if the path exists. Nothing here unlinks it, neither
// before binding nor when the descriptor closes, so clearing a stale file is the caller's part.
UniqueFd boundSocket(const std::filesystem::path& path, int type) {
  sockaddr_un address;
  if (!fillAddress(path, address)) return {};
  UniqueFd fd(::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}
}  // namespace

UniqueFd listenStream(const std::filesystem::path& path, int backlog) {
  UniqueFd fd = boundSocket(path, SOCK_STREAM);
  if (!fd || ::listen(fd.get(), backlog) != 0) return {};
  return fd;
}

UniqueFd bindDatagram(const std::filesystem::path& path) { return boundSocket(path, SOCK_DGRAM); }

// A datagram goes whole or not at all. When the receiver's queue is full this fails at once
// instead of waiting, and a missing receiver raises no SIGPIPE.
bool sendDatagram(int fd, const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  sockaddr_un address;
  if (!fillAddress(path, address)) return false;
  return ::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(bytes.size());
}

UniqueFd unboundDatagram() {
  return UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

// The flags are passed again because on Linux an accepted socket does not inherit them from its
// listener. With nobody waiting, a non-blocking listener gives an empty result and EAGAIN.
UniqueFd acceptStream(int listener) {
  while (true) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return {};
  }
}

// For a stream socket the kernel recorded these when the connection was made, so they do not
// follow a peer that changes its user later.
std::optional<PeerCredentials> peerCredentials(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

bool waitReadable(int fd, Deadline deadline) { return waitFor(fd, POLLIN, deadline); }
bool waitWritable(int fd, Deadline deadline) { return waitFor(fd, POLLOUT, deadline); }

// Answers at once and consumes nothing. A peer that has shut down its sending side counts as
// closed even while bytes it sent are still unread; a poll that fails counts as open.
bool peerClosed(int fd) {
  pollfd entry{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&entry, 1, 0) <= 0) return false;
  if (entry.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return true;
  if (entry.revents & POLLIN) {
    std::uint8_t byte;
    // Peeking leaves the byte for the real reader. Zero means end of stream, while EAGAIN and
    // EINTR say nothing about the peer.
    const auto n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
  }
  return false;
}

// One attempt, which may take only part of the bytes. Descriptors ride along as control data, and
// the receiver gets duplicates, so the caller still owns and closes its own.
long sendSome(int fd, std::span<const std::uint8_t> bytes, const std::vector<int>& fds) {
  iovec part{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  std::vector<char> control;
  if (!fds.empty()) {
    // CMSG_SPACE includes the trailing padding and sizes the buffer; CMSG_LEN below leaves it out.
    // For one descriptor on 64-bit Linux these are 24 and 20 bytes.
    control.assign(CMSG_SPACE(sizeof(int) * fds.size()), 0);
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  long n;
  do {
    n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n;
}

// The deadline matters only while the socket is full; sends that go through do not look at it. On
// failure, written still tells how much left, so a caller can distinguish a frame never begun from
// one cut short.
bool sendAll(int fd, std::span<const std::uint8_t> bytes, const std::vector<int>& fds, Deadline deadline,
             std::size_t* written) {
  std::size_t sent = 0;
  bool fdsSent = fds.empty();
  static const std::vector<int> none;
  bool ok = true;
  while (sent < bytes.size() || !fdsSent) {
    const long n = sendSome(fd, bytes.subspan(sent), fdsSent ? none : fds);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      // The descriptors went with the first part and must not go twice. If 60 of 100 bytes were
      // taken, the next round sends the other 40 with none attached.
      fdsSent = true;
      continue;
    }
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitWritable(fd, deadline)) {
      ok = false;
      break;
    }
  }
  if (written) *written = sent;
  return ok;
}

// Appends to fds and leaves what it already holds. With wait set, the call blocks only if the
// socket itself is in blocking mode; otherwise it still returns EAGAIN.
long receiveInto(int fd, std::span<std::uint8_t> into, std::vector<UniqueFd>& fds, bool wait) {
  iovec part{into.data(), into.size()};
  // Room for 16 descriptors per call, so a sender must not attach more to one message. The
  // alignment is needed because the CMSG macros read headers straight from this buffer.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  long n;
  do {
    n = ::recvmsg(fd, &message, (wait ? 0 : MSG_DONTWAIT) | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      // The length counts the header too: on 64-bit Linux 28 bytes less 16 leave 12, which is
      // three descriptors.
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int received;
        std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
        fds.emplace_back(received);
      }
    }
  }
  return n;
}

// Grows the buffer by limit, receives behind the existing bytes, then trims to what came. Holding
// 10 with a limit of 4096 and receiving 100, it goes to 4106 and back to 110; end of stream or an
// error restores the old size.
long receiveSome(int fd, std::vector<std::uint8_t>& into, std::size_t limit, std::vector<UniqueFd>& fds) {
  const std::size_t start = into.size();
  into.resize(start + limit);
  const long n = receiveInto(fd, std::span<std::uint8_t>(into.data() + start, limit), fds, false);
  into.resize(start + (n > 0 ? static_cast<std::size_t>(n) : 0));
  return n;
}

bool setReceiveTimeout(int fd, std::chrono::microseconds timeout) {
  // A zero timeout would mean no timeout at all to the kernel, so time already used up becomes the
  // shortest wait instead.
  if (timeout.count() <= 0) timeout = std::chrono::microseconds(1);
  timeval value{static_cast<time_t>(timeout.count() / 1000000),
                static_cast<suseconds_t>(timeout.count() % 1000000)};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

// Changes this one flag and keeps the others. It belongs to the open socket, so duplicates of the
// descriptor become blocking too.
bool setBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace platform::ipc
