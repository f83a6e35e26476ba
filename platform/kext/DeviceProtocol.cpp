/*
 * Turns a Packet into one message on a sequenced-packet socket and back. Message boundaries are
 * kept by the socket, so the header holds no body length: the receiver works it out from the size
 * of the message. Both directions must place the fields alike, and neither checks that the type is
 * a known one, which is left to the caller. A descriptor travels beside the bytes, and the
 * received Packet owns its copy.
 */
#include "platform/kext/DeviceProtocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/codec/Endian.h"
#include "platform/core/SystemPath.h"

namespace platform::kext::device {

namespace {

// The type takes bytes 0 to 3, the id 4 to 11 and the value 12 to 15; the body starts at 16.
constexpr std::size_t kHeaderSize = 16;

}  // namespace

std::filesystem::path controlSocketPath() { return systemPath("/dev/com.quarix.kext.oas"); }

std::filesystem::path channelSocketPath(int number) {
  return systemPath("/dev/quarix" + std::to_string(number));
}

UniqueFd packetSocket() { return UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)); }

bool sendPacket(int socket, const Packet& packet) {
  // The receiver's buffer holds a header and kMaxBody bytes, 8208 in all; a longer message would
  // be cut there and refused.
  if (packet.body.size() > kMaxBody) {
    errno = EMSGSIZE;
    return false;
  }
  std::vector<std::uint8_t> bytes(kHeaderSize + packet.body.size());
  storeLittleEndian(bytes.data(), static_cast<std::uint32_t>(packet.type), 4);
  storeLittleEndian(bytes.data() + 4, packet.id, 8);
  storeLittleEndian(bytes.data() + 12, static_cast<std::uint32_t>(packet.value), 4);
  if (!packet.body.empty()) std::memcpy(bytes.data() + kHeaderSize, packet.body.data(), packet.body.size());
  iovec part{bytes.data(), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (packet.fd) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = packet.fd.get();
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  while (true) {
    // With MSG_NOSIGNAL a closed peer gives EPIPE instead of a SIGPIPE, which would end the
    // process by default.
    const auto sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(bytes.size())) return true;
    if (sent < 0 && errno == EINTR) continue;
    if (sent >= 0) errno = EPROTO;
    return false;
  }
}

std::optional<Packet> receivePacket(int socket, std::chrono::milliseconds timeout) {
  if (timeout.count() >= 0) {
    pollfd waiting{socket, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(kHeaderSize + kMaxBody);
  iovec part{bytes.data(), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // Room for more than the one descriptor allowed, so that a second is received and counted. The
  // zeros matter as well: the loop below runs even after a failed recvmsg, and an empty header
  // ends it.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    // Sets close-on-exec as the descriptors arrive, so a program started by another thread cannot
    // inherit them in between.
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  Packet packet;
  // Descriptors are taken first, so a malformed packet leaks none.
  std::vector<UniqueFd> fds;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the header; without it, 8 bytes of data are two descriptors.
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      fds.emplace_back(fd);
    }
  }
  if (got == 0) errno = 0;
  if (got <= 0) return std::nullopt;
  if (static_cast<std::size_t>(got) < kHeaderSize || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) ||
      fds.size() > 1) {
    errno = EPROTO;
    return std::nullopt;
  }
  packet.type = static_cast<PacketType>(loadLittleEndian(bytes.data(), 4));
  packet.id = loadLittleEndian(bytes.data() + 4, 8);
  packet.value = static_cast<std::int32_t>(loadLittleEndian(bytes.data() + 12, 4));
  packet.body.assign(bytes.begin() + kHeaderSize, bytes.begin() + got);
  if (!fds.empty()) packet.fd = std::move(fds.front());
  return packet;
}

}  // namespace platform::kext::device
