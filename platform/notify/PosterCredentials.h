#pragma once

// Who posted a distributed notification, as the kernel tells the receiver:
// the credentials a datagram carries (SO_PASSCRED / SCM_CREDENTIALS) and the
// peer of a stream connection (SO_PEERCRED). A sender cannot forge them.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>

namespace platform::notify {

// Asks the kernel to attach each sender's credentials to the datagrams this
// socket receives. False (errno set) when it cannot.
bool enablePosterCredentials(int datagramSocket);

// One datagram without blocking, with its sender's user id when the kernel
// gave one. The byte count, or -1 (errno set; EAGAIN when none waits).
long receivePost(int datagramSocket, std::span<std::uint8_t> into, std::optional<std::uint32_t>& posterUid);

// The user id of a connected stream socket's peer, when it can be told.
std::optional<std::uint32_t> streamPosterUid(int connection);

}  // namespace platform::notify
