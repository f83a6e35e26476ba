#pragma once

// The device backend's wire form, shared with the simulator. The kernel
// extension's control and its eight channels are UNIX sequenced-packet
// sockets where the platform has its names, below the system root:
// systemPath("/dev/com.quarix.kext.oas") and systemPath("/dev/quarix0") to
// "/dev/quarix7". Each packet is a header (type u32, request id u64, value
// i32; little-endian) and a body; a request carries the held file's
// descriptor (SCM_RIGHTS).
//
//   control:  Register(body = key)  ->  RegisterResult(value = 0 or errno)
//   channel:  Hello(value = 0 or errno) first; then Request(id, body = record
//             and content) one at a time; Allow/Deny(id of the answered
//             request, 0 when none was outstanding), Whitelist/Unwhitelist
//             (value = pid) back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/codec/UniqueFd.h"

namespace platform::kext::device {

std::filesystem::path controlSocketPath();
std::filesystem::path channelSocketPath(int number);

enum class PacketType : std::uint32_t {
  Hello = 1,
  Register = 2,
  RegisterResult = 3,
  Request = 4,
  Allow = 5,
  Deny = 6,
  Whitelist = 7,
  Unwhitelist = 8,
};

// Largest body a packet may carry (a request is 1632 bytes at most; keys and
// test records stay far below this).
inline constexpr std::size_t kMaxBody = 8192;

struct Packet {
  PacketType type = PacketType::Hello;
  std::uint64_t id = 0;
  std::int32_t value = 0;
  std::vector<std::uint8_t> body;
  UniqueFd fd;
};

// A sequenced-packet socket, close-on-exec (errno set when none).
UniqueFd packetSocket();
// Sends one packet (with its descriptor, if any); false with errno.
bool sendPacket(int socket, const Packet& packet);
// Receives one packet, waiting at most `timeout` (forever when negative).
// Nothing at the end of the connection (errno 0), on a malformed packet
// (EPROTO), at the time-out (ETIMEDOUT) or on an error.
std::optional<Packet> receivePacket(int socket,
                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

}  // namespace platform::kext::device
