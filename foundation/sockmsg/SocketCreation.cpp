// The SocketCreation operations of IPCConnection: the client and server
// sockets of a socket path.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

#include "foundation/logger/Logger.h"
#include "foundation/sockmsg/IPCConnection.h"

namespace foundation {

namespace {

using platform::ASL_LEVEL_DEBUG;
using FileHandle = IPCConnection::FileHandle;

constexpr int kListenBacklog = 128;

struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

// The path with its terminator must fit into the socket address.
std::optional<SocketAddress> addressOf(const std::string& path) {
  SocketAddress result;
  if (path.size() + 1 > sizeof result.address.sun_path) return std::nullopt;
  result.address.sun_family = AF_UNIX;
  std::memcpy(result.address.sun_path, path.data(), path.size());
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  return result;
}

const sockaddr* asSockaddr(const SocketAddress& address) {
  return reinterpret_cast<const sockaddr*>(&address.address);
}

bool bindWithMask(int fd, const SocketAddress& address, mode_t mask) {
  const mode_t previous = ::umask(mask);
  const int rc = ::bind(fd, asSockaddr(address), address.length);
  const int error = errno;
  ::umask(previous);
  errno = error;
  return rc == 0;
}

// A socket file whose server is gone refuses connections; a live server
// accepts them (or has a full backlog). Anything else at the path, or a
// socket we may not connect to, is not ours to remove.
bool isStaleSocket(const std::string& path, const SocketAddress& address) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISSOCK(st.st_mode)) return false;
  FileHandle probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  if (::connect(probe.get(), asSockaddr(address), address.length) == 0) return false;
  return errno == ECONNREFUSED || errno == ENOENT;
}

}  // namespace

FileHandle IPCConnection::clientSocketForPath(const std::string& path) {
  const auto address = addressOf(path);
  if (!address) {
    QUARIX_LOG(ASL_LEVEL_DEBUG, "socket path too long");
    return {};
  }
  FileHandle fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    QUARIX_LOG(ASL_LEVEL_DEBUG, "QAVIPC failed to create socket for %s", path.c_str());
    return {};
  }
  if (::connect(fd.get(), asSockaddr(*address), address->length) != 0) {
    QUARIX_LOG(ASL_LEVEL_DEBUG, "QAVIPC failed to connect to %s", path.c_str());
    return {};
  }
  return fd;
}

FileHandle IPCConnection::serverSocketForPath(const std::string& path, std::uint16_t mask) {
  const auto address = addressOf(path);
  if (!address) return {};
  FileHandle fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (!bindWithMask(fd.get(), *address, mask)) {
    // Only a socket left behind by a server that is gone is replaced.
    if (errno != EADDRINUSE || !isStaleSocket(path, *address)) return {};
    ::unlink(path.c_str());
    if (!bindWithMask(fd.get(), *address, mask)) return {};
  }
  if (::listen(fd.get(), kListenBacklog) != 0) {
    ::unlink(path.c_str());  // the file we just bound serves nobody
    return {};
  }
  return fd;
}

}  // namespace foundation
