/*
 * Carries fixed-size messages over a stream socket to the daemon. A command gets its own
 * connection: connect, send one whole message, read one whole reply, and turn the outcome into an
 * `Exchange` value. Loops join partial transfers, and the time-out bounds each single send or
 * receive, not the whole message.
 */
#include "updatetools/poke/Wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ipc/UnixSocket.h"

namespace poke {

namespace fp = frprotocol;

namespace {

// Splits the time into seconds and microseconds, as `timeval` needs: 1500 ms becomes 1 s and
// 500000 us.
bool setTimeout(int fd, int option, std::chrono::milliseconds timeout) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv)) == 0;
}

}  // namespace

platform::UniqueFd connectWithTimeouts(const std::string& path, std::chrono::milliseconds timeout) {
  platform::UniqueFd fd = platform::ipc::connectStream(path);
  if (!fd) return fd;
  // The time-outs work only on a blocking socket. On failure `fd` closes the connection as it goes
  // out of scope.
  if (!platform::ipc::setBlocking(fd.get()) || !setTimeout(fd.get(), SO_RCVTIMEO, timeout) ||
      !setTimeout(fd.get(), SO_SNDTIMEO, timeout)) {
    return {};
  }
  return fd;
}

bool sendWhole(int fd, const fp::FRSocketMessage& message) {
  const auto* bytes = reinterpret_cast<const char*>(&message);
  std::size_t sent = 0;
  while (sent < sizeof(message)) {
    const ssize_t n = ::send(fd, bytes + sent, sizeof(message) - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

long receiveWhole(int fd, fp::FRSocketMessage& message) {
  auto* bytes = reinterpret_cast<char*>(&message);
  std::size_t got = 0;
  while (got < sizeof(message)) {
    const ssize_t n = ::recv(fd, bytes + got, sizeof(message) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A daemon that ends with a connection not yet accepted resets it: that
    // too is the end of the connection.
    if (n < 0 && errno == ECONNRESET) break;
    if (n < 0) return got == 0 ? -1 : static_cast<long>(got);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

Exchange exchange(const std::string& path, std::int32_t command, std::chrono::milliseconds timeout) {
  platform::UniqueFd fd = connectWithTimeouts(path, timeout);
  if (!fd) return Exchange::ConnectFailed;
  // Zeroed first, so fields other than the command go out as zeros.
  fp::FRSocketMessage request{};
  request.command = command;
  if (!sendWhole(fd.get(), request)) return Exchange::SendFailed;
  fp::FRSocketMessage reply{};
  const long n = receiveWhole(fd.get(), reply);
  if (n < 0) return Exchange::ReceiveFailed;
  // Also covers 0, a connection ended before any reply byte.
  if (static_cast<std::size_t>(n) < sizeof(reply)) return Exchange::ShortReply;
  return reply.command == fp::kFRRefused ? Exchange::Refused : Exchange::Accepted;
}

std::string commandSocketPath() {
  return ::geteuid() == 0 ? fp::frSecureSocketPath() : fp::frUnsecureSocketPath();
}

}  // namespace poke
