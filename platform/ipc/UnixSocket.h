#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/codec/UniqueFd.h"

namespace platform::ipc {

using Deadline = std::chrono::steady_clock::time_point;

// Who is at the other end of a connected UNIX socket (SO_PEERCRED).
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Longest path a sockaddr_un holds (without the terminating NUL).
std::size_t maxSocketPathLength();

// A non-blocking, close-on-exec stream socket connected to `path`, or an
// empty descriptor (errno set) when nobody listens there.
UniqueFd connectStream(const std::filesystem::path& path);
// A non-blocking listening stream socket bound at `path` (which must not exist).
UniqueFd listenStream(const std::filesystem::path& path, int backlog = 64);
// A non-blocking datagram socket bound at `path` (which must not exist).
UniqueFd bindDatagram(const std::filesystem::path& path);
// A non-blocking datagram socket for sending only.
UniqueFd unboundDatagram();
// Sends one datagram to the socket at `path` without blocking; false (errno
// set: ECONNREFUSED when nobody is bound there, EAGAIN when its queue is full).
bool sendDatagram(int fd, const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Accepts one connection (non-blocking, close-on-exec), or empty when none waits.
UniqueFd acceptStream(int listener);

std::optional<PeerCredentials> peerCredentials(int fd);

// Waits until `fd` is readable (writable); false at the deadline.
bool waitReadable(int fd, Deadline deadline);
bool waitWritable(int fd, Deadline deadline);

// True when a connected stream socket's peer has closed or the socket failed
// (checked without blocking and without consuming data).
bool peerClosed(int fd);

// Sends all bytes (and, with the first byte, the descriptors) before the
// deadline. False on failure or time-out; errno tells which (ETIMEDOUT).
// `written`, when given, says how many bytes went (also on failure).
bool sendAll(int fd, std::span<const std::uint8_t> bytes, const std::vector<int>& fds, Deadline deadline,
             std::size_t* written = nullptr);

// One non-blocking send of what the socket takes now (the descriptors go with
// the first byte): the byte count, or -1 with errno (EAGAIN when it takes nothing).
long sendSome(int fd, std::span<const std::uint8_t> bytes, const std::vector<int>& fds);

// Reads into `into` what is available (at most its size) plus descriptors
// passed with it. Without `wait` it never blocks; with it, on a socket in
// blocking mode, it waits for the first byte as long as the socket's receive
// time-out allows (then -1, EAGAIN). Returns the byte count, 0 at end of
// stream, -1 with errno.
long receiveInto(int fd, std::span<std::uint8_t> into, std::vector<UniqueFd>& fds, bool wait = false);
// The socket's receive time-out (SO_RCVTIMEO), for waiting receives.
bool setReceiveTimeout(int fd, std::chrono::microseconds timeout);
// Clears O_NONBLOCK (sends and receives that must not wait say so per call).
bool setBlocking(int fd);

// Reads what is available now (at most `limit` bytes) plus descriptors passed
// with it. Returns the byte count, 0 at end of stream, -1 with errno
// (EAGAIN when nothing is waiting).
long receiveSome(int fd, std::vector<std::uint8_t>& into, std::size_t limit, std::vector<UniqueFd>& fds);

}  // namespace platform::ipc
