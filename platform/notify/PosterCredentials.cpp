/*
 * Finds the user id behind a received post, from control data for datagrams and from the connected
 * peer for streams. For datagrams, enablePosterCredentials must have been called on the socket
 * before receivePost can report an id.
 */
#include "platform/notify/PosterCredentials.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/ipc/UnixSocket.h"

namespace platform::notify {

bool enablePosterCredentials(int datagramSocket) {
  const int on = 1;
  return ::setsockopt(datagramSocket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

long receivePost(int datagramSocket, std::span<std::uint8_t> into, std::optional<std::uint32_t>& posterUid) {
  // Cleared first, so that an id from an earlier call cannot survive a failure or a datagram
  // without credentials.
  posterUid.reset();
  iovec piece{into.data(), into.size()};
  // Sized for one ucred and aligned for the header that the CMSG macros read in place.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  long n;
  do {
    n = ::recvmsg(datagramSocket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  if (message.msg_flags & MSG_CTRUNC) return n;  // credentials cut off: not known
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_CREDENTIALS ||
        header->cmsg_len < CMSG_LEN(sizeof(ucred)))
      continue;
    ucred credentials;
    std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
    posterUid = credentials.uid;
  }
  return n;
}

std::optional<std::uint32_t> streamPosterUid(int connection) {
  const auto peer = ipc::peerCredentials(connection);
  if (!peer) return std::nullopt;
  return peer->uid;
}

}  // namespace platform::notify
